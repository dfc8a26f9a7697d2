// Every saved fuzz input runs through its target's entry function in the ordinary build,
// so a regression the fuzzers once found (or a seed they grew from) fails the suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/targets.h"

namespace moravik {
namespace {

TEST(FuzzCorpus, EveryTargetRunsItsSavedInputs) {
  const std::filesystem::path root = MORAVIK_FUZZ_CORPUS;
  for (const auto& target : fuzz::all_targets()) {
    const auto folder = root / std::string(target.name);
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A broken promise aborts inside the entry function, naming the promise.
      EXPECT_EQ(target.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
      ++inputs;
    }
    EXPECT_GT(inputs, 0u) << target.name;
  }
}

}  // namespace
}  // namespace moravik

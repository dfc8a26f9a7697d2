// Argon2's working memory: one mapped block per set-up or unlock, given back to the system
// when it is done, never left in a thread's heap.
#include "crypto/argon2_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "support/dispatch_client.h"

namespace moravik {
namespace {

using testing::DispatchClient;
using testing::TempDir;

// Whether the address lies in any mapping of this process.
bool is_mapped(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) == 2 && address >= start && address < end)
      return true;
  }
  return false;
}

TEST(Argon2Memory, SetUpAndUnlockMapOneBlockEachAndUnmapIt) {
  TempDir dir;
  DispatchClient client(dir);
  struct Step {
    const char* command;
    const char* args;
    const char* answer;
  };
  const Step steps[] = {
      {"setup_master_password", R"({"password":"pw"})", "null"},  // hash + key derivation
      {"lock", "{}", "null"},
      {"unlock", R"({"password":"pw"})", "null"},             // verification + key derivation
      {"unlock", R"({"password":"pw2"})", "ERR:主密码错误"},  // verification only
  };
  for (const auto& step : steps) {
    const auto before = argon2_memory_stats();
    ASSERT_EQ(client.text(step.command, step.args), step.answer) << step.command << " " << step.args;
    const auto after = argon2_memory_stats();
    const std::uint64_t expected = std::string_view(step.command) == "lock" ? 0 : 1;
    EXPECT_EQ(after.blocks_mapped - before.blocks_mapped, expected) << step.command << " " << step.args;
    EXPECT_EQ(after.blocks_live, 0u) << step.command;
    if (expected != 0) {
      EXPECT_FALSE(is_mapped(after.last_block)) << step.command;
    }
  }
}

TEST(Argon2Memory, GrowsForLargerCostsAndServesComputationsOutsideAScope) {
  const auto start = argon2_memory_stats();
  {
    Argon2Memory memory;
    ASSERT_TRUE(create_password_hash("pw"));
    const auto first = argon2_memory_stats();
    EXPECT_EQ(first.blocks_live, 1u);
    EXPECT_TRUE(is_mapped(first.last_block));
    // A verifier with more memory and two lanes (two threads): the block is replaced by a larger one.
    const std::string larger = "$argon2id$v=19$m=32768,t=1,p=2$c29tZXNhbHQ$" + std::string(43, 'A');
    EXPECT_EQ(verify_password("pw", larger), Result<bool>(false));
    const auto second = argon2_memory_stats();
    EXPECT_EQ(second.blocks_mapped - start.blocks_mapped, 2u);
    EXPECT_EQ(second.blocks_live, 1u);
    // Back to the vault's costs: the larger block serves them.
    ASSERT_TRUE(derive_key_encryption_key("pw", std::vector<std::uint8_t>(16, 1)));
    EXPECT_EQ(argon2_memory_stats().blocks_mapped - start.blocks_mapped, 2u);
    EXPECT_EQ(argon2_memory_stats().last_block, second.last_block);
  }
  EXPECT_EQ(argon2_memory_stats().blocks_live, 0u);

  // Without one, each computation maps and unmaps its own block.
  const auto before = argon2_memory_stats();
  ASSERT_TRUE(create_password_hash("pw"));
  const auto after = argon2_memory_stats();
  EXPECT_EQ(after.blocks_mapped - before.blocks_mapped, 1u);
  EXPECT_EQ(after.blocks_live, 0u);
  EXPECT_FALSE(is_mapped(after.last_block));
}

}  // namespace
}  // namespace moravik

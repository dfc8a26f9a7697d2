// The command line of the real executable: help, version and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/serve_process.h"

namespace moravik::testing {
namespace {

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  auto help = run_to_exit({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("用法: moravik")) << help.out;
  for (const char* option : {"--serve", "--port N", "--open", "--data-dir DIR", "--help", "--version"}) {
    // The newline, two-space indent and trailing space tie each match to an option's own entry at
    // the start of a line, so a mention elsewhere in the usage text does not count.
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  }

  auto version = run_to_exit({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Moravik 1.0.0\n");
  EXPECT_EQ(version.err, "");
}

TEST(CommandLine, UnknownOptionsAndBadValuesPrintTheUsageAndExit2) {
  // 65536 is one past the largest TCP port, and "8x" starts with a digit but is no number. The
  // last two rows are well formed in themselves and are refused without --serve. Keep every row
  // non-empty: the failure messages read args[0].
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"},
      {"--serve", "--port"},
      {"--serve", "--port", "65536"},
      {"--port", "-1"},
      {"--serve", "--port", "8x"},
      {"--data-dir"},
      {"extra"},
      {"--open"},
      {"--port", "8080"},
  };
  for (const auto& args : cases) {
    auto result = run_to_exit(args);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
    EXPECT_TRUE(result.err.starts_with("用法: moravik")) << result.err;
  }
}

}  // namespace
}  // namespace moravik::testing

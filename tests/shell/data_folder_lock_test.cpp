// One program per data folder: a second start on a folder in use is refused before it
// reads or writes anything, and the folder is free again once the first has ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "app/setup.h"
#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik::testing {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder))
    contents[entry.path().filename().string()] = read_text(entry.path());
  return contents;
}

TEST(DataFolderLock, ASecondServeStartIsRefusedUntilTheFirstHasEnded) {
  TempDir dir;
  const std::string data = dir.file("data");
  const std::string in_use = std::string(kFolderInUse) + ": " + data + "\n";
  {
    ServeProcess first(data);
    ASSERT_TRUE(first.started()) << first.banner();
    ASSERT_EQ(first.invoke("setup_master_password", R"({"password":"first"})")->status, 200);
    const auto before = folder_contents(data);
    EXPECT_EQ(fs::status(fs::path(data) / "moravik.lock").permissions(), fs::perms(0600));

    const auto second = run_to_exit({"--serve", "--port", "0", "--data-dir", data});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, in_use);
    EXPECT_EQ(folder_contents(data), before);
    EXPECT_TRUE(first.alive());
    EXPECT_EQ(first.invoke("is_unlocked")->body, "true");

    // Killed, it cannot unlock anything: the lock goes with the process.
    first.kill_now();
  }
  ServeProcess third(data);
  ASSERT_TRUE(third.started()) << third.banner();
  EXPECT_EQ(third.invoke("check_has_master_password")->body, "true");
  EXPECT_EQ(third.invoke("unlock", R"({"password":"first"})")->status, 200);
  EXPECT_EQ(third.stop(SIGTERM), 0);
  ServeProcess fourth(data);
  EXPECT_TRUE(fourth.started()) << fourth.banner();
}

// The lock belongs to the state, not the process: a second state in one process is
// refused too, and a restart (the old state gone first) is not.
TEST(DataFolderLock, HeldForTheStatesLife) {
  TempDir dir;
  auto first = setup_app_state(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().detail;
  auto second = setup_app_state(dir.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, kFolderInUse);
  EXPECT_EQ(second.error().detail, dir.path().string());
  first->reset();
  EXPECT_TRUE(setup_app_state(dir.path()).has_value());
}

// A lock file that is a symlink would take the lock (and create a file) somewhere else.
TEST(DataFolderLock, ALockFileThatIsASymlinkIsRefused) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  fs::create_symlink(dir.path() / "elsewhere", data / "moravik.lock");
  auto state = setup_app_state(data);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().message, "数据库初始化失败");
  EXPECT_NE(state.error().detail.find("符号链接"), std::string::npos) << state.error().detail;
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  EXPECT_FALSE(fs::exists(data / "moravik.db"));
}

}  // namespace
}  // namespace moravik::testing

// What Moravik leaves on disk is the user's alone: the database and its companion files
// are 0600 whatever folder they are in, a symbolic link cannot send them elsewhere, and
// after a wipe and a stop nothing of the wiped data is left in them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik {
namespace {

namespace fs = std::filesystem;
using testing::Launch;
using testing::read_text;
using testing::ServeProcess;
using testing::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

const char* const kDatabaseFiles[] = {"moravik.db", "moravik.db-wal", "moravik.db-shm"};

// A folder the user chose, open to everyone to read: Moravik warns and leaves it as it
// is, but its own files are the user's alone, new ones and ones an older build left.
TEST(PrivateFiles, DatabaseFilesAre0600InAFolderOpenToOthers) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directory(data);
  fs::permissions(data, fs::perms(0755));
  Launch launch;
  launch.capture_dir = dir.path().string();
  {
    ServeProcess app(data.string(), launch);
    ASSERT_TRUE(app.started()) << app.banner();
    ASSERT_EQ(app.invoke("setup_master_password", R"({"password":"pw"})")->status, 200);
    ASSERT_EQ(app.invoke("create_stock", R"({"req":{"code":"sh600519","name":"n"}})")->status, 200);
    for (const char* name : kDatabaseFiles) EXPECT_EQ(mode_of(data / name), 0600u) << name;
    EXPECT_NE(app.stderr_text().find("警告"), std::string::npos) << app.stderr_text();
    // Killed, so that the log and the shared memory stay, as after a crash.
    app.kill_now();
  }
  EXPECT_EQ(mode_of(data), 0755u);

  // As an older build would have left them.
  for (const char* name : kDatabaseFiles) fs::permissions(data / name, fs::perms(0644));
  // Output of its own: the first start's banner must not be read as this one's.
  fs::create_directory(dir.path() / "again");
  launch.capture_dir = (dir.path() / "again").string();
  ServeProcess again(data.string(), launch);
  ASSERT_TRUE(again.started()) << again.banner();
  auto locked = again.invoke("get_stocks");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 400);  // locked, and readable
  for (const char* name : kDatabaseFiles) {
    if (fs::exists(data / name)) {
      EXPECT_EQ(mode_of(data / name), 0600u) << name;
    }
  }
}

// A moravik.db that is a symbolic link would take the database, its log and its shared
// memory into the folder it points to.
TEST(PrivateFiles, ASymlinkedDatabaseIsRefusedAtStart) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(data);
  fs::create_directory(elsewhere);
  fs::permissions(data, fs::perms(0700));
  fs::permissions(elsewhere, fs::perms(0777));
  for (const bool target_exists : {false, true}) {
    SCOPED_TRACE(target_exists ? "link to an existing file" : "dangling link");
    fs::remove(data / "moravik.db");
    if (target_exists) std::ofstream(elsewhere / "theirs.db") << "";
    fs::create_symlink(elsewhere / "theirs.db", data / "moravik.db");
    Launch launch;
    launch.capture_dir = dir.path().string();
    ServeProcess app(data.string(), launch);
    EXPECT_FALSE(app.started()) << app.banner();
    EXPECT_FALSE(app.alive());
    const std::string err = app.stderr_text();
    EXPECT_TRUE(err.starts_with("数据库初始化失败: ")) << err;
    EXPECT_NE(err.find("符号链接"), std::string::npos) << err;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(elsewhere)) ++files;
    EXPECT_EQ(files, target_exists ? 1u : 0u);
    if (target_exists) {
      EXPECT_EQ(read_text(elsewhere / "theirs.db"), "");
    }
  }
}

// After a wipe and a normal stop (SIGTERM or SIGINT), the database and whatever files
// SQLite kept beside it hold nothing of what was wiped.
TEST(PrivateFiles, AWipeLeavesNothingBehindAfterAStop) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir dir;
    const fs::path data = dir.path() / "data";
    std::mt19937_64 random(std::random_device{}());
    const std::string mark = std::to_string(random());
    const std::string name = "名称-" + mark;
    const std::string notes = "备注-" + mark;
    ServeProcess app(data.string());
    ASSERT_TRUE(app.started()) << app.banner();
    ASSERT_EQ(app.invoke("setup_master_password", R"({"password":"pw"})")->status, 200);
    for (int i = 0; i < 20; ++i) {
      const nlohmann::json req = {
          {"code", "sh6005" + std::to_string(10 + i)}, {"name", name}, {"notes", notes}};
      ASSERT_EQ(app.invoke("create_stock", nlohmann::json{{"req", req}}.dump())->status, 200);
    }
    ASSERT_EQ(app.invoke("wipe_all_data")->status, 200);
    EXPECT_EQ(app.stop(signal), 0);

    int searched = 0;
    for (const auto& entry : fs::directory_iterator(data)) {
      ++searched;
      const std::string content = read_text(entry.path());
      for (const std::string& wiped : {name, notes, std::string("$argon2id$"), mark}) {
        EXPECT_EQ(content.find(wiped), std::string::npos) << entry.path() << " holds " << wiped;
      }
    }
    EXPECT_GE(searched, 1);
    // A clean close leaves no log behind.
    EXPECT_FALSE(fs::exists(data / "moravik.db-wal"));
  }
}

}  // namespace
}  // namespace moravik

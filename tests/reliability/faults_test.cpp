// The file system and other processes working against the database: a read-only data
// directory, a full disk, a lock held past the busy time-out. Each gives its error text,
// the process keeps serving, and nothing committed before is lost.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "reliability/reliability_support.h"
#include "support/dispatch_client.h"
#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using testing::ServeProcess;
using testing::TempDir;

// Mounts made by these tests live in a mount namespace of this process only, so that a
// test that dies half-way leaves nothing mounted on the machine.
bool private_mounts() {
  static const bool ready = [] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return ready;
}

class Mount {
 public:
  Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
        const char* data)
      : target_(target) {
    ok_ = mount(source.c_str(), target.c_str(), type, flags, data) == 0;
    if (!ok_) error_ = std::strerror(errno);
  }
  ~Mount() {
    if (ok_) umount2(target_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string target_;
  bool ok_ = false;
  std::string error_;
};

// The directory, read-only for everyone, root included: a read-only bind mount over itself.
class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(const std::string& dir)
      : bind_(dir, dir, nullptr, MS_BIND, nullptr),
        remount_(dir, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) {}
  bool ok() const { return bind_.ok() && remount_.ok(); }

 private:
  Mount bind_;
  Mount remount_;
};

std::string stock(const std::string& name, const std::string& notes = "") {
  return nlohmann::json{{"req", {{"code", "sh600000"}, {"name", name}, {"notes", notes}}}}.dump();
}

std::string id_of(const httplib::Result& res) {
  return nlohmann::json::parse(res->body).at("id").get<std::string>();
}

std::size_t count_stocks(ServeProcess& app) {
  auto res = app.invoke("get_stocks");
  return res && res->status == 200 ? nlohmann::json::parse(res->body).size() : std::size_t{0};
}

constexpr const char* kPassword = R"({"password":"faults"})";

// An open descriptor keeps the write access it was opened with, so a directory made
// read-only under a running process changes nothing until the file is opened again. At
// that next start SQLite opens the file read-only: reading and unlocking still work,
// every write (a wipe included) answers with SQLite's read-only error, the application
// stays unlocked, and after the directory is writable again nothing is missing.
TEST(Faults, ReadOnlyDataDirectory) {
  if (!private_mounts()) GTEST_SKIP() << "needs root for a read-only mount that root cannot write through";
  TempDir dir;
  const std::string data = dir.file("data");
  std::filesystem::create_directory(data);
  std::vector<std::string> ids;
  {
    ServeProcess app(data);
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.invoke("setup_master_password", kPassword)->status, 200);
    for (const char* name : {"一", "二"}) ids.push_back(id_of(app.invoke("create_stock", stock(name))));
    ReadOnlyDirectory read_only(data);
    ASSERT_TRUE(read_only.ok());
    auto written = app.invoke("create_stock", stock("三"));
    ASSERT_EQ(written->status, 200) << written->body;
    ids.push_back(id_of(written));
    app.kill_now();  // the write-ahead log stays behind, as after a crash
  }
  {
    ReadOnlyDirectory read_only(data);
    ASSERT_TRUE(read_only.ok());
    ServeProcess app(data);
    ASSERT_TRUE(app.started()) << app.banner();
    ASSERT_EQ(app.invoke("unlock", kPassword)->status, 200);
    EXPECT_EQ(count_stocks(app), 3u);
    const std::string refused = "\"数据库错误: attempt to write a readonly database\"";
    EXPECT_EQ(app.invoke("create_stock", stock("四"))->body, refused);
    EXPECT_EQ(app.invoke("delete_stock", nlohmann::json{{"id", ids[0]}}.dump())->body, refused);
    EXPECT_EQ(
        app.invoke("save_settings", R"({"settings":{"auto_lock_minutes":1,"refresh_interval":20}})")->body,
        refused);
    EXPECT_EQ(app.invoke("wipe_all_data")->body, refused);
    EXPECT_EQ(app.invoke("is_unlocked")->body, "true");
    EXPECT_EQ(app.invoke("export_data")->status, 200);
    EXPECT_EQ(count_stocks(app), 3u);
  }
  ServeProcess app(data);
  ASSERT_TRUE(app.started());
  ASSERT_EQ(app.invoke("unlock", kPassword)->status, 200);
  EXPECT_EQ(count_stocks(app), 3u);
  EXPECT_EQ(app.invoke("create_stock", stock("四"))->status, 200);
  const auto stored = testing::read_stored_state(data + "/moravik.db", "faults");
  EXPECT_EQ(stored.integrity, "ok");
  for (const auto& id : ids) EXPECT_TRUE(stored.names.contains(id)) << id;
}

// A small file system fills up under a stream of large entries.
TEST(Faults, DiskFull) {
  if (!private_mounts()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir dir;
  const std::string data = dir.file("data");
  std::filesystem::create_directory(data);
  Mount small("tmpfs", data, "tmpfs", 0, "size=1m,mode=0700");
  ASSERT_TRUE(small.ok()) << small.error();
  ServeProcess app(data);
  ASSERT_TRUE(app.started()) << app.banner();
  ASSERT_EQ(app.invoke("setup_master_password", kPassword)->status, 200);

  const std::string notes(40 * 1000, 'x');
  std::vector<std::string> ids;
  std::string failure;
  for (int i = 0; i < 100 && failure.empty(); ++i) {
    auto res = app.invoke("create_stock", stock("满" + std::to_string(i), notes));
    ASSERT_TRUE(res);
    if (res->status == 200) {
      ids.push_back(id_of(res));
    } else {
      failure = res->body;
    }
  }
  ASSERT_FALSE(failure.empty()) << "1 MiB never filled up";
  EXPECT_EQ(failure, "\"数据库错误: database or disk is full\"");
  ASSERT_FALSE(ids.empty());

  // Still serving: reads, the vault, small writes that fit.
  EXPECT_EQ(count_stocks(app), ids.size());
  EXPECT_EQ(app.invoke("lock")->status, 200);
  EXPECT_EQ(app.invoke("unlock", kPassword)->status, 200);
  EXPECT_EQ(app.invoke("get_dashboard")->status, 200);
  EXPECT_EQ(app.invoke("create_stock", stock("again", notes))->body, failure);

  // Nothing answered is lost, and the file is sound, also after a crash on the full disk.
  app.kill_now();
  const auto stored = testing::read_stored_state(data + "/moravik.db", "faults");
  EXPECT_EQ(stored.integrity, "ok");
  EXPECT_EQ(stored.names.size(), ids.size());
  for (const auto& id : ids) EXPECT_TRUE(stored.names.contains(id)) << id;
  ServeProcess again(data);
  ASSERT_TRUE(again.started()) << again.banner();
  ASSERT_EQ(again.invoke("unlock", kPassword)->status, 200);
  EXPECT_EQ(count_stocks(again), ids.size());
}

// Another process holds the write lock for longer than the busy time-out (5 s).
TEST(Faults, DatabaseLockedByAnotherProcess) {
  TempDir dir;
  const std::string data = dir.file("data");
  ServeProcess app(data);
  ASSERT_TRUE(app.started());
  ASSERT_EQ(app.invoke("setup_master_password", kPassword)->status, 200);
  const std::string kept = id_of(app.invoke("create_stock", stock("kept")));

  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    sqlite3* db = nullptr;
    char byte = 0;
    if (sqlite3_open((data + "/moravik.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      _exit(1);
    }
    if (write(ready[1], "r", 1) != 1) _exit(1);
    // Until the test lets go, or dies.
    if (read(release[0], &byte, 1) < 0) _exit(1);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the lock holder did not start";

  const auto start = std::chrono::steady_clock::now();
  auto blocked = app.invoke("create_stock", stock("blocked"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->status, 400);
  EXPECT_EQ(blocked->body, "\"数据库错误: database is locked\"");
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  // Readers are not held up by a writer in write-ahead-log mode.
  EXPECT_EQ(count_stocks(app), 1u);
  EXPECT_EQ(app.invoke("is_unlocked")->body, "true");

  ASSERT_EQ(write(release[1], "g", 1), 1);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(release[1]);

  EXPECT_EQ(app.invoke("create_stock", stock("after"))->status, 200);
  auto list = nlohmann::json::parse(app.invoke("get_stocks")->body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0]["id"] == kept || list[1]["id"] == kept);
}

// A file whose pages after the first were overwritten: the header and the table list
// still read, every row is gone. No command may take that for a state ("主密码未设置",
// an empty list); each names the damage.
TEST(Faults, OverwrittenPagesAreReportedAsDamageNotAsState) {
  TempDir dir;
  const std::string path = dir.file("moravik.db");
  {
    testing::DispatchClient client(dir);
    testing::set_up_unlocked(client, "faults");
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(client.call("create_stock", stock("entry " + std::to_string(i))).ok);
  }  // closed: the log is checkpointed into the file
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(file.tellg());
    ASSERT_GT(size, 4 * 4096u);
    file.seekp(4096);  // the default page size
    const std::string garbage(size - 4096, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  testing::DispatchClient client(dir);
  EXPECT_EQ(client.text("unlock", kPassword), "ERR:数据库文件已损坏: database disk image is malformed");
  EXPECT_EQ(client.text("check_has_master_password"),
            "ERR:数据库文件已损坏: database disk image is malformed");
  EXPECT_EQ(client.text("is_unlocked"), "false");

  // A file that is no database at all, from its first page on.
  std::ofstream(path, std::ios::trunc) << std::string(8192, '\x5a');
  auto reopened = open_database(path);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().message(), "数据库文件已损坏: file is not a database");
}

}  // namespace
}  // namespace moravik

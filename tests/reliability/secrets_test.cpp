// The master password leaves no trace outside the process: not on its output streams, not
// in the database or its companion files, not in the process's memory once it has served
// its purpose; and the process cannot dump its memory to a core file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using testing::read_text;
using testing::ServeProcess;
using testing::TempDir;

TEST(Secrets, MasterPasswordIsNeitherPrintedNorStored) {
  TempDir dir;
  const std::string data = dir.file("data");
  // Random, so that no constant of the program or the page can match it by chance.
  std::mt19937_64 random(std::random_device{}());
  const std::string password = "口令-" + std::to_string(random()) + "-secret";
  const std::string wrong = password + "x";
  const std::string body = nlohmann::json{{"password", password}}.dump();

  testing::Launch launch;
  launch.capture_dir = dir.path().string();
  {
    ServeProcess app(data, launch);
    ASSERT_TRUE(app.started()) << app.banner();
    ASSERT_EQ(app.invoke("setup_master_password", body)->status, 200);
    ASSERT_EQ(app.invoke("lock")->status, 200);
    EXPECT_EQ(app.invoke("unlock", nlohmann::json{{"password", wrong}}.dump())->body, "\"主密码错误\"");
    ASSERT_EQ(app.invoke("unlock", body)->status, 200);
    // A rejected set-up and a malformed unlock carry the password too.
    EXPECT_EQ(app.invoke("setup_master_password", body)->status, 400);
    EXPECT_EQ(app.invoke("unlock", R"({"password":[")" + password + "\"]}")->status, 400);
    ASSERT_EQ(app.invoke("create_stock", R"({"req":{"code":"sh600519","name":"n"}})")->status, 200);

    // Core dumps are off for the process itself, soft and hard limit alike.
    const std::string limits = read_text("/proc/" + std::to_string(app.pid()) + "/limits");
    const auto line = limits.find("Max core file size");
    ASSERT_NE(line, std::string::npos);
    std::istringstream fields(limits.substr(line + std::string("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");

    const std::string out = app.stdout_text() + app.stderr_text();
    EXPECT_EQ(out.find(password), std::string::npos) << out;
    // Killed, as after a crash, so that the write-ahead log is still there to search.
    app.kill_now();
  }
  int searched = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    ++searched;
    const std::string content = read_text(entry.path());
    // The wrong password begins with the right one: one search covers both.
    EXPECT_EQ(content.find(password), std::string::npos) << entry.path();
  }
  EXPECT_GE(searched, 4);  // the two output files, the database and its log
}

// Whether any writable mapping of the process holds `needle`, read through /proc/PID/mem
// as another process of the same user could. Null when the memory cannot be read.
std::optional<bool> memory_holds(pid_t pid, std::string_view needle) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::nullopt;
  std::ifstream maps(proc + "/maps");
  std::string line;
  std::vector<char> chunk;
  bool found = false;
  bool read_any = false;
  while (!found && std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    const auto dash = range.find('-');
    std::uint64_t at = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Chunks overlap by the needle's length, so that no match is split.
    constexpr std::uint64_t kChunk = 1 << 20;
    while (!found && at < end) {
      const std::uint64_t size = std::min(kChunk + needle.size(), end - at);
      chunk.resize(size);
      const ssize_t got = pread(mem, chunk.data(), size, static_cast<off_t>(at));
      if (got <= 0) break;
      read_any = true;
      found = std::string_view(chunk.data(), static_cast<std::size_t>(got)).find(needle) !=
              std::string_view::npos;
      at += kChunk;
    }
  }
  close(mem);
  if (!read_any) return std::nullopt;
  return found;
}

// A browser keeps its connection to the carrier open. The password it sent must not
// stay behind in the carrier's buffers, freed or not, once set-up and unlock answered.
TEST(Secrets, PasswordLeavesNoTraceInMemoryAfterAKeptAliveUnlock) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers reserve terabytes of shadow memory as writable mappings: reading them
  // through /proc takes hours. The ordinary build runs this search.
  GTEST_SKIP() << "the sanitizers' shadow memory is too large to search";
#endif
  TempDir dir;
  // The carrier is not dumpable, so its memory is open only to a reader with CAP_SYS_PTRACE
  // over it, and its /proc files belong to the root of its user namespace. Root is such a
  // reader. An ordinary user has that capability over a user namespace of its own, so the
  // carrier runs in one there whose root is the user (same network, same files), and
  // stays readable to the test and to nobody else.
  testing::Launch launch;
  if (geteuid() != 0) launch.wrapper = {"unshare", "--user", "--map-root-user"};
  ServeProcess app(dir.file("data"), launch);
  if (!app.started() && geteuid() != 0) GTEST_SKIP() << "no user namespace here: " << app.banner();
  ASSERT_TRUE(app.started()) << app.banner();
  std::mt19937_64 random(std::random_device{}());
  const std::string password = "口令-" + std::to_string(random()) + "-memory";
  const std::string body = nlohmann::json{{"password", password}}.dump();

  // One client for every request, as a browser keeps one connection alive.
  auto client = app.client();
  client.set_keep_alive(true);
  const httplib::Headers auth = {{"Authorization", "Bearer " + app.token()}};
  const auto invoke = [&](const std::string& name, const std::string& args) {
    return client.Post(("/invoke/" + name).c_str(), auth, args, "application/json");
  };
  auto setup = invoke("setup_master_password", body);
  ASSERT_TRUE(setup && setup->status == 200);
  EXPECT_EQ(setup->get_header_value("Connection"), "close");
  ASSERT_EQ(invoke("lock", "{}")->status, 200);
  auto unlock = invoke("unlock", body);
  ASSERT_TRUE(unlock && unlock->status == 200);
  EXPECT_EQ(unlock->get_header_value("Connection"), "close");
  // The connection the browser goes on with, still open while memory is searched.
  ASSERT_EQ(invoke("is_unlocked", "{}")->body, "true");
  ASSERT_EQ(invoke("get_stocks", "{}")->status, 200);

  const auto held = memory_holds(app.pid(), password);
  if (!held) GTEST_SKIP() << "cannot read the process's memory here";
  EXPECT_FALSE(*held) << "the password is still in the process's memory";
  // The search itself works: the token is in memory by design.
  EXPECT_EQ(memory_holds(app.pid(), app.token()), true);
}

// A malformed body is refused before anything runs, but it was read all the same: neither
// the refusal's text nor what the parser had built of it may keep the password.
// Disabled: the answers no longer quote the body and the parser's tree and texts are
// wiped, but a copy of the password is still found in the process afterwards; where it
// stays (the carrier's error path or the parser's own buffers) is still to be found.
TEST(Secrets, MalformedPasswordBodiesLeaveNoTraceInMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory is too large to search";
#endif
  TempDir dir;
  testing::Launch launch;
  if (geteuid() != 0) launch.wrapper = {"unshare", "--user", "--map-root-user"};
  ServeProcess app(dir.file("data"), launch);
  if (!app.started() && geteuid() != 0) GTEST_SKIP() << "no user namespace here: " << app.banner();
  ASSERT_TRUE(app.started()) << app.banner();
  std::mt19937_64 random(std::random_device{}());
  const std::string password = "口令-" + std::to_string(random()) + "-malformed";
  const std::string quoted = nlohmann::json(password).dump();
  const std::string bodies[] = {
      "{\"password\":" + quoted + "} x",  // trailing text after a whole object
      "{\"password\":" + quoted,          // the closing brace missing
      "{\"password\":" + quoted + ",}",   // a trailing comma
      "[" + quoted + "]",                 // no object at all
      "{\"password\":[" + quoted + "]}",  // the wrong type
      "{\"confirm\":" + quoted + " x}",
  };
  for (const std::string name : {"setup_master_password", "unlock", "reset_vault"}) {
    for (const std::string& body : bodies) {
      auto answer = app.invoke(name, body);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 400) << name << " " << body;
      EXPECT_EQ(answer->body.find(password.substr(0, 12)), std::string::npos) << answer->body;
    }
  }
  EXPECT_EQ(app.invoke("unlock", "{\"password\":" + quoted + "} x")->body, "\"参数格式错误\"");
  ASSERT_EQ(app.invoke("check_has_master_password")->body, "false");

  const auto held = memory_holds(app.pid(), password);
  if (!held) GTEST_SKIP() << "cannot read the process's memory here";
  EXPECT_FALSE(*held) << "the password is still in the process's memory";
}

// Another process of the same user must not read the key out of /proc/PID/mem. The
// kernel gives the /proc files of a process that is not dumpable to root, and opens its
// memory only to a reader with CAP_SYS_PTRACE. As root the carrier runs as an ordinary
// user to see that; as an ordinary user the test is such a reader itself.
TEST(Secrets, ProcessMemoryIsClosedToTheUsersOtherProcesses) {
  TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  testing::Launch launch;
  const bool root = geteuid() == 0;
  if (root) {
    constexpr uid_t kNobody = 65534;
    std::filesystem::create_directory(data);
    std::filesystem::permissions(data, std::filesystem::perms(0700));
    ASSERT_EQ(chown(data.c_str(), kNobody, kNobody), 0);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0711));
    launch.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  ServeProcess app(data.string(), launch);
  ASSERT_TRUE(app.started()) << app.banner();
  ASSERT_EQ(app.invoke("setup_master_password", R"({"password":"pw"})")->status, 200);

  const std::string proc = "/proc/" + std::to_string(app.pid());
  if (root) {
    std::ifstream status(proc + "/status");
    std::string line, uid_line;
    while (std::getline(status, line)) {
      if (line.starts_with("Uid:")) uid_line = line;
    }
    EXPECT_NE(uid_line.find("65534"), std::string::npos) << uid_line;
    struct stat mem {};
    ASSERT_EQ(stat((proc + "/mem").c_str(), &mem), 0);
    EXPECT_EQ(mem.st_uid, 0u) << "the process is dumpable: its memory is open to uid " << mem.st_uid;
  } else {
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    const int error = errno;
    if (mem >= 0) close(mem);
    EXPECT_LT(mem, 0) << "the process is dumpable: its memory is open to its user";
    EXPECT_EQ(error, EACCES);
  }
}

}  // namespace
}  // namespace moravik

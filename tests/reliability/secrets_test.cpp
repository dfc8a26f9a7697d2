// The master password leaves no trace outside the process: not on its output streams, not
// in the database or its companion files; and the process cannot dump its memory to a core
// file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using testing::ServeProcess;
using testing::TempDir;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
    const std::string limits = read_all("/proc/" + std::to_string(app.pid()) + "/limits");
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
    const std::string content = read_all(entry.path());
    // The wrong password begins with the right one: one search covers both.
    EXPECT_EQ(content.find(password), std::string::npos) << entry.path();
  }
  EXPECT_GE(searched, 4);  // the two output files, the database and its log
}

}  // namespace
}  // namespace moravik

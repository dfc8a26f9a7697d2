// The browser carrier, driven from outside through the real executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using testing::ServeProcess;
using testing::TempDir;

TEST(BrowserCarrier, AnswersCommandsAndServesThePage) {
  TempDir dir;
  ServeProcess app(dir.file("data"));
  ASSERT_TRUE(app.started()) << app.banner();
  EXPECT_EQ(app.token().size(), 64u);

  auto has = app.invoke("check_has_master_password");
  ASSERT_TRUE(has);
  EXPECT_EQ(has->status, 200);
  EXPECT_EQ(has->body, "false");
  EXPECT_EQ(has->get_header_value("Content-Type"), "application/json");

  auto unknown = app.invoke("Lock");
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(unknown->body, "\"Command Lock not found\"");

  auto locked = app.invoke("get_stocks");
  EXPECT_EQ(locked->status, 400);
  EXPECT_EQ(locked->body, "\"应用已锁定\"");

  auto cli = app.client();
  for (const char* path : {"/", "/settings", "/index.html", "/no/such/file"}) {
    auto page = cli.Get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 200) << path;
    EXPECT_NE(page->body.find("<div id=\"root\""), std::string::npos) << path;
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
    // No other site may frame the page, not even a browser that ignores frame-ancestors.
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "moravik.db"));
}

// Nothing of a request that carried a password stays behind in a kept-alive connection.
TEST(BrowserCarrier, AnswersThatCarriedAPasswordEndTheirConnection) {
  TempDir dir;
  ServeProcess app(dir.file("data"));
  ASSERT_TRUE(app.started()) << app.banner();
  struct Case {
    const char* name;
    const char* args;
    bool closes;
  };
  const Case cases[] = {
      {"setup_master_password", R"({"password":"correct horse"})", true},
      {"lock", "{}", false},
      {"unlock", R"({"password":"wrong"})", true},
      {"unlock", R"({"password":"correct horse"})", true},
      {"get_stocks", "{}", false},
      {"reset_vault", R"({"confirm":"no"})", true},
      {"no_such_command", "{}", false},
  };
  // A client that keeps its connection, as a browser does: otherwise every answer ends it.
  auto cli = app.client();
  cli.set_keep_alive(true);
  const httplib::Headers headers = {{"Authorization", "Bearer " + app.token()}};
  for (const Case& c : cases) {
    auto answer = cli.Post(std::string("/invoke/") + c.name, headers, c.args, "application/json");
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->get_header_value("Connection") == "close", c.closes) << c.name << " " << answer->body;
  }
}

// Every refusal runs nothing: the set-up that each request asks for never happens.
TEST(BrowserCarrier, RefusesForeignOrUnauthenticatedRequests) {
  TempDir dir;
  ServeProcess app(dir.file("data"));
  ASSERT_TRUE(app.started()) << app.banner();
  const std::string body = R"({"password":"pw"})";
  const std::string host = "127.0.0.1:" + std::to_string(app.port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string content_type;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, "application/json", 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, "application/json", 401},
      {"token without scheme", {{"Authorization", app.token()}}, "application/json", 401},
      {"foreign host",
       {{"Authorization", "Bearer " + app.token()}, {"Host", "evil.example:" + std::to_string(app.port())}},
       "application/json",
       403},
      {"foreign origin",
       {{"Authorization", "Bearer " + app.token()}, {"Origin", "http://evil.example"}},
       "application/json",
       403},
      {"plain text body", {{"Authorization", "Bearer " + app.token()}}, "text/plain", 403},
      {"form body", {{"Authorization", "Bearer " + app.token()}}, "application/x-www-form-urlencoded", 403},
  };
  for (const auto& c : cases) {
    auto cli = app.client();
    auto res = cli.Post("/invoke/setup_master_password", c.headers, body, c.content_type.c_str());
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_EQ(res->body.front(), '"') << c.what << ": " << res->body;
  }
  EXPECT_EQ(app.invoke("check_has_master_password")->body, "false");

  // The page's own origin, on either loopback name, is welcome.
  auto cli = app.client();
  httplib::Headers own = {{"Authorization", "Bearer " + app.token()},
                          {"Origin", "http://localhost:" + std::to_string(app.port())},
                          {"Host", "localhost:" + std::to_string(app.port())}};
  auto ok = cli.Post("/invoke/is_unlocked", own, "{}", "application/json; charset=utf-8");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "false");
}

TEST(BrowserCarrier, RefusesOversizedAndMalformedBodiesAndStaysUp) {
  TempDir dir;
  ServeProcess app(dir.file("data"));
  ASSERT_TRUE(app.started()) << app.banner();
  auto big = app.invoke("unlock", R"({"password":")" + std::string(2 << 20, 'a') + "\"}");
  if (big) {
    EXPECT_EQ(big->status, 413);
  }
  auto not_json = app.invoke("lock", "lock please");
  EXPECT_EQ(not_json->status, 400);
  EXPECT_TRUE(not_json->body.starts_with("\"invalid args for command `lock`: ")) << not_json->body;
  auto deep = app.invoke("lock", std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_EQ(deep->status, 400);
  EXPECT_TRUE(app.alive());
  EXPECT_EQ(app.invoke("is_unlocked")->body, "false");
}

// A backup of a long watchlist runs to megabytes: from the page an import takes up to
// 64 MiB, while every other command, and an import without the page's token, keep the
// common 1 MiB.
TEST(BrowserCarrier, ImportTakesABackupOverTheCommonLimit) {
  TempDir dir;
  ServeProcess app(dir.file("data"));
  ASSERT_TRUE(app.started()) << app.banner();
  ASSERT_EQ(app.invoke("setup_master_password", R"({"password":"correct horse 42"})")->status, 200);
  std::string csv = "代码,名称,分组,成本价,数量,备注\r\n";
  const std::string notes(400, 'n');
  for (int i = 0; i < 3000; ++i) {
    csv +=
        "sh" + std::to_string(600000 + i) + ",股票" + std::to_string(i) + ",自选,1.5,100," + notes + "\r\n";
  }
  const std::string args = nlohmann::json{{"document", csv}, {"mode", "merge"}}.dump();
  ASSERT_GT(args.size(), std::size_t{1} << 20);
  auto imported = app.invoke("import_data", args);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->status, 200) << imported->body.substr(0, 200);
  EXPECT_TRUE(imported->body.starts_with(R"({"imported":3000,"skipped":0,)"))
      << imported->body.substr(0, 200);

  // The export of those 3,000 goes back in whole.
  auto exported = app.invoke("export_data");
  ASSERT_TRUE(exported && exported->status == 200);
  const std::string backup = nlohmann::json::parse(exported->body).get<std::string>();
  auto restored = app.invoke("import_data", nlohmann::json{{"document", backup}, {"mode", "replace"}}.dump());
  ASSERT_TRUE(restored);
  EXPECT_TRUE(restored->body.starts_with(R"({"imported":3000,"skipped":0,)"))
      << restored->body.substr(0, 200);

  // Without the token the same body is refused from its head, as is a large body to
  // any other command (a refused body may not be read, so the answer may not arrive).
  auto client = app.client();
  if (auto foreign = client.Post("/invoke/import_data", args, "application/json")) {
    EXPECT_EQ(foreign->status, 413);
    EXPECT_EQ(foreign->body, "\"拒绝: 请求体超过 1 MiB\"");
  }
  if (auto other = app.invoke("save_settings", args)) {
    EXPECT_EQ(other->status, 413);
    EXPECT_EQ(other->body, "\"拒绝: 请求体超过 1 MiB\"");
  }
  EXPECT_TRUE(app.alive());
  EXPECT_EQ(app.invoke("is_unlocked")->body, "true");
}

// On loopback compression only costs time (seconds for a long watchlist with Brotli), so no
// answer is ever compressed, whatever encodings the request offers.
TEST(BrowserCarrier, NeverCompressesAnAnswer) {
  TempDir dir;
  ServeProcess app(dir.file("data"));
  ASSERT_TRUE(app.started()) << app.banner();
  ASSERT_EQ(app.invoke("setup_master_password", R"({"password":"pw"})")->status, 200);
  for (int i = 0; i < 40; ++i) {
    char body[128];
    std::snprintf(body, sizeof body,
                  R"({"req":{"code":"sh6%05d","name":"股票","cost_price":1.5,"quantity":10}})", i);
    ASSERT_EQ(app.invoke("create_stock", body)->status, 200) << body;
  }

  auto cli = app.client();
  cli.set_decompress(false);
  const std::string index = cli.Get("/")->body;
  // A build without the page serves a placeholder that loads no script; the index then
  // stands in for it.
  const auto script_at = index.find("/assets/");
  const std::string script =
      script_at == std::string::npos ? "/" : index.substr(script_at, index.find('"', script_at) - script_at);

  const httplib::Headers auth = {{"Authorization", "Bearer " + app.token()}};
  for (const char* offered :
       {"gzip", "deflate", "br", "zstd", "gzip, deflate, br, zstd", "*", "br;q=1.0, gzip;q=0.5"}) {
    struct Answer {
      const char* what;
      httplib::Result res;
    };
    httplib::Headers headers = auth;
    headers.emplace("Accept-Encoding", offered);
    Answer answers[] = {
        {"index.html", cli.Get("/", headers)},
        {"script", cli.Get(script, headers)},
        {"missing file", cli.Get("/assets/none.js", headers)},
        {"get_stocks", cli.Post("/invoke/get_stocks", headers, "{}", "application/json")},
        {"rejection", cli.Post("/invoke/update_stock", headers, R"({"req":{}})", "application/json")},
        {"refusal", cli.Post("/invoke/get_stocks", {{"Accept-Encoding", offered}}, "{}", "application/json")},
    };
    for (const auto& [what, res] : answers) {
      ASSERT_TRUE(res) << what << " / " << offered;
      EXPECT_FALSE(res->has_header("Content-Encoding"))
          << what << " / " << offered << ": " << res->get_header_value("Content-Encoding");
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size())) << what;
    }
    EXPECT_EQ(answers[3].res->status, 200);
    EXPECT_NE(answers[3].res->body.find("sh600039"), std::string::npos);
    EXPECT_EQ(answers[4].res->status, 400);
    EXPECT_EQ(answers[5].res->status, 401);
    EXPECT_EQ(answers[1].res->body.size(), cli.Get(script)->body.size());
  }
}

TEST(BrowserCarrier, FatalStartupFailuresExitWithMessage) {
  TempDir dir;
  std::ofstream(dir.file("moravik.db")) << "not a database at all, only some text in a file to trip sqlite";
  auto not_db = testing::run_to_exit({"--serve", "--port", "0", "--data-dir", dir.path().string()});
  EXPECT_NE(not_db.status, 0);
  // Named as damage, not as a state or a plain database error.
  EXPECT_TRUE(not_db.err.starts_with("数据库初始化失败: DatabaseCorrupt(")) << not_db.err;

  TempDir locked_dir;
  std::filesystem::permissions(locked_dir.path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (geteuid() != 0) {  // root ignores directory permissions
    auto unwritable = testing::run_to_exit({"--serve", "--data-dir", (locked_dir.path() / "sub").string()});
    EXPECT_NE(unwritable.status, 0);
    EXPECT_TRUE(unwritable.err.starts_with("数据库初始化失败: ")) << unwritable.err;
  }

  // A data directory that cannot exist (a file stands in its path): root cannot get past this either.
  auto under_file = testing::run_to_exit({"--serve", "--data-dir", dir.file("moravik.db") + "/sub"});
  EXPECT_NE(under_file.status, 0);
  EXPECT_TRUE(under_file.err.starts_with("数据库初始化失败: ")) << under_file.err;

  auto bad_usage = testing::run_to_exit({"--port"});
  EXPECT_EQ(bad_usage.status, 2);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --open hands xdg-open a page that forwards to the address: the token never appears on
// a command line, which every local user can read.
TEST(BrowserCarrier, OpenHandsTheAddressToTheBrowserOffTheCommandLine) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  // A stand-in for xdg-open: keeps its arguments and the page it was given.
  const fs::path opener = dir.path() / "bin" / "xdg-open";
  std::ofstream(opener)
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$OPENED.args\"\ncat \"$1\" > \"$OPENED.page\"\n"
         "mv \"$OPENED.page\" \"$OPENED\"\n";
  fs::permissions(opener, fs::perms::owner_all);
  const std::string opened = dir.file("opened");
  const std::string path = (dir.path() / "bin").string() + ":" + std::getenv("PATH");
  ServeProcess app(
      dir.file("data"),
      testing::Launch{
          .extra_args = {"--open"},
          .wrapper = {"env", "PATH=" + path, "XDG_RUNTIME_DIR=" + dir.file("run"), "OPENED=" + opened},
          .capture_dir = {},
      });
  ASSERT_TRUE(app.started()) << app.banner();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(opened));

  const std::string args = file_text(opened + ".args");
  EXPECT_EQ(args.find(app.token()), std::string::npos) << args;
  const fs::path launcher = args.substr(0, args.find('\n'));
  EXPECT_EQ(launcher.parent_path(), dir.path() / "run") << args;
  const std::string address = "http://127.0.0.1:" + std::to_string(app.port()) + "/#token=" + app.token();
  EXPECT_NE(file_text(opened).find("<meta http-equiv=\"refresh\" content=\"0; url=" + address + "\">"),
            std::string::npos)
      << file_text(opened);
  struct stat info {};
  ASSERT_EQ(stat(launcher.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Once the page has called in with the token, the forwarding page is gone.
  EXPECT_EQ(app.invoke("is_unlocked")->body, "false");
  EXPECT_FALSE(fs::exists(launcher));
}

TEST(BrowserCarrier, OpenWithoutABrowserStillServes) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "empty");
  ServeProcess app(dir.file("data"), testing::Launch{
                                         .extra_args = {"--open"},
                                         .wrapper = {"env", "PATH=" + dir.file("empty")},
                                         .capture_dir = dir.path().string(),
                                     });
  ASSERT_TRUE(app.started()) << app.banner();
  EXPECT_EQ(app.invoke("is_unlocked")->body, "false");
  EXPECT_TRUE(app.stderr_text().starts_with("无法打开浏览器: 无法启动 xdg-open: ")) << app.stderr_text();
}

}  // namespace
}  // namespace moravik

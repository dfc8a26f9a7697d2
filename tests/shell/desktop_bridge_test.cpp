// The window's bridge seen from a page: a probe page served by the real window (in a
// child process, in a private X server) calls commands through the script message
// handler exactly as the product page does and reports what its promises gave.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "shell/desktop_harness.h"
#include "shell/desktop_window.h"
#include "support/test_support.h"

namespace moravik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An inline script (refused by the policy), and the probe as a module script from
// /assets/, which only runs when it is served with a JavaScript media type.
constexpr std::string_view kProbeIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/assets/probe.js"></script>
</head><body>probe page</body></html>
)";

constexpr std::string_view kProbeScript = R"(
const post = (message) => window.webkit.messageHandlers.moravik.postMessage(message);
const invoke = (name, args) => post(JSON.stringify({ name, args })).then((text) => JSON.parse(text));
const settle = (promise) => promise.then(
  (value) => ({ ok: true, value }),
  (error) => ({ ok: false, error: error instanceof Error ? error.message : String(error) }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const report = { origin: location.origin, inline_ran: window.inlineRan === true };
report.has_master = await settle(invoke('check_has_master_password', {}));
report.settings = await settle(invoke('get_settings', {}));
report.unknown = await settle(invoke('Lock', {}));
report.missing_key = await settle(invoke('unlock', {}));
report.not_a_string = await settle(post({ name: 'lock', args: {} }));
report.no_args = await settle(post('{"name":"lock"}'));
report.not_json = await settle(post('lock'));
report.worker_rejection = await settle(invoke('fetch_quotes', { codes: 5 }));
report.too_large = await settle(invoke('probe_echo', { text: '中'.repeat(350000) }));
report.large_echoed = (await settle(invoke('probe_echo', { text: 'x'.repeat(1000000) }))).ok;

const sent = { text: '中文 "引号" \\ \u2028 😀', n: 1.5, list: [1, [2, { deep: null }]] };
const echoed = await settle(invoke('probe_echo', sent));
report.echo_equal = echoed.ok && JSON.stringify(echoed.value) === JSON.stringify(sent);

// A slow task on a worker holds back no command sent after it.
const order = [];
const slow = invoke('probe_slow_task', {}).then(() => order.push('slow'));
await invoke('is_unlocked', {}).then(() => order.push('sync'));
await slow;
report.order = order;

const fallback = await settle(fetch('/settings').then((r) => r.text()));
report.unknown_path_gives_index = fallback.ok && fallback.value.includes('probe page');

// Leaving the page is refused: the report below still gets sent from here.
location.href = 'https://example.invalid/';
await sleep(300);

// Once the export is written the window says where; the page then asks it to show the
// folder, and says what it heard.
window.addEventListener('moravik-exported', async (e) => {
  const opened = await settle(invoke('open_download_folder', {}));
  await invoke('probe_exported', { shown: e.detail, opened });
});
const link = document.createElement('a');
link.href = URL.createObjectURL(new Blob(['{"stocks": []}'], { type: 'application/json' }));
link.download = 'stocks_export.json';
document.body.append(link);
link.click();

// A link that opens a new window, over the whole page, for the test to click.
const away = document.createElement('a');
away.href = 'https://example.invalid/news?q=1';
away.target = '_blank';
away.style.cssText = 'position:fixed;inset:0;display:block';
document.body.append(away);

await invoke('probe_report', report);
)";

const PageFile kProbeFiles[] = {
    {"index.html", "text/html; charset=utf-8", kProbeIndex},
    {"assets/probe.js", "text/javascript; charset=utf-8", kProbeScript},
};

const PageFile* find_probe_file(std::string_view request_path) {
  if (request_path == "/assets/probe.js") return &kProbeFiles[1];
  return &kProbeFiles[0];
}

// The real dispatcher plus four commands of the probe's own.
Dispatcher probe_dispatcher(const fs::path& report_file, const fs::path& exported_file) {
  return [report_file, exported_file](AppState& state, std::string_view name, std::string_view args_json,
                                      const Responder& respond, const TaskSpawner& spawn) {
    if (name == "probe_echo") {
      respond({true, std::string(args_json)});
      return true;
    }
    if (name == "probe_slow_task") {
      spawn([respond] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        respond({true, "null"});
      });
      return true;
    }
    if (name == "probe_exported") {
      write_report(exported_file, args_json);
      respond({true, "null"});
      return true;
    }
    if (name == "probe_report") {
      write_report(report_file, args_json);
      respond({true, "null"});
      return true;
    }
    return dispatch(state, name, args_json, respond, spawn);
  };
}

// Makes a script that notes its argument in `opened` the user's default handler for
// `mime_type`, as the desktop entry `id`.
void install_opener(const fs::path& root, const std::string& id, const std::string& mime_type,
                    const fs::path& opened) {
  const fs::path opener = root / (id + ".sh");
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  fs::create_directories(root / "data-home" / "applications");
  std::ofstream(root / "data-home" / "applications" / (id + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=" << id << "\nNoDisplay=true\nExec=" << opener.string()
      << " %u\nMimeType=" << mime_type << ";\n";
}

// Handlers for https links and for folders, so that handing a link or the download
// folder to the system can be seen without starting a real browser or file manager.
void install_openers(const fs::path& root, const fs::path& link_opened, const fs::path& folder_opened) {
  install_opener(root, "probe-opener", "x-scheme-handler/https", link_opened);
  install_opener(root, "probe-folders", "inode/directory", folder_opened);
  fs::create_directories(root / "config");
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=probe-opener.desktop\n"
      << "inode/directory=probe-folders.desktop\n";
}

// The window runs in a process started afresh from this program, never a bare fork of
// it: a test run before this one may have started the quote pool, and the probe's
// fetch_quotes would wait for a pool thread the fork did not copy. This entry point is
// the child's; the test suite skips it.
constexpr const char* kBridgeRoot = "MORAVIK_BRIDGE_ROOT";

TEST(DesktopBridgeChild, Run) {
  const char* root = std::getenv(kBridgeRoot);
  if (root == nullptr) GTEST_SKIP() << "runs only as a child of the bridge test";
  DesktopOptions options;
  options.data_dir = fs::path(root) / "data";
  options.find_page = find_probe_file;
  options.dispatch = probe_dispatcher(fs::path(root) / "report.json", fs::path(root) / "exported.json");
  _exit(run_desktop_window(options));
}

TEST(DesktopBridgeTest, PageCommandsAreAnsweredAndThePageStaysPut) {
  if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";

  TempDir root;
  const fs::path report_file = root.path() / "report.json";
  const fs::path downloads = root.path() / "home" / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "stocks_export.json") << "earlier export";
  const fs::path opened = root.path() / "opened.txt";
  const fs::path folder_opened = root.path() / "folder-opened.txt";
  const fs::path exported_file = root.path() / "exported.json";
  install_openers(root.path(), opened, folder_opened);

  ChildProcess window(root.path() / "stderr.log", [&] {
    use_test_user(root.path(), display.name());
    setenv(kBridgeRoot, root.path().c_str(), 1);
    exec_test_in_fresh_process("DesktopBridgeChild.Run");
  });

  ASSERT_TRUE(wait_until([&] { return fs::exists(report_file); })) << read_text(root.path() / "stderr.log");
  const json report = json::parse(read_text(report_file));
  SCOPED_TRACE(report.dump(2));

  EXPECT_EQ(report["origin"], "moravik://app");
  EXPECT_EQ(report["inline_ran"], false);
  EXPECT_EQ(report["has_master"], (json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(report["settings"]["ok"], true);
  EXPECT_TRUE(report["settings"]["value"].contains("auto_lock_minutes"));
  EXPECT_EQ(report["echo_equal"], true);
  EXPECT_EQ(report["order"], (json{"sync", "slow"}));
  EXPECT_EQ(report["unknown_path_gives_index"], true);
  EXPECT_EQ(report["large_echoed"], true);

  struct Rejection {
    const char* key;
    std::string error_prefix;
  };
  const Rejection rejections[] = {
      {"unknown", "Command Lock not found"},
      {"missing_key", "invalid args `password` for command `unlock`"},
      {"not_a_string", "无效的调用: 消息必须是一个 JSON 字符串"},
      {"no_args", "无效的调用: 缺少 args"},
      {"not_json", "无效的调用: "},
      {"worker_rejection", "invalid args `codes` for command `fetch_quotes`"},
      // 350,000 characters, but 1,050,000 bytes of UTF-8: over the limit.
      {"too_large", "拒绝: 请求体超过 1 MiB"},
  };
  for (const Rejection& r : rejections) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(report[r.key]["ok"], false);
    EXPECT_TRUE(report[r.key]["error"].get<std::string>().starts_with(r.error_prefix)) << report[r.key];
  }

  // The export lands in the download folder beside, not over, an earlier one.
  EXPECT_TRUE(wait_until([&] {
    return read_text(downloads / "stocks_export (1).json") == R"({"stocks": []})";
  })) << read_text(root.path() / "stderr.log");
  EXPECT_EQ(read_text(downloads / "stocks_export.json"), "earlier export");
  // The page hears where the file went, as the user's home writes it, and the folder
  // opens in the user's file manager.
  ASSERT_TRUE(wait_until([&] { return fs::exists(exported_file); })) << read_text(root.path() / "stderr.log");
  const json exported = json::parse(read_text(exported_file));
  EXPECT_EQ(exported["shown"], "~/Downloads/stocks_export (1).json");
  EXPECT_EQ(exported["opened"], (json{{"ok", true}, {"value", nullptr}}));
  // A local folder reaches the handler as its path.
  EXPECT_TRUE(wait_until([&] { return read_text(folder_opened) == downloads.string() + "\n"; }))
      << read_text(folder_opened) << read_text(root.path() / "stderr.log");

  // A click on a link that opens a new window hands it to the system; no second
  // window appears and the page stays.
  const std::string x = "DISPLAY=" + display.name() + " ";
  command_output(x + "xdotool search --onlyvisible --name '^Moravik$' mousemove --window %1 400 300 click 1");
  EXPECT_TRUE(wait_until([&] { return read_text(opened) == "https://example.invalid/news?q=1\n"; }))
      << read_text(opened) << read_text(root.path() / "stderr.log");
  std::string windows = command_output(x + "xdotool search --onlyvisible --name '.*' getwindowname %@");
  // GTK keeps an unnamed helper window mapped; only titled windows count.
  std::string titled;
  std::istringstream lines(windows);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) titled += line + "\n";
  }
  EXPECT_EQ(titled, "Moravik\n") << windows;
}

}  // namespace
}  // namespace moravik::testing

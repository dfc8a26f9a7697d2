// A price alert that fires in the desktop window reaches the desktop's notification
// service: the real page in the real window (in a private X server), its quotes answered
// by the test, a private session bus, and on it a stand-in for the notification service
// that records what it is asked to show.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "models/json_write.h"
#include "shell/desktop_harness.h"
#include "shell/desktop_window.h"
#include "shell/private_bus.h"
#include "support/dispatch_client.h"
#include "support/test_support.h"

namespace moravik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPassword = "notify";
// A name as a hostile quote service or import could give it: markup that a notification
// service would render as bold text, a link and an image.
constexpr const char* kMarkupName =
    R"(<b>粗体</b><a href="https://evil.example/">链接</a><img src="file:///etc/passwd"/>&amp;)";
constexpr const char* kEscapedName =
    "&lt;b&gt;粗体&lt;/b&gt;&lt;a href=\"https://evil.example/\"&gt;链接&lt;/a&gt;"
    "&lt;img src=\"file:///etc/passwd\"/&gt;&amp;amp;";

constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// org.freedesktop.Notifications on the private bus, served from a thread of its own:
// it answers as a notification server that renders markup in the body would, and
// writes each summary and body it is sent to `record`, one JSON array a line.
class NotificationService {
 public:
  NotificationService(const std::string& address, fs::path record)
      : record_(std::move(record)), thread_([this, address] { serve(address); }) {
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return state_ != State::Starting; });
  }
  ~NotificationService() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  bool ok() const { return state_ == State::Serving; }

 private:
  enum class State { Starting, Serving, Failed };

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    const GDBusInterfaceVTable vtable = {&NotificationService::on_call, nullptr, nullptr, {}};
    guint object = 0;
    bool owned = false;
    if (connection != nullptr && node != nullptr) {
      object = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                 node->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      state_ = object != 0 && owned ? State::Serving : State::Failed;
    }
    started_.notify_all();
    if (state_ == State::Serving) g_main_loop_run(loop_);
    if (object != 0) g_dbus_connection_unregister_object(connection, object);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection != nullptr) g_object_unref(connection);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    const std::string name = method;
    if (name == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      guint32 id = 0;
      {
        std::lock_guard lock(self->mutex_);
        std::ofstream(self->record_, std::ios::app) << json::array({summary, body}).dump() << '\n';
        id = ++self->shown_;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
      const gchar* capabilities[] = {"body", "body-markup", "body-hyperlinks", "body-images", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "stand-in", "moravik tests", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::mutex mutex_;
  std::condition_variable started_;
  State state_ = State::Starting;
  fs::path record_;
  guint32 shown_ = 0;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// The real page, with a small script beside it that types the password into the unlock
// form and reports what the page's origin may do.
constexpr std::string_view kProbeScript = R"(
const field = await new Promise((resolve) => {
  const look = () => {
    const found = document.querySelector('input[type="password"]');
    if (found) resolve(found); else setTimeout(look, 50);
  };
  look();
});
// Typed, then Enter once the page has drawn what was typed; again until it unlocks.
while (!document.querySelector('.main-view')) {
  field.value = 'notify';
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((resolve) => setTimeout(resolve, 300));
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await new Promise((resolve) => setTimeout(resolve, 2000));
}
const geolocation = await new Promise((resolve) => {
  setTimeout(() => resolve('no answer'), 10000);
  navigator.geolocation.getCurrentPosition(() => resolve('granted'), (e) => resolve(`refused ${e.code}`));
});
const query = (name) => navigator.permissions.query({ name }).then((s) => s.state, (e) => String(e));
const report = {
  permission: Notification.permission,
  notifications: await query('notifications'),
  geolocation,
};

await window.webkit.messageHandlers.moravik.postMessage(JSON.stringify({ name: 'probe_report', args: report }));
)";

struct ProbePage {
  std::string index;
  PageFile index_file;
  PageFile probe_file{"assets/notify-probe.js", "text/javascript; charset=utf-8", kProbeScript};

  ProbePage() {
    const PageFile* real = find_page_file("/");
    index = std::string(real->bytes);
    const auto head_end = index.find("</head>");
    if (head_end != std::string::npos)
      index.insert(head_end, R"(<script type="module" src="/assets/notify-probe.js"></script>)");
    index_file = {real->path, real->media_type, index};
  }

  const PageFile* find(std::string_view path) const {
    if (path == "/assets/notify-probe.js") return &probe_file;
    const PageFile* real = find_page_file(path);
    return real != nullptr && real->path == "index.html" ? &index_file : real;
  }
};

// The real dispatcher, but for the quotes, which come from the test (the window has no
// way to the quote service here), and the probe's report.
Dispatcher quote_stand_in(const fs::path& report_file) {
  return [report_file](AppState& state, std::string_view name, std::string_view args_json,
                       const Responder& respond, const TaskSpawner& spawn) {
    if (name == "probe_report") {
      write_report(report_file, args_json);
      respond({true, "null"});
      return true;
    }
    if (name != "fetch_quotes") return dispatch(state, name, args_json, respond, spawn);
    std::vector<StockQuote> quotes;
    const json args = json::parse(args_json);
    for (const auto& code : args["codes"]) {
      if (code != "sh600519") continue;
      StockQuote q;
      q.code = "sh600519";
      q.name = kMarkupName;
      q.current_price = 1801.5;
      q.prev_close = 1780.0;
      q.change = 21.5;
      q.change_percent = 1.21;
      q.open = q.high = q.low = 1801.5;
      // Today in Shanghai: the page checks alerts against quotes of the current day only.
      const std::chrono::year_month_day today(
          std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + std::chrono::hours(8)));
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(today.year()),
                    static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
      q.date = date;
      q.time = "10:00:00";
      q.status = "00";
      quotes.push_back(q);
    }
    respond({true, to_json(quotes)});
    return true;
  };
}

// The window and the stand-in run in processes of their own, started afresh from this
// program and never a bare fork of it: once any test here has used D-Bus, GLib's D-Bus
// thread would be copied into a fork with its locks held, and the child's own bus
// connection would hang. This entry point is the child's; the test suite skips it.
constexpr const char* kRole = "MORAVIK_NOTIFY_ROLE";
constexpr const char* kWork = "MORAVIK_NOTIFY_WORK";
constexpr const char* kData = "MORAVIK_NOTIFY_DATA";

TEST(DesktopNotifyChild, Run) {
  const char* role = std::getenv(kRole);
  if (role == nullptr) GTEST_SKIP() << "runs only as a child of the notification test";
  const fs::path work = std::getenv(kWork);
  if (std::string_view(role) == "service") {
    const NotificationService service(std::getenv("DBUS_SESSION_BUS_ADDRESS"), work / "shown.jsonl");
    std::ofstream(work / "service-ready") << (service.ok() ? "ok" : "failed");
    for (;;) pause();
  }
  static const ProbePage probe;
  DesktopOptions options;
  options.data_dir = std::getenv(kData);
  options.find_page = [](std::string_view path) { return probe.find(path); };
  options.dispatch = quote_stand_in(work / "report.json");
  _exit(run_desktop_window(options));
}

[[noreturn]] void exec_child(const char* role) {
  setenv(kRole, role, 1);
  exec_test_in_fresh_process("DesktopNotifyChild.Run");
}

std::vector<json> shown_in(const fs::path& record) {
  std::vector<json> shown;
  std::istringstream lines(read_text(record));
  for (std::string line; std::getline(lines, line);) shown.push_back(json::parse(line));
  return shown;
}

TEST(DesktopNotifyTest, AFiredAlertReachesTheNotificationServiceEscapedAndNothingElseIsGranted) {
  if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir root;
  TempDir data;
  {
    // A watchlist with one alert that the test's quote sets off.
    DispatchClient client(data);
    ASSERT_EQ(client.text("setup_master_password", json{{"password", kPassword}}.dump()), "null");
    const json stock = {{"req", {{"code", "sh600519"}, {"name", kMarkupName}}}};
    ASSERT_EQ(client.text("create_stock", stock.dump()).substr(0, 1), "{");
    ASSERT_EQ(client.text("create_alert", R"({"code":"sh600519","kind":"price_above","threshold":1800})")
                  .substr(0, 1),
              "{");
  }
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  PrivateBus bus(root.path());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // A folder that a window killed earlier left in the runtime directory: its process is
  // gone (forked here and reaped), so the next start removes it.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const fs::path runtime = root.path() / "runtime";
  const fs::path left_behind = runtime / ("moravik-webkit-" + std::to_string(gone) + "-Ab12Cd");
  fs::create_directories(left_behind / "data");
  chmod(runtime.c_str(), 0700);

  const fs::path report_file = root.path() / "report.json";
  const fs::path record = root.path() / "shown.jsonl";
  ChildProcess service(root.path() / "service.log", [&] {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv(kWork, root.path().c_str(), 1);
    exec_child("service");
  });
  ASSERT_TRUE(wait_until([&] { return fs::exists(root.path() / "service-ready"); }))
      << read_text(root.path() / "service.log");
  ASSERT_EQ(read_text(root.path() / "service-ready"), "ok") << "the stand-in could not take its name";
  ChildProcess window(root.path() / "stderr.log", [&] {
    use_test_user(root.path(), display.name());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv(kWork, root.path().c_str(), 1);
    setenv(kData, data.path().c_str(), 1);
    exec_child("window");
  });

  ASSERT_TRUE(wait_until([&] { return fs::exists(report_file); })) << read_text(root.path() / "stderr.log");
  const json report = json::parse(read_text(report_file));
  // Notifications need no asking; a location is still refused (1: PERMISSION_DENIED).
  EXPECT_EQ(report["permission"], "granted") << report.dump();
  EXPECT_EQ(report["notifications"], "granted") << report.dump();
  EXPECT_EQ(report["geolocation"], "refused 1") << report.dump();

  ASSERT_TRUE(wait_until([&] { return !shown_in(record).empty(); })) << read_text(root.path() / "stderr.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto shown = shown_in(record);
  ASSERT_EQ(shown.size(), 1u);
  // Escaped once: the service shows the name's characters, and "&amp;" as typed.
  EXPECT_EQ(shown[0], json::array({"Moravik 价格提醒",
                                   std::string(kEscapedName) + " sh600519 价格突破 1800.00 (现价 1801.50)"}));

  // WebKit's storage lives in the runtime directory while the window runs, and goes with it.
  EXPECT_FALSE(fs::exists(left_behind));
  const auto webkit_folders = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(runtime)) {
      if (entry.path().filename().string().starts_with("moravik-webkit-"))
        names.push_back(entry.path().filename());
    }
    return names;
  };
  EXPECT_EQ(webkit_folders().size(), 1u);
  window.stop();
  EXPECT_EQ(webkit_folders(), std::vector<std::string>{});
  for (const auto& entry : fs::directory_iterator(data.path()))
    EXPECT_TRUE(entry.path().filename().string().starts_with("moravik.db") ||
                entry.path().filename() == "moravik.lock")
        << entry.path();
}

}  // namespace
}  // namespace moravik::testing

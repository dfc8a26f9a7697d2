// The window locks when the session says the user has left: a probe page served by
// the real window, with a private D-Bus daemon standing in for both the session and
// the system bus, sees the backend locked and the page told at once.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/desktop_harness.h"
#include "shell/desktop_window.h"
#include "shell/private_bus.h"
#include "support/test_support.h"

namespace moravik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kProbeIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script type="module" src="/assets/probe.js"></script>
</head><body>probe page</body></html>
)";

// On every lock event: note whether the backend was already locked, unlock again for
// the next event, and report all notes so far.
constexpr std::string_view kProbeScript = R"(
const invoke = (name, args) =>
  window.webkit.messageHandlers.moravik.postMessage(JSON.stringify({ name, args })).then((t) => JSON.parse(t));
const locked = [];
window.addEventListener('moravik-locked', async () => {
  locked.push(!(await invoke('is_unlocked', {})));
  await invoke('unlock', { password: 'pw' });
  await invoke('probe_report', { locked });
});
await invoke('setup_master_password', { password: 'pw' });
await invoke('probe_report', { locked, unlocked: await invoke('is_unlocked', {}) });
)";

const PageFile kProbeFiles[] = {
    {"index.html", "text/html; charset=utf-8", kProbeIndex},
    {"assets/probe.js", "text/javascript; charset=utf-8", kProbeScript},
};

const PageFile* find_probe_file(std::string_view request_path) {
  return request_path == "/assets/probe.js" ? &kProbeFiles[1] : &kProbeFiles[0];
}

Dispatcher probe_dispatcher(const fs::path& report_file) {
  return [report_file](AppState& state, std::string_view name, std::string_view args_json,
                       const Responder& respond, const TaskSpawner& spawn) {
    if (name != "probe_report") return dispatch(state, name, args_json, respond, spawn);
    write_report(report_file, args_json);
    respond({true, "null"});
    return true;
  };
}

// One client of the bus that emits signals, optionally under a well-known name.
class Emitter {
 public:
  explicit Emitter(const std::string& address, const char* name = nullptr) {
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (connection_ != nullptr && name != nullptr) {
      GVariant* owned =
          g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
    }
  }
  ~Emitter() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  bool ok() const { return connection_ != nullptr; }

  // Every match rule the bus holds, of all its clients, as one text.
  std::string match_rules() {
    GVariant* answer =
        g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules", nullptr,
                                    G_VARIANT_TYPE("(a{sas})"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (answer == nullptr) return {};
    std::string rules;
    GVariantIter* clients = nullptr;
    g_variant_get(answer, "(a{sas})", &clients);
    const gchar* client = nullptr;
    GVariantIter* of_client = nullptr;
    while (g_variant_iter_loop(clients, "{&sas}", &client, &of_client)) {
      const gchar* rule = nullptr;
      while (g_variant_iter_loop(of_client, "&s", &rule)) rules.append(rule).append("\n");
    }
    g_variant_iter_free(clients);
    g_variant_unref(answer);
    return rules;
  }

  void emit(const char* path, const char* interface, const char* member, bool value) {
    g_dbus_connection_emit_signal(connection_, nullptr, path, interface, member, g_variant_new("(b)", value),
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

TEST(DesktopLockTest, ScreenSaverAndSleepLockTheBackendAndTellThePage) {
  if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  TempDir root;
  PrivateBus bus(root.path());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";

  const fs::path report_file = root.path() / "report.json";
  ChildProcess window(root.path() / "stderr.log", [&] {
    use_test_user(root.path(), display.name());
    // The private bus stands in for both: the session's and the system's.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    DesktopOptions options;
    options.data_dir = root.path() / "data";
    options.find_page = find_probe_file;
    options.dispatch = probe_dispatcher(report_file);
    _exit(run_desktop_window(options));
  });
  const auto report = [&] {
    const std::string text = read_text(report_file);
    return text.empty() ? json() : json::parse(text);
  };
  const auto locks_seen = [&] {
    const json r = report();
    return r.is_null() ? std::size_t{0} : r["locked"].size();
  };
  ASSERT_TRUE(wait_until([&] { return report().contains("unlocked"); }))
      << read_text(root.path() / "stderr.log");
  ASSERT_EQ(report()["unlocked"], true);

  Emitter anyone(bus.address());
  ASSERT_TRUE(anyone.ok());
  // The window subscribes once its connections to the buses are up; a signal sent
  // before that is lost. The bus tells when both subscriptions are in place.
  ASSERT_TRUE(wait_until([&] {
    const std::string rules = anyone.match_rules();
    return rules.find("member='ActiveChanged'") != std::string::npos &&
           rules.find("member='PrepareForSleep'") != std::string::npos;
  })) << anyone.match_rules()
      << read_text(root.path() / "stderr.log");
  anyone.emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true);
  ASSERT_TRUE(wait_until([&] { return locks_seen() == 1; })) << report();
  const std::size_t settled = locks_seen();

  // Neither the screen saver ending nor logind's signal from someone who is not logind
  // locks anything; each real signal locks once, and the page hears of it already locked.
  anyone.emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", false);
  anyone.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
  anyone.emit("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", true);
  ASSERT_TRUE(wait_until([&] { return locks_seen() == settled + 1; })) << report();
  Emitter logind(bus.address(), "org.freedesktop.login1");
  ASSERT_TRUE(logind.ok());
  logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
  ASSERT_TRUE(wait_until([&] { return locks_seen() == settled + 2; })) << report();
  // A signal dropped leaves no trace to wait for: a lock that must not come is given a
  // moment to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const json seen = report()["locked"];
  EXPECT_EQ(seen.size(), settled + 2) << seen;
  for (const json& was_locked : seen) EXPECT_EQ(was_locked, true) << seen;
}

}  // namespace
}  // namespace moravik::testing

// The session's lock signals over D-Bus, through GIO. Both buses are reached
// asynchronously, so a slow or absent bus never holds up the window.
#include "shell/desktop_lock.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace moravik {

namespace {

struct Subscription {
  const char* sender;  // a well-known name, or nullptr for any
  const char* interface;
  const char* member;
  const char* path;  // nullptr for any
};

// Screen savers differ in the object path they emit from, so any path counts.
constexpr Subscription kSessionSignals[] = {
    {nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr},
    {nullptr, "org.gnome.ScreenSaver", "ActiveChanged", nullptr},
};
// On the system bus anyone may emit a signal under logind's interface; only logind
// itself can own its name, so the sender is checked.
constexpr Subscription kSystemSignals[] = {
    {"org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
     "/org/freedesktop/login1"},
};

}  // namespace

bool session_bus_announced() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  return g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

struct SessionLockSignals::Listener {
  std::function<void()> on_lock;
  GCancellable* cancellable = g_cancellable_new();
  std::vector<std::pair<GDBusConnection*, guint>> subscribed;

  ~Listener() {
    g_cancellable_cancel(cancellable);
    for (auto& [connection, id] : subscribed) {
      g_dbus_connection_signal_unsubscribe(connection, id);
      g_object_unref(connection);
    }
    g_object_unref(cancellable);
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
    gboolean active = FALSE;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(parameters, "(b)", &active);
    if (active) static_cast<Listener*>(data)->on_lock();
  }

  template <std::size_t N>
  void subscribe(GDBusConnection* connection, const Subscription (&signals)[N]) {
    for (const Subscription& s : signals) {
      const guint id =
          g_dbus_connection_signal_subscribe(connection, s.sender, s.interface, s.member, s.path, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, &Listener::on_signal, this, nullptr);
      subscribed.emplace_back(G_DBUS_CONNECTION(g_object_ref(connection)), id);
    }
  }

  // A cancelled call may still end here after the listener is gone; the cancellable
  // tells, and `data` is not touched then.
  template <bool kSystem>
  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    if (connection == nullptr) {
      g_error_free(error);  // no bus: nothing to listen to
      return;
    }
    auto* self = static_cast<Listener*>(data);
    if (kSystem) {
      self->subscribe(connection, kSystemSignals);
    } else {
      self->subscribe(connection, kSessionSignals);
    }
    g_object_unref(connection);
  }
};

SessionLockSignals::SessionLockSignals(std::function<void()> on_lock)
    : listener_(std::make_unique<Listener>()) {
  listener_->on_lock = std::move(on_lock);
  if (session_bus_announced()) {
    g_bus_get(G_BUS_TYPE_SESSION, listener_->cancellable, &Listener::on_bus<false>, listener_.get());
  }
  g_bus_get(G_BUS_TYPE_SYSTEM, listener_->cancellable, &Listener::on_bus<true>, listener_.get());
}

SessionLockSignals::~SessionLockSignals() = default;

}  // namespace moravik

// Locks the application when the user's session says the screen is being left: the
// screen saver starts (org.freedesktop.ScreenSaver or org.gnome.ScreenSaver
// ActiveChanged(true) on the session bus) or the machine is about to sleep (logind's
// PrepareForSleep(true) on the system bus). A missing bus or service is no error: the
// window then simply never hears of it.
#pragma once

#include <functional>
#include <memory>

namespace moravik {

// Whether a session bus is announced (its address, or a bus in the runtime folder).
// GLib would otherwise try to start one of its own (dbus-launch) when asked for it; a
// desktop program must not leave one behind.
bool session_bus_announced();

class SessionLockSignals {
 public:
  // `on_lock` runs on the thread whose GLib main context is current here (the main
  // loop's), once per signal. Listening starts when the main loop runs.
  explicit SessionLockSignals(std::function<void()> on_lock);
  ~SessionLockSignals();
  SessionLockSignals(const SessionLockSignals&) = delete;
  SessionLockSignals& operator=(const SessionLockSignals&) = delete;

  struct Listener;

 private:
  std::unique_ptr<Listener> listener_;
};

}  // namespace moravik

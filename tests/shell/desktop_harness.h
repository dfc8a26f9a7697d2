// What the window tests share: a private X server (Xvfb) and child processes that
// run with their own HOME and XDG folders, so nothing of the machine's user is read or
// written.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "support/test_support.h"

namespace moravik::testing {

// The probe pages' report, written whole: a reader polling for the file never sees half.
inline void write_report(const std::filesystem::path& report_file, std::string_view text) {
  const std::filesystem::path partial = report_file.string() + ".partial";
  std::ofstream(partial) << text;
  std::filesystem::rename(partial, report_file);
}

// Polls `done` until it holds or the time is up. Generous: the machine is shared.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Runs a shell command line and gives its standard output.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// An X server of our own on a free display number, which Xvfb picks and reports.
class VirtualDisplay {
 public:
  static constexpr const char* kServer = "/usr/bin/Xvfb";
  static bool installed() { return access(kServer, X_OK) == 0; }

  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      execl(kServer, kServer, "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    std::string number;
    while (poll(&ready, 1, 20000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// For the child side of a fork: a user of its own under `root`, the given display
// (empty: none at all), and the dev log that reports page load and answered commands.
inline void use_test_user(const std::filesystem::path& root, const std::string& display) {
  for (const char* folder : {"home", "config", "cache", "data-home", "runtime"}) {
    std::filesystem::create_directories(root / folder);
  }
  chmod((root / "runtime").c_str(), 0700);
  if (display.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", display.c_str(), 1);
  }
  unsetenv("WAYLAND_DISPLAY");
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data-home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("MORAVIK_DEV_LOG", "1", 1);
}

// Replaces a forked child with this test program started afresh, running only the test
// `test_name` (a child's entry point, which the suite itself skips). A bare fork keeps
// the threads' state of every test run before it in this process but not the threads:
// a thread pool's count or GLib's D-Bus thread with its locks held, which the child
// would wait on for ever.
[[noreturn]] inline void exec_test_in_fresh_process(const std::string& test_name) {
  const std::string filter = "--gtest_filter=" + test_name;
  execl("/proc/self/exe", "moravik_tests", filter.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// A child process whose standard error goes to a file; stopped (SIGTERM, then
// SIGKILL) when it goes out of scope.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& stderr_file, const std::function<void()>& body) {
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      body();
      _exit(127);
    }
  }
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status once the process has ended by itself within `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    std::optional<int> status;
    wait_until(
        [&] {
          int raw = 0;
          if (pid_ > 0 && waitpid(pid_, &raw, WNOHANG) == pid_) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            pid_ = -1;
          }
          return status.has_value();
        },
        limit);
    return status;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace moravik::testing

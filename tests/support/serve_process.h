// Starts the real executable as `moravik --serve` on a free port and talks to it
// over loopback HTTP, as the page does.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace moravik::testing {

// How to start the process, beyond the data directory.
struct Launch {
  std::vector<std::string> extra_args;
  // Run under this command (e.g. {"ip", "netns", "exec", NAME}); it must exec the rest.
  std::vector<std::string> wrapper;
  // When set, stdout and stderr go to files in this folder (stdout.txt, stderr.txt) instead
  // of a pipe and the terminal, so that a test can read all the process ever wrote.
  std::string capture_dir;
};

class ServeProcess {
 public:
  // Starts `moravik --serve --port 0 --data-dir DIR` and reads the address line.
  explicit ServeProcess(const std::string& data_dir, std::vector<std::string> extra_args = {});
  ServeProcess(const std::string& data_dir, const Launch& launch);
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }
  const std::string& banner() const { return banner_; }

  // POST /invoke/<name> with the right token, Host and Content-Type.
  httplib::Result invoke(const std::string& name, const std::string& body = "{}");
  httplib::Client client();

  // Sends SIGKILL and waits; returns once the process is gone.
  void kill_now();
  // Sends `signal` and waits up to 10 s for the process to end by itself; gives its exit
  // status, or -1 when it had to be killed.
  int stop(int signal);
  // Whether the process is still running.
  bool alive();
  // What the process wrote so far (needs Launch::capture_dir).
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  void parse_banner();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::string banner_;
  std::string capture_dir_;
};

// Whether a sanitizer (address, undefined behaviour, thread) reported anything in this text.
bool has_sanitizer_report(const std::string& text);

// The executable under test: $MORAVIK_EXECUTABLE when set (an installed moravik, or an
// older build to see a test fail before its fix), else the one this build made.
const char* moravik_executable();

// Runs the executable to its end; gives the exit status and what it wrote.
struct ExitResult {
  int status = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};
ExitResult run_to_exit(const std::vector<std::string>& args,
                       const std::vector<std::string>& env_overrides = {});

}  // namespace moravik::testing

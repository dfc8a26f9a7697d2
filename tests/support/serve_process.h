// Starts the real executable as `moravik --serve` on a free port and talks to it
// over loopback HTTP, as the page does.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace moravik::testing {

class ServeProcess {
 public:
  // Starts `moravik --serve --port 0 --data-dir DIR` and reads the address line.
  explicit ServeProcess(const std::string& data_dir, std::vector<std::string> extra_args = {});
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
  // Whether the process is still running.
  bool alive();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::string banner_;
};

// Runs the executable to its end; gives the exit status and what it wrote to stderr.
struct ExitResult {
  int status = -1;
  std::string err;
  double seconds = 0;
};
ExitResult run_to_exit(const std::vector<std::string>& args, const std::vector<std::string>& env_overrides = {});

}  // namespace moravik::testing

#include "support/serve_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MORAVIK_EXECUTABLE
#define MORAVIK_EXECUTABLE "moravik"
#endif

namespace moravik::testing {

namespace {

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

ServeProcess::ServeProcess(const std::string& data_dir, std::vector<std::string> extra_args) {
  int out[2];
  if (pipe(out) != 0) return;
  std::vector<std::string> args = {MORAVIK_EXECUTABLE, "--serve", "--port", "0", "--data-dir", data_dir};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    auto argv = argv_of(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  // The first line: "Moravik: http://127.0.0.1:PORT/#token=TOKEN".
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  banner_ = line;
  const std::string prefix = "Moravik: http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) return;
  auto slash = line.find('/', prefix.size());
  auto token_at = line.find("#token=");
  if (slash == std::string::npos || token_at == std::string::npos) return;
  port_ = std::atoi(line.substr(prefix.size(), slash - prefix.size()).c_str());
  token_ = line.substr(token_at + 7);
}

ServeProcess::~ServeProcess() { kill_now(); }

void ServeProcess::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool ServeProcess::alive() {
  if (pid_ <= 0) return false;
  return waitpid(pid_, nullptr, WNOHANG) == 0;
}

httplib::Client ServeProcess::client() {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(60, 0);
  return cli;
}

httplib::Result ServeProcess::invoke(const std::string& name, const std::string& body) {
  auto cli = client();
  httplib::Headers headers = {{"Authorization", "Bearer " + token_}};
  return cli.Post(("/invoke/" + name).c_str(), headers, body, "application/json");
}

ExitResult run_to_exit(const std::vector<std::string>& args, const std::vector<std::string>& env_overrides) {
  ExitResult result;
  int err[2];
  if (pipe(err) != 0) return result;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    int devnull = open("/dev/null", 0);
    dup2(devnull, STDOUT_FILENO);
    close(err[0]);
    close(err[1]);
    for (const auto& kv : env_overrides) {
      auto eq = kv.find('=');
      if (eq == std::string::npos) {
        unsetenv(kv.c_str());
      } else {
        setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
      }
    }
    std::vector<std::string> full = {MORAVIK_EXECUTABLE};
    full.insert(full.end(), args.begin(), args.end());
    auto argv = argv_of(full);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace moravik::testing

/*
 * Starts the executable under test as a child process, learns its port and token from the first
 * line it prints, and lets a test call it over loopback HTTP. The constructor forks and fills
 * banner_, from a pipe or from a captured file, and parse_banner() turns that into port_ and
 * token_, which client() and invoke() rely on. pid_ is above zero only while there is a child
 * still to be reaped, so stop(), alive() and kill_now() set it to -1 once they have waited for it.
 * run_to_exit() is separate: it runs the program to its end and collects both output streams.
 */
#include "support/serve_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_support.h"

#ifndef MORAVIK_EXECUTABLE
#define MORAVIK_EXECUTABLE "moravik"
#endif

namespace moravik::testing {

namespace {

// The pointers lead into the strings of `args`, so the vector must stay alive and unchanged until
// exec; the closing null is what ends the list for exec.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

// A variable that is set but empty counts as unset.
const char* moravik_executable() {
  const char* chosen = std::getenv("MORAVIK_EXECUTABLE");
  return chosen != nullptr && *chosen != '\0' ? chosen : MORAVIK_EXECUTABLE;
}

ServeProcess::ServeProcess(const std::string& data_dir, const Launch& launch)
    : capture_dir_(launch.capture_dir) {
  // The carrier closes a connection whose body it refuses; a client still writing it must
  // get an error, not end the test with SIGPIPE (the HTTP client library sends without
  // MSG_NOSIGNAL).
  std::signal(SIGPIPE, SIG_IGN);
  if (capture_dir_.empty()) {
    // The banner is the first line on the pipe.
    std::vector<std::string> args = launch.wrapper;
    // The wrapper's words come first, so its command becomes argv[0] when there is one; execvp
    // then looks that up in PATH.
    args.insert(args.end(), {moravik_executable(), "--serve", "--port", "0", "--data-dir", data_dir});
    args.insert(args.end(), launch.extra_args.begin(), launch.extra_args.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      auto argv = argv_of(args);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    // While the parent held this write end, a child that died before printing a newline would
    // never bring the read below to end of file.
    close(out[1]);
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') banner_.push_back(c);
    close(out[0]);
  } else {
    const std::string out_path = capture_dir_ + "/stdout.txt";
    const std::string err_path = capture_dir_ + "/stderr.txt";
    std::vector<std::string> args = launch.wrapper;
    args.insert(args.end(), {moravik_executable(), "--serve", "--port", "0", "--data-dir", data_dir});
    args.insert(args.end(), launch.extra_args.begin(), launch.extra_args.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      if (out < 0 || err < 0) _exit(126);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      auto argv = argv_of(args);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    // The banner is the first line of the file; wait for it while the process lives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = read_text(out_path);
      // Text without a newline may be a line still being written, so it is read again on the next
      // round.
      if (auto newline = text.find('\n'); newline != std::string::npos) {
        banner_ = text.substr(0, newline);
        break;
      }
      // Leaves port_ at 0, so started() reports false.
      if (!alive()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  parse_banner();
}

std::string ServeProcess::stdout_text() const {
  return capture_dir_.empty() ? std::string() : read_text(capture_dir_ + "/stdout.txt");
}

std::string ServeProcess::stderr_text() const {
  return capture_dir_.empty() ? std::string() : read_text(capture_dir_ + "/stderr.txt");
}

void ServeProcess::parse_banner() {
  const std::string& line = banner_;
  const std::string prefix = "Moravik: http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) return;
  auto slash = line.find('/', prefix.size());
  auto token_at = line.find("#token=");
  if (slash == std::string::npos || token_at == std::string::npos) return;
  port_ = std::atoi(line.substr(prefix.size(), slash - prefix.size()).c_str());
  token_ = line.substr(token_at + 7);
}

bool has_sanitizer_report(const std::string& text) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                           "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

ServeProcess::ServeProcess(const std::string& data_dir, std::vector<std::string> extra_args)
    : ServeProcess(data_dir, Launch{.extra_args = std::move(extra_args), .wrapper = {}, .capture_dir = {}}) {}

ServeProcess::~ServeProcess() {
  kill_now();
}

void ServeProcess::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// 1000 rounds of 10 ms make the 10 seconds. The result is also -1 when there is no child or when a
// signal ended it, so only a normal exit gives a status.
int ServeProcess::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill_now();
  return -1;
}

bool ServeProcess::alive() {
  if (pid_ <= 0) return false;
  // With WNOHANG, 0 means the child has not ended yet; a child that has ended is reaped by this
  // very call.
  if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  pid_ = -1;  // reaped: never signal a number the system may give to another process
  return false;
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

// A status of -1 with empty texts means that the pipes could not be made and nothing ran.
ExitResult run_to_exit(const std::vector<std::string>& args, const std::vector<std::string>& env_overrides) {
  ExitResult result;
  int out[2];
  int err[2];
  if (pipe(out) != 0) return result;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    // "A=b=c" sets A to "b=c", and a bare "A" removes it. This happens in the child alone, before
    // moravik_executable() reads the environment, so an override can also choose the executable.
    for (const auto& kv : env_overrides) {
      auto eq = kv.find('=');
      if (eq == std::string::npos) {
        unsetenv(kv.c_str());
      } else {
        setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
      }
    }
    std::vector<std::string> full = {moravik_executable()};
    full.insert(full.end(), args.begin(), args.end());
    auto argv = argv_of(full);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent's write ends must go, or the loop below would never see end of file.
  close(out[1]);
  close(err[1]);
  // Both streams at once, so that a full pipe on one never stalls the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream is left out while the other is
        // still read.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  // Waiting comes after the reading, since a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Death by a signal is told as a shell does: SIGKILL, 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace moravik::testing

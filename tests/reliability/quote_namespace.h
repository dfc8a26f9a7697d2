// A network namespace for tests of quote fetches through the real executable: in it the
// quote service's name resolves to loopback, and a test CA is the only one trusted.
// Needs root; without it, `entered()` is false.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace moravik::testing {

inline int run_quietly(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A network namespace where the quote service's name is loopback and only the test CA is
// trusted. The calling thread enters it (threads it starts afterwards are in it too) and
// leaves it again on destruction.
class QuoteNamespace {
 public:
  explicit QuoteNamespace(const std::filesystem::path& work)
      : name_("moravik-rel-" + std::to_string(getpid())) {
    if (geteuid() != 0) return;
    const auto at = [&](const char* file) { return (work / file).string(); };
    const bool certificates =
        run_quietly({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca.key"),
                     "-out", at("ca.crt"), "-days", "2", "-subj", "/CN=Moravik test CA"}) == 0 &&
        run_quietly({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", at("server.key"), "-out",
                     at("server.csr"), "-subj", "/CN=hq.sinajs.cn"}) == 0 &&
        (std::ofstream(at("ext.cnf")) << "subjectAltName=DNS:hq.sinajs.cn\n") &&
        run_quietly({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.crt"), "-CAkey",
                     at("ca.key"), "-CAcreateserial", "-out", at("server.crt"), "-days", "2", "-extfile",
                     at("ext.cnf")}) == 0;
    if (!certificates || run_quietly({"ip", "netns", "add", name_}) != 0) return;
    created_ = true;
    // `ip netns exec` mounts each entry of /etc/netns/NAME over the same entry of /etc.
    etc_ = "/etc/netns/" + name_;
    std::filesystem::create_directories(etc_ / "ssl/certs");
    std::ofstream(etc_ / "hosts") << "127.0.0.1 localhost\n127.0.0.1 hq.sinajs.cn\n";
    std::filesystem::copy_file(at("ca.crt"), etc_ / "ssl/certs/ca-certificates.crt");
    if (run_quietly({"ip", "netns", "exec", name_, "ip", "link", "set", "lo", "up"}) != 0) return;
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
    cert_ = at("server.crt");
    key_ = at("server.key");
  }
  ~QuoteNamespace() {
    if (entered_) setns(home_, CLONE_NEWNET);
    if (home_ >= 0) close(home_);
    if (created_) run_quietly({"ip", "netns", "del", name_});
    std::error_code ignored;
    if (!etc_.empty()) std::filesystem::remove_all(etc_, ignored);
  }
  QuoteNamespace(const QuoteNamespace&) = delete;
  QuoteNamespace& operator=(const QuoteNamespace&) = delete;

  bool entered() const { return entered_; }
  std::vector<std::string> wrapper() const { return {"ip", "netns", "exec", name_}; }
  const std::string& cert() const { return cert_; }
  const std::string& key() const { return key_; }

 private:
  std::string name_;
  std::filesystem::path etc_;
  bool created_ = false;
  bool entered_ = false;
  int home_ = -1;
  std::string cert_;
  std::string key_;
};

}  // namespace moravik::testing

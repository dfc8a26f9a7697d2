// Whole-process figures, measured from outside the real executable:
//   - the browser carrier: from start to the first answered invocation, and its resident
//     memory idle and after unlocking and loading 10,000 stocks;
//   - the desktop window under an X server of our own (Xvfb): from start to the page's
//     load finishing (as the window reports it with MORAVIK_DEV_LOG=1), and the resident
//     memory of its processes (the window's and WebKit's).
// Prints one JSON object on stdout; scripts/bench turns it into rows of the table.
//
//   moravik_process_bench EXECUTABLE [--runs N] [--no-desktop] [--only KEY]
#include <argon2.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

namespace moravik::bench {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A child started with its stdout and stderr on pipes of ours, ended by its pid.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) die("pipe", std::strerror(errno));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) die("fork", std::strerror(errno));
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (const auto& [key, value] : env) {
        if (value.empty()) {
          unsetenv(key.c_str());
        } else {
          setenv(key.c_str(), value.c_str(), 1);
        }
      }
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of stdout or stderr, or nothing when none comes within `timeout`.
  std::optional<std::string> line_from_stdout(std::chrono::milliseconds timeout) {
    return line(out_, out_buf_, timeout);
  }
  std::optional<std::string> line_from_stderr(std::chrono::milliseconds timeout) {
    return line(err_, err_buf_, timeout);
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    close(out_);
    close(err_);
  }

 private:
  static std::optional<std::string> line(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string found = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return found;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buf_;
  std::string err_buf_;
};

// One field of /proc/<pid>/status in KiB, or -1.
long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// One field of /proc/<pid>/smaps_rollup in KiB (Pss, Private_Dirty, ...), or -1.
long rollup_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// PSS in KiB of each file a process maps (anonymous memory as "[anon]", the heap as
// "[heap]"), added into `into` by the file's name: where a process's memory goes.
void add_pss_by_file(pid_t pid, std::map<std::string, long>& into) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  std::string current = "[anon]";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A mapping's header starts with its address range, "start-end perms ..."; the fields
    // below it start with a capitalised name.
    if (std::isxdigit(static_cast<unsigned char>(line[0])) != 0 && line.find('-') < line.find(' ')) {
      std::istringstream header(line);
      std::string range, perms, offset, device, inode, path;
      header >> range >> perms >> offset >> device >> inode >> path;
      // "[heap]" and the like are their own file names.
      current = path.empty() ? "[anon]" : std::filesystem::path(path).filename().string();
    } else if (line.rfind("Pss:", 0) == 0) {
      into[current] += std::stol(line.substr(4));
    }
  }
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Every process below `root` (WebKit starts its helpers through sandbox wrappers).
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

json summary(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  if (runs.empty()) return json{{"median", nullptr}, {"min", nullptr}, {"runs", json::array()}};
  return json{{"median", runs[runs.size() / 2]}, {"min", runs.front()}, {"max", runs.back()}, {"runs", runs}};
}

// The environment of every child: its own HOME and XDG folders, nothing of the user's.
std::map<std::string, std::string> child_env(const std::filesystem::path& root) {
  for (const char* sub : {"home", "config", "cache", "data-home", "runtime"}) {
    std::filesystem::create_directories(root / sub);
  }
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  return {{"HOME", (root / "home").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"XDG_DATA_HOME", (root / "data-home").string()},
          {"XDG_RUNTIME_DIR", (root / "runtime").string()},
          {"DBUS_SESSION_BUS_ADDRESS", ""},
          {"WAYLAND_DISPLAY", ""},
          {"NO_AT_BRIDGE", "1"}};
}

struct Carrier {
  std::unique_ptr<Child> child;
  int port = 0;
  std::string token;
};

std::optional<Carrier> start_carrier(const std::string& exe, const std::filesystem::path& data_dir,
                                     const std::map<std::string, std::string>& env) {
  Carrier carrier;
  carrier.child =
      std::make_unique<Child>(std::vector<std::string>{exe, "--serve", "--data-dir", data_dir.string()}, env);
  auto first = carrier.child->line_from_stdout(std::chrono::seconds(10));
  static const std::regex kAddress(R"(Moravik: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))");
  std::smatch m;
  if (!first || !std::regex_match(*first, m, kAddress)) return std::nullopt;
  carrier.port = std::stoi(m[1]);
  carrier.token = m[2];
  return carrier;
}

std::optional<std::string> invoke(const Carrier& carrier, const std::string& name, const std::string& body,
                                  const httplib::Headers& extra = {}) {
  httplib::Client cli("127.0.0.1", carrier.port);
  cli.set_connection_timeout(5);
  cli.set_read_timeout(30);
  cli.set_decompress(false);
  httplib::Headers headers = {{"Authorization", "Bearer " + carrier.token}};
  headers.insert(extra.begin(), extra.end());
  auto res = cli.Post(("/invoke/" + name).c_str(), headers, body, "application/json");
  if (!res || res->status != 200) return std::nullopt;
  if (res->has_header("Content-Encoding")) return "encoded:" + res->get_header_value("Content-Encoding");
  return res->body;
}

std::string password_args() {
  std::string args = "{\"password\":\"";
  args.append(kPassword).append("\"}");
  return args;
}

// Start to first answer, over `runs` starts; the data folder already holds a vault.
json serve_start(const std::string& exe, const std::filesystem::path& data_dir,
                 const std::map<std::string, std::string>& env, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto carrier = start_carrier(exe, data_dir, env);
    if (!carrier) die("serve", "no address line");
    if (!invoke(*carrier, "check_has_master_password", "{}")) die("serve", "first invocation failed");
    times.push_back(ms_since(start));
  }
  return summary(times);
}

json serve_memory(const std::string& exe, const std::filesystem::path& root,
                  const std::map<std::string, std::string>& env) {
  json out;
  {
    TempFolder empty;
    auto carrier = start_carrier(exe, empty.path(), env);
    if (!carrier || !invoke(*carrier, "check_has_master_password", "{}")) die("serve", "idle start failed");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    out["idle_rss_kib"] = status_kib(carrier->child->pid(), "VmRSS");
  }
  {
    auto vault = make_seeded_vault(10'000);
    vault->state.reset();  // the carrier opens the file itself
    auto carrier = start_carrier(exe, vault->folder.path(), env);
    if (!carrier) die("serve", "start failed");
    if (!invoke(*carrier, "unlock", password_args())) die("serve", "unlock failed");
    auto stocks = invoke(*carrier, "get_stocks", "{}");
    if (!stocks) die("serve", "get_stocks failed");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    out["loaded_10k_rss_kib"] = status_kib(carrier->child->pid(), "VmRSS");
    out["loaded_10k_answer_bytes"] = stocks->size();
  }
  (void)root;
  return out;
}

// get_stocks of 10,000 stocks with and without an offer of every encoding, alternating, each
// on a fresh connection as a page's first request would be.
json serve_encodings(const std::string& exe, const std::map<std::string, std::string>& env, int runs) {
  auto vault = make_seeded_vault(10'000);
  vault->state.reset();
  auto carrier = start_carrier(exe, vault->folder.path(), env);
  if (!carrier || !invoke(*carrier, "unlock", password_args())) die("serve", "unlock failed");
  const httplib::Headers offer = {{"Accept-Encoding", "gzip, deflate, br, zstd"}};
  std::vector<double> plain;
  std::vector<double> offered;
  std::string encoding;
  std::size_t bytes = 0;
  for (int i = 0; i < runs + 1; ++i) {
    for (const bool with_offer : {i % 2 == 0, i % 2 != 0}) {
      const auto start = Clock::now();
      auto body = invoke(*carrier, "get_stocks", "{}", with_offer ? offer : httplib::Headers{});
      const double elapsed = ms_since(start);
      if (!body) die("serve", "get_stocks failed");
      if (body->starts_with("encoded:")) encoding = body->substr(8);
      bytes = body->size();
      if (i == 0) continue;  // the first pair warms the page cache and the workers
      (with_offer ? offered : plain).push_back(elapsed);
    }
  }
  return json{{"plain_ms", summary(plain)},
              {"offered_ms", summary(offered)},
              {"answer_bytes", bytes},
              {"content_encoding", encoding}};
}

// Resident memory just after start (first answer given), and after 20 unlocks sent four at
// a time so that they land on different worker threads.
json serve_unlock_memory(const std::string& exe, const std::map<std::string, std::string>& env) {
  auto vault = make_seeded_vault(0);
  vault->state.reset();
  auto carrier = start_carrier(exe, vault->folder.path(), env);
  if (!carrier || !invoke(*carrier, "check_has_master_password", "{}")) die("serve", "start failed");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long start_kib = status_kib(carrier->child->pid(), "VmRSS");
  std::atomic<bool> failed = false;
  long after_first_round = 0;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        if (!invoke(*carrier, "unlock", password_args())) failed = true;
      });
    }
    for (auto& t : clients) t.join();
    // After the first round too: what the first unlocks leave (libraries' first use) apart
    // from what more unlocks add.
    if (round == 0) after_first_round = status_kib(carrier->child->pid(), "VmRSS");
  }
  if (failed) die("serve", "an unlock failed");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return json{{"start_rss_kib", start_kib},
              {"after_4_unlocks_rss_kib", after_first_round},
              {"after_20_unlocks_rss_kib", status_kib(carrier->child->pid(), "VmRSS")},
              {"threads", status_kib(carrier->child->pid(), "Threads")}};
}

// One Argon2id with the vault's parameters on memory this process has used before.
double warm_argon2_ms() {
  std::uint8_t salt[16] = {7};
  std::uint8_t out[32];
  const auto start = Clock::now();
  if (argon2id_hash_raw(2, 19456, 1, kPassword.data(), kPassword.size(), salt, sizeof salt, out,
                        sizeof out) != ARGON2_OK) {
    die("argon2", "hash failed");
  }
  return ms_since(start);
}

// The first touch of a fresh 19 MiB block as the vault gets it: mapped, aligned to and advised
// for huge pages, written once, unmapped.
double first_touch_ms() {
  constexpr std::size_t kBytes = std::size_t{19456} * 1024;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const auto start = Clock::now();
  void* raw = mmap(nullptr, kBytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) die("mmap", std::strerror(errno));
  auto* block =
      reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw) + kHuge - 1) & ~(kHuge - 1));
  madvise(block, kBytes, MADV_HUGEPAGE);
  std::memset(block, 0x5a, kBytes);
  const double elapsed = ms_since(start);
  munmap(raw, kBytes + kHuge);
  return elapsed;
}

// The page's request under 64 clients that send half a request line and then a byte
// every 2 s and 64 more that connect and say nothing, all held open meanwhile: each
// request on a fresh connection, as after a reload.
json serve_greedy_clients(const std::string& exe, const std::map<std::string, std::string>& env, int runs) {
  TempFolder data;
  auto carrier = start_carrier(exe, data.path() / "greedy", env);
  if (!carrier || !invoke(*carrier, "check_has_master_password", "{}")) die("serve", "start failed");
  const auto connect_one = [&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(carrier->port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      die("serve", "a greedy client could not connect");
    }
    return fd;
  };
  std::vector<int> slow;
  std::vector<int> silent;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(connect_one());
    silent.push_back(connect_one());
    send(slow.back(), "POST /invoke/is_unl", 19, MSG_NOSIGNAL);
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (int fd : slow) send(fd, "o", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Inside the server's 10 s deadline for a request head, so that every greedy client
  // is still held while the page is answered.
  std::vector<double> times;
  const auto connected = Clock::now();
  for (int i = 0; i < runs && ms_since(connected) < 8000; ++i) {
    const auto start = Clock::now();
    if (!invoke(*carrier, "is_unlocked", "{}")) die("serve", "the page's request failed");
    times.push_back(ms_since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  done = true;
  dribble.join();
  for (int fd : slow) close(fd);
  for (int fd : silent) close(fd);
  return summary(times);
}

// The page's requests beside 256 clients that connect, say nothing and reconnect the
// moment they are dropped: the connection table stays full, so every connection accepted
// makes another give way, tens of thousands a second. Each page request is on a fresh
// connection, as after a reload; one that fails (reset, refused) is counted, not fatal.
json serve_reconnect_flood(const std::string& exe, const std::map<std::string, std::string>& env,
                           int requests) {
  TempFolder data;
  auto carrier = start_carrier(exe, data.path() / "flood", env);
  if (!carrier || !invoke(*carrier, "check_has_master_password", "{}")) die("serve", "start failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(carrier->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto connect_one = [&address] {
    for (;;) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) die("serve", std::strerror(errno));
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
      close(fd);
    }
  };
  constexpr int kThreads = 4;
  constexpr int kPerThread = 64;
  std::atomic<bool> done{false};
  std::atomic<long> connections{0};
  std::vector<std::thread> flooders;
  for (int t = 0; t < kThreads; ++t) {
    flooders.emplace_back([&] {
      std::vector<pollfd> fds;
      for (int i = 0; i < kPerThread; ++i) fds.push_back({connect_one(), POLLIN, 0});
      connections += kPerThread;
      while (!done) {
        if (poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (auto& p : fds) {
          if (p.revents == 0) continue;
          char scrap[512];
          const ssize_t n = recv(p.fd, scrap, sizeof scrap, MSG_DONTWAIT);
          if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
          // Dropped: back at once.
          close(p.fd);
          p.fd = connect_one();
          ++connections;
        }
      }
      for (auto& p : fds) close(p.fd);
    });
  }
  // Let the table fill and the reconnecting start before the page asks.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long connections_before = connections.load();
  const auto start = Clock::now();
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < requests; ++i) {
    const auto asked = Clock::now();
    if (invoke(*carrier, "is_unlocked", "{}")) {
      times.push_back(ms_since(asked));
    } else {
      ++failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double seconds = ms_since(start) / 1000.0;
  const long made = connections.load() - connections_before;
  done = true;
  for (auto& t : flooders) t.join();
  return json{{"connections_per_s", static_cast<double>(made) / seconds},
              {"page_requests", requests},
              {"failed", failed},
              {"answered_ms", summary(times)}};
}

// Unlock in a process that has never unlocked (over HTTP, as the page does), beside its floor:
// two warm Argon2id computations and one first touch of a block, measured between the unlocks.
json unlock_cold(const std::string& exe, const std::map<std::string, std::string>& env, int runs) {
  auto vault = make_seeded_vault(0);
  vault->state.reset();
  warm_argon2_ms();  // this process's heap now holds a block
  std::vector<double> unlock;
  std::vector<double> argon2;
  std::vector<double> touch;
  // The same process unlocked again, once straight after the floor's computations and once
  // after 200 ms of idling: what is left of "cold" once the process is warm, with the
  // processor busy or just woken, as the cold unlock's is.
  std::vector<double> again_busy;
  std::vector<double> again_idle;
  const auto timed_unlock = [](const Carrier& carrier) {
    const auto start = Clock::now();
    if (!invoke(carrier, "unlock", password_args())) die("serve", "unlock failed");
    return ms_since(start);
  };
  for (int i = 0; i < runs; ++i) {
    auto carrier = start_carrier(exe, vault->folder.path(), env);
    if (!carrier || !invoke(*carrier, "check_has_master_password", "{}")) die("serve", "start failed");
    unlock.push_back(timed_unlock(*carrier));
    argon2.push_back(warm_argon2_ms());
    touch.push_back(first_touch_ms());
    again_busy.push_back(timed_unlock(*carrier));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    again_idle.push_back(timed_unlock(*carrier));
  }
  return json{{"unlock_ms", summary(unlock)},
              {"argon2_warm_ms", summary(argon2)},
              {"first_touch_ms", summary(touch)},
              {"again_busy_ms", summary(again_busy)},
              {"again_after_idle_ms", summary(again_idle)}};
}

// An X server of our own; Xvfb picks a free display and reports it on a pipe.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
            "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number is written once the server accepts connections, ended by a newline.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (const auto newline = number.find('\n'); newline != std::string::npos && newline > 0) {
      display_ = ":" + number.substr(0, newline);
    }
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

json desktop_once(const std::string& exe, std::map<std::string, std::string> env, int runs) {
  XServer x;
  if (x.display().empty()) return json{{"error", "Xvfb did not start"}};
  env["DISPLAY"] = x.display();
  env["MORAVIK_DEV_LOG"] = "1";
  static const std::regex kLoaded(R"(moravik: page loaded in (\d+) ms \(pid \d+\))");
  std::vector<double> reported;
  std::vector<double> outside;
  json memory;
  for (int i = 0; i < runs; ++i) {
    TempFolder data;
    const auto start = Clock::now();
    Child child({exe, "--data-dir", data.path().string()}, env);
    std::optional<double> loaded;
    std::string said;  // what the window wrote instead, for the error
    while (auto line = child.line_from_stderr(std::chrono::seconds(60))) {
      std::smatch m;
      if (std::regex_match(*line, m, kLoaded)) {
        loaded = std::stod(m[1]);
        break;
      }
      said = *line;
    }
    if (!loaded) return json{{"error", "the window reported no page load (last said: " + said + ")"}};
    outside.push_back(ms_since(start));
    reported.push_back(*loaded);
    if (i == 0) {
      // Let the page settle (its first commands, layout, paint) before reading memory.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      long web = 0;
      long network = 0;
      long other = 0;
      // PSS shares each library page among the processes that map it, so the sum is what
      // the window costs the machine; it also falls when other programs map the same
      // libraries, which private memory (USS) does not.
      long pss = std::max(0L, rollup_kib(child.pid(), "Pss"));
      long uss = std::max(0L, rollup_kib(child.pid(), "Private_Clean")) +
                 std::max(0L, rollup_kib(child.pid(), "Private_Dirty"));
      json pss_by_process = json::object();
      int web_processes = 0;
      pss_by_process["window"] = pss;
      std::map<std::string, long> by_file;
      add_pss_by_file(child.pid(), by_file);
      for (pid_t p : descendants(child.pid())) {
        add_pss_by_file(p, by_file);
        const long rss = std::max(0L, status_kib(p, "VmRSS"));
        const long p_pss = std::max(0L, rollup_kib(p, "Pss"));
        pss += p_pss;
        uss += std::max(0L, rollup_kib(p, "Private_Clean")) + std::max(0L, rollup_kib(p, "Private_Dirty"));
        const std::string name = comm_of(p);
        std::string kind = "other";  // sandbox wrappers and the like
        if (name.rfind("WebKitWebProces", 0) == 0) {
          web += rss;
          kind = "web";
          ++web_processes;
        } else if (name.rfind("WebKitNetworkPr", 0) == 0) {
          network += rss;
          kind = "network";
        } else {
          other += rss;
        }
        pss_by_process[kind] = pss_by_process.value(kind, 0L) + p_pss;
      }
      const long ui = status_kib(child.pid(), "VmRSS");
      memory = json{{"ui_rss_kib", ui},
                    {"web_rss_kib", web},
                    {"network_rss_kib", network},
                    {"other_rss_kib", other},
                    {"total_rss_kib", ui + web + network + other},
                    {"total_pss_kib", pss},
                    {"total_uss_kib", uss},
                    {"pss_kib", pss_by_process},
                    {"pss_by_file_kib", by_file},
                    {"web_processes", web_processes}};
    }
    child.stop();
  }
  return json{{"page_loaded_ms", summary(reported)},
              {"start_to_loaded_outside_ms", summary(outside)},
              {"memory", memory}};
}

// Other programs on a shared machine start and stop X servers too, and one that ends can
// take a display's socket with it; a window that cannot open its display is tried again
// on a server of its own.
json desktop(const std::string& exe, const std::map<std::string, std::string>& env, int runs) {
  json result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = desktop_once(exe, env, runs);
    if (!result.contains("error")) break;
  }
  return result;
}

}  // namespace
}  // namespace moravik::bench

int main(int argc, char** argv) {
  using namespace moravik::bench;
  if (argc < 2) {
    std::fputs("usage: moravik_process_bench EXECUTABLE [--runs N] [--no-desktop] [--only KEY]\n", stderr);
    return 2;
  }
  const std::string exe = std::filesystem::absolute(argv[1]).string();
  int runs = 15;
  bool with_desktop = true;
  std::string only;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-desktop") {
      with_desktop = false;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    }
  }
  TempFolder root;
  const auto env = child_env(root.path());

  json out;
  if (!only.empty()) {
    // One part alone, while looking into it.
    if (only == "serve_greedy_clients_ms") out[only] = serve_greedy_clients(exe, env, runs);
    if (only == "serve_reconnect_flood") out[only] = serve_reconnect_flood(exe, env, 54);
    std::printf("%s\n", out.dump(2).c_str());
    return out.empty() ? 2 : 0;
  }
  {
    // The usual start: a database that exists, with a password set.
    auto vault = make_seeded_vault(0);
    vault->state.reset();
    out["serve_first_answer_ms"] = serve_start(exe, vault->folder.path(), env, runs);
  }
  {
    // The very first start, which also creates the database file.
    std::vector<double> fresh;
    for (int i = 0; i < std::max(3, runs / 3); ++i) {
      TempFolder data;
      auto summary_one = serve_start(exe, data.path() / "new", env, 1);
      fresh.push_back(summary_one["min"].get<double>());
    }
    out["serve_first_answer_fresh_ms"] = summary(fresh);
  }
  out["serve_memory"] = serve_memory(exe, root.path(), env);
  out["serve_encodings"] = serve_encodings(exe, env, runs);
  out["serve_unlock_memory"] = serve_unlock_memory(exe, env);
  out["unlock_cold"] = unlock_cold(exe, env, std::max(5, runs / 2));
  out["serve_greedy_clients_ms"] = serve_greedy_clients(exe, env, runs);
  out["serve_reconnect_flood"] = serve_reconnect_flood(exe, env, 54);
  if (with_desktop) out["desktop"] = desktop(exe, env, std::max(1, std::min(runs, 5)));
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}

// Clients of the browser carrier that take more than their share: connections that send
// a request a byte at a time or not at all, heads of unbounded size, and quote fetches
// against a service that never answers. The page, one more client, must still be
// answered at once, and the process must give back what the greedy ones made it hold.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "quotes/pool.h"
#include "reliability/quote_namespace.h"
#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using namespace std::chrono_literals;
using testing::QuoteNamespace;
using testing::ServeProcess;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Heard {
  std::string text;     // what the server sent
  bool closed = false;  // and then it closed the connection (not: we stopped waiting)
};

Heard read_until_closed(int fd, std::chrono::milliseconds limit) {
  timeval timeout{static_cast<time_t>(limit.count() / 1000),
                  static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  Heard heard;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      heard.text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    heard.closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    return heard;
  }
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The page's request, on a fresh connection as after a reload: its status, or 0.
int page_request(ServeProcess& app) {
  auto res = app.invoke("is_unlocked");
  return res ? res->status : 0;
}

// The server still holds the connection: it has sent nothing and not closed it.
bool held(int fd) {
  char c = 0;
  const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// 64 clients send half a request line and then one byte every 2 s; 64 more connect and
// say nothing. Neither kind may hold the page's request up, and neither may stay past
// the deadline for a request head.
TEST(GreedyClients, SlowAndSilentConnectionsDoNotDelayThePage) {
  TempDir dir;
  ServeProcess app(dir.file("data"));
  ASSERT_TRUE(app.started()) << app.banner();

  std::vector<int> slow, silent;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(connect_loopback(app.port()));
    silent.push_back(connect_loopback(app.port()));
    ASSERT_GE(slow.back(), 0);
    ASSERT_GE(silent.back(), 0);
    ASSERT_TRUE(send_all(slow.back(), "POST /invoke/is_unl"));
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (int fd : slow) send(fd, "o", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });

  // The page is answered while the greedy connections are still held open: the server
  // does not wait for them to be dropped at the head deadline before it serves anyone
  // else. It holds 128 connections, so the page's first one takes the place of the one
  // that has waited longest; every other stays. How fast the page is answered meanwhile
  // is a figure of the benchmarks.
  const auto connected = Clock::now();
  for (int round = 0; round < 12 && Clock::now() - connected < 8s; ++round) {
    EXPECT_EQ(page_request(app), 200) << "round " << round;
    int still_held = 0;
    for (int fd : slow) still_held += held(fd);
    for (int fd : silent) still_held += held(fd);
    EXPECT_GE(still_held, 127) << "round " << round;
    std::this_thread::sleep_for(250ms);
  }
  done = true;
  dribble.join();

  // Past the 10 s deadline for a request head the server closes every one of them (a
  // client that had sent something is told 408 first); each read ends when it does.
  int closed = 0;
  for (int fd : slow) {
    const Heard heard = read_until_closed(fd, 15s);
    closed += heard.closed && (heard.text.empty() || heard.text.starts_with("HTTP/1.1 408"));
    close(fd);
  }
  for (int fd : silent) {
    const Heard heard = read_until_closed(fd, 15s);
    closed += heard.closed && heard.text.empty();
    close(fd);
  }
  EXPECT_EQ(closed, 128);
  EXPECT_TRUE(app.alive());
}

// Header lines without end over four connections: each is cut off at 64 KiB with 431,
// and the memory they took comes back.
TEST(GreedyClients, HeaderFloodIsRefusedAndItsMemoryReturned) {
  TempDir dir;
  ServeProcess app(dir.file("data"));
  ASSERT_TRUE(app.started()) << app.banner();
  ASSERT_EQ(app.invoke("is_unlocked")->status, 200);
  const long before = resident_kib(app.pid());

  const std::string line = "X-Pad: " + std::string(8000, 'p') + "\r\n";
  std::vector<std::thread> flooders;
  std::atomic<long> sent_kib{0};
  std::vector<std::string> answers(4);
  for (int i = 0; i < 4; ++i) {
    flooders.emplace_back([&, i] {
      const int fd = connect_loopback(app.port());
      std::string head =
          "POST /invoke/is_unlocked HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) + "\r\n";
      bool open = send_all(fd, head);
      // Up to 64 MiB each, as long as the server keeps reading.
      for (int n = 0; open && n < 8 * 1024; ++n) {
        open = send_all(fd, line);
        if (open) sent_kib += static_cast<long>(line.size() / 1024);
      }
      answers[static_cast<std::size_t>(i)] = read_until_closed(fd, 5s).text;
      close(fd);
    });
  }
  long peak = before;
  for (auto& t : flooders) t.join();
  peak = std::max(peak, resident_kib(app.pid()));
  ASSERT_EQ(app.invoke("is_unlocked")->status, 200);
  // The connections' buffers are given back once the server has seen them close.
  const auto closed_at = Clock::now();
  long after = resident_kib(app.pid());
  while (after - before >= 4 * 1024 && Clock::now() - closed_at < 10s) {
    std::this_thread::sleep_for(50ms);
    after = resident_kib(app.pid());
  }
  std::printf("[ figures  ] header flood: %ld KiB sent; resident %ld KiB before, %ld KiB after\n",
              sent_kib.load(), before, after);
  for (const auto& answer : answers) EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer.substr(0, 80);
  EXPECT_LT(after - before, 4 * 1024);
  EXPECT_TRUE(app.alive());
}

// With the quote service accepting connections and never answering, more fetches at once
// than the quote pool has threads: as many as it has reach the service, the rest wait
// their turn, and every other command is answered at once meanwhile.
TEST(GreedyClients, StalledQuoteFetchesDelayNoOtherCommand) {
  TempDir dir;
  QuoteNamespace ns(dir.path());
  if (!ns.entered()) GTEST_SKIP() << "needs root and ip netns";

  // The quote service's port, inside the namespace: it takes connections and says nothing.
  const int service = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(443);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  setsockopt(service, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(bind(service, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(service, 64), 0);
  std::atomic<bool> done{false};
  std::atomic<int> reached{0};
  std::vector<int> held;
  std::thread acceptor([&] {
    timeval timeout{0, 100'000};
    setsockopt(service, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    while (!done) {
      const int fd = accept(service, nullptr, nullptr);
      if (fd >= 0) {
        held.push_back(fd);
        ++reached;
      }
    }
  });

  testing::Launch launch;
  launch.wrapper = ns.wrapper();
  ServeProcess app(dir.file("data"), launch);
  ASSERT_TRUE(app.started()) << app.banner();

  std::atomic<int> finished{0};
  std::vector<std::thread> fetches;
  constexpr int kFetches = static_cast<int>(kQuoteFetchesAtOnce) + 4;
  for (int i = 0; i < kFetches; ++i) {
    fetches.emplace_back([&app, &finished] {
      auto client = app.client();
      client.set_read_timeout(4, 0);
      httplib::Headers headers = {{"Authorization", "Bearer " + app.token()}};
      client.Post("/invoke/fetch_quotes", headers, R"({"codes":["sh600519"]})", "application/json");
      ++finished;
    });
  }
  const int at_once = static_cast<int>(kQuoteFetchesAtOnce);
  const auto begun = Clock::now();
  while (reached.load() < at_once && Clock::now() - begun < 30s) std::this_thread::sleep_for(10ms);
  ASSERT_GE(reached.load(), at_once);
  // Answered while every fetch is still waiting on the service (their clients give up
  // after 4 s, the backend's own fetches only after 20 s).
  EXPECT_EQ(page_request(app), 200);
  EXPECT_EQ(finished.load(), 0);

  for (auto& t : fetches) t.join();
  // Four seconds on, still stalled: the others never reached the service.
  EXPECT_EQ(reached.load(), at_once);
  app.kill_now();
  done = true;
  acceptor.join();
  for (int fd : held) close(fd);
  close(service);
}

}  // namespace
}  // namespace moravik

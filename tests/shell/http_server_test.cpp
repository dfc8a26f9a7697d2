// The browser carrier's HTTP server when its connection table is full: which connection
// gives way to a new one, and that a request already sent outlasts a flood of new
// connections instead of being reset.
#include "shell/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace moravik {
namespace {

using namespace std::chrono_literals;
using Stage = HttpConnectionStage;

TEST(HttpConnectionDrop, AnsweredFirstThenHeadlessThenBodyLongestWaitingFirstNeverAnswering) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  struct Case {
    const char* what;
    std::vector<HttpConnectionView> connections;
    std::optional<std::size_t> dropped;
  };
  const std::vector<Case> cases = {
      {"an empty table", {}, std::nullopt},
      {"all being answered", {{Stage::Answering, t0}, {Stage::Answering, t0 - 5s}}, std::nullopt},
      {"one already answered before older ones without a head",
       {{Stage::AwaitingHead, t0 - 9s}, {Stage::Answered, t0}, {Stage::AwaitingHead, t0 - 8s}},
       1},
      {"the headless one that has waited longest",
       {{Stage::AwaitingHead, t0 - 1s}, {Stage::AwaitingHead, t0 - 3s}, {Stage::AwaitingHead, t0 - 2s}},
       1},
      {"the first listed among equals", {{Stage::AwaitingHead, t0}, {Stage::AwaitingHead, t0}}, 0},
      {"one without a head before an older one sending its body",
       {{Stage::AwaitingBody, t0 - 9s}, {Stage::Answering, t0 - 9s}, {Stage::AwaitingHead, t0}},
       2},
      {"one sending its body when the rest are being answered",
       {{Stage::Answering, t0 - 9s}, {Stage::AwaitingBody, t0}, {Stage::AwaitingBody, t0 - 1s}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(connection_to_drop(c.connections), c.dropped);
  }
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

enum class Fate { Held, Ended, Reset, Answered };

// What the server has done with a connection that sent nothing, waiting up to `limit`
// for it to do anything.
Fate fate_of(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) == 0) return Fate::Held;
  char c = 0;
  const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Fate::Answered;
  if (n == 0) return Fate::Ended;
  return errno == EAGAIN || errno == EWOULDBLOCK ? Fate::Held : Fate::Reset;
}

// The whole answer on a connection the server closes after it.
std::string read_answer(int fd) {
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return n == 0 ? text : text + "<error " + std::to_string(errno) + ">";
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The page's request is sent whole on a fresh connection just before a flood of new
// connections reaches the server; the server takes them all in one go, so without
// reading it first, it would drop the page's connection (the one waiting longest) to
// make room, with its request unread: a reset. Then, while that request is with the
// handler, a second flood: it must give way among the flood.
TEST(HttpServerFlood, ARequestSentWholeOutlastsFloodsOfNewConnections) {
  std::mutex mutex;
  std::condition_variable changed;
  bool handling = false;
  bool release = false;
  HttpLimits limits;
  limits.max_connections = 8;
  limits.workers = 1;
  HttpServer server(
      limits,
      [&](const HttpRequest& request, const HttpReply& reply) {
        std::unique_lock lock(mutex);
        handling = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        HttpResponse response;
        response.content_type = "text/plain";
        response.body = "answered " + std::string(request.path);
        reply.send(std::move(response));
      },
      [](int status, const HttpRequest&) {
        HttpResponse response;
        response.status = status;
        return response;
      });
  const auto port = server.listen_loopback(0);
  ASSERT_TRUE(port.has_value()) << port.error();

  // All of it waits in the listening socket's queue until the server runs.
  const int page = connect_to(*port);
  ASSERT_GE(page, 0);
  const std::string request =
      "POST /invoke/is_unlocked HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}";
  ASSERT_EQ(send(page, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    flood.push_back(connect_to(*port));
    ASSERT_GE(flood.back(), 0);
  }
  std::thread serving([&] { server.run(); });

  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return handling; }))
        << "the page's request was not handled";
  }
  // The table holds the page's connection and the last 7 of the flood; the 33 before them
  // gave way, each ended plainly. The 33rd went when the last came in.
  for (std::size_t i = 0; i < 33; ++i) EXPECT_EQ(fate_of(flood[i], 5s), Fate::Ended) << "connection " << i;
  for (std::size_t i = 33; i < 40; ++i) EXPECT_EQ(fate_of(flood[i], 0ms), Fate::Held) << "connection " << i;

  // A second flood while the page's request is being answered.
  for (int i = 0; i < 40; ++i) {
    flood.push_back(connect_to(*port));
    ASSERT_GE(flood.back(), 0);
  }
  // Of all 80, the last 7 are held, and the page's connection.
  for (std::size_t i = 0; i + 7 < flood.size(); ++i) {
    EXPECT_EQ(fate_of(flood[i], 5s), Fate::Ended) << "connection " << i;
  }
  for (std::size_t i = flood.size() - 7; i < flood.size(); ++i) {
    EXPECT_EQ(fate_of(flood[i], 0ms), Fate::Held) << "connection " << i;
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  const std::string answer = read_answer(page);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nanswered /invoke/is_unlocked")) << answer;

  server.stop();
  serving.join();
  close(page);
  for (int fd : flood) close(fd);
}

}  // namespace
}  // namespace moravik

// A small HTTP/1.1 server for the loopback browser carrier. One thread reads and writes
// every connection without blocking, so a slow or silent client holds no thread; complete
// requests go to a few workers. It parses strictly and within fixed limits, and it wipes
// every request's bytes once the request is answered, because some of them are passwords.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/http_head.h"

namespace moravik {

struct HttpLimits : HttpHeadLimits {
  // From the moment a connection waits for a request until its head is in; then again
  // for the body. A client that dribbles bytes cannot hold a connection longer.
  std::chrono::milliseconds request_deadline{10'000};
  // A client that stops reading its answer is dropped after this long.
  std::chrono::milliseconds write_deadline{10'000};
  // At this many open connections, a new one makes another give way (connection_to_drop).
  std::size_t max_connections = 128;
  std::size_t workers = 4;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Ends the connection after this answer, so that nothing of the request outlives it
  // in a kept-alive connection's buffers.
  bool close_connection = false;
};

// How far a connection has come with its request, as far as choosing one to drop goes.
enum class HttpConnectionStage {
  Answered,      // its answer is sent and the connection is ending
  AwaitingHead,  // no whole request head yet, a kept-alive connection between requests too
  AwaitingBody,  // a whole head, the body still coming
  Answering,     // its request is with a worker, or its answer is being written
};

struct HttpConnectionView {
  HttpConnectionStage stage = HttpConnectionStage::AwaitingHead;
  // Since it began to wait for its present request (or for its answer to be read).
  std::chrono::steady_clock::time_point waiting_since;
};

// The connection to close when the table is full and one more arrives, by its index:
// first one already answered, then one that has not sent a whole request head, then one
// still sending its body, each time the one that has waited longest (the first listed
// among equals). Never one whose request is being answered: none when all are.
std::optional<std::size_t> connection_to_drop(std::span<const HttpConnectionView> connections);

class HttpServerCore;

// Answers one request; call `send` exactly once, from any thread. The request's text
// stays valid until then and is wiped right after.
class HttpReply {
 public:
  HttpReply(std::shared_ptr<HttpServerCore> core, std::uint64_t connection) noexcept
      : core_(std::move(core)), connection_(connection) {}
  void send(HttpResponse response) const;

 private:
  std::shared_ptr<HttpServerCore> core_;
  std::uint64_t connection_;
};

using HttpHandler = std::function<void(const HttpRequest&, const HttpReply&)>;
// The answer to a request the server refuses itself (400, 408, 411, 413, 414, 431).
// `head` holds as much of the request as was read before the refusal.
using HttpRefusal = std::function<HttpResponse(int status, const HttpRequest& head)>;

class HttpServer {
 public:
  HttpServer(HttpLimits limits, HttpHandler handler, HttpRefusal refusal);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:port (0: any free port). Gives the port.
  std::expected<int, std::string> listen_loopback(int port);
  // Serves until stop(); then lets the workers finish the requests they hold.
  void run();
  // Safe from a signal handler and from any thread.
  void stop() noexcept;

 private:
  std::shared_ptr<HttpServerCore> core_;
};

}  // namespace moravik

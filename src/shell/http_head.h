// The head of an HTTP/1.1 request (request line and header lines), read strictly and within
// fixed limits. Apart from the server's event loop so that its tests and a fuzzer reach it
// without sockets; it needs nothing beyond the standard library.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace moravik {

struct HttpRequest {
  std::string_view method;
  std::string_view target;  // as sent, query included, not decoded
  std::string_view path;    // the target up to '?', not decoded
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  std::string_view body;

  // The value of a header (names compare without case), empty when absent. Host,
  // Origin, Authorization, Content-Type, Content-Length and Transfer-Encoding occur at
  // most once: the parser refuses a request that repeats one.
  std::string_view header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct HttpHeadLimits {
  // The request line and all header lines of one request, with their line ends.
  std::size_t max_head_bytes = std::size_t{64} * 1024;
  std::size_t max_header_count = 100;
  std::size_t max_line_bytes = std::size_t{8} * 1024;
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // When set, the body limit of each request instead, decided from its head.
  std::function<std::size_t(const HttpRequest&)> body_limit;
};

// What the head says about the rest of the exchange.
struct HttpFraming {
  std::size_t content_length = 0;
  bool keep_alive = true;
  bool expects_continue = false;
  bool head_only = false;
};

// Reads a complete head, which ends with an empty line ("\r\n\r\n"). Returns 0, or the
// status that refuses it (400, 411, 413, 414, 431). The request's views point into `head`;
// after a refusal it holds what was read before it.
int parse_request_head(std::string_view head, const HttpHeadLimits& limits, HttpRequest& request,
                       HttpFraming& framing);

}  // namespace moravik

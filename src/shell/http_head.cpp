/*
 * Turns the text of one request head into views of its method, target, path and headers, and works
 * out how long the body is and whether the connection may go on. parse_request_head goes through
 * the request line, then the header lines, then the headers that frame the body, and returns at
 * the first thing it refuses. Nothing is copied or decoded, so the results last only as long as
 * the caller's text.
 */
#include "shell/http_head.h"

#include <algorithm>

#include "base/ascii.h"

namespace moravik {
namespace {

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Headers whose second copy would let two readers of one request disagree on where it
// goes, who sent it or how long it is.
constexpr std::string_view kSingletonHeaders[] = {"Host",         "Origin",         "Authorization",
                                                  "Content-Type", "Content-Length", "Transfer-Encoding"};

}  // namespace

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const auto& header) { return ascii_iequals(header.first, name); });
}

// Gives the first match. An absent header and one with an empty value look the same here, which is
// why the parser asks has_header before it reads Content-Length.
std::string_view HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return {};
}

int parse_request_head(std::string_view head, const HttpHeadLimits& limits, HttpRequest& request,
                       HttpFraming& framing) {
  request = HttpRequest{};
  framing = HttpFraming{};
  if (head.size() > limits.max_head_bytes) return 431;
  // Past the last line end the reading below would run off the text.
  if (!head.ends_with("\r\n\r\n")) return 400;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  if (line.size() > limits.max_line_bytes) return 414;
  const std::size_t first_space = line.find(' ');
  if (first_space == std::string_view::npos) return 400;
  // The version is all that follows the second space, so a further space makes it match neither
  // version: "GET /a b HTTP/1.1" gives target "/a" and version "b HTTP/1.1", which is answered
  // 400.
  const std::size_t second_space = line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return 400;
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = line.substr(second_space + 1);
  if (!is_token(request.method)) return 400;
  if (request.target.empty() || request.target.front() != '/') return 400;
  for (char c : request.target) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control character; as
    // unsigned it passes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return 400;
  }
  request.path = request.target.substr(0, request.target.find('?'));
  if (version == "HTTP/1.1") {
    framing.keep_alive = true;
  } else if (version == "HTTP/1.0") {
    framing.keep_alive = false;
  } else {
    return 400;
  }

  std::size_t at = line_end + 2;
  for (;;) {
    const std::size_t end = head.find("\r\n", at);
    // The empty line that ends the head. The check for "\r\n\r\n" above ensures that find reaches
    // it, so end is never npos.
    if (end == at) break;
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    if (request.headers.size() >= limits.max_header_count) return 431;
    if (field.size() > limits.max_line_bytes) return 431;
    // A space before the colon, or a line folded onto the previous one, leaves a name
    // that is no token.
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return 400;
    const std::string_view name = field.substr(0, colon);
    if (!is_token(name)) return 400;
    const std::string_view value = trim(field.substr(colon + 1));
    for (char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte == 0x7F) return 400;
    }
    // Checked before the header is added, so the first copy passes and the second is refused.
    for (std::string_view singleton : kSingletonHeaders) {
      if (ascii_iequals(name, singleton) && request.has_header(singleton)) return 400;
    }
    request.headers.emplace_back(name, value);
  }

  // A body is measured by Content-Length alone; a transfer coding, chunked included, is refused.
  if (request.has_header("Transfer-Encoding")) return 411;
  if (request.has_header("Content-Length")) {
    const std::string_view length = request.header("Content-Length");
    // Eighteen digits stay below 2^63, so the sum below cannot overflow a 64-bit size. Leading
    // zeros count towards the eighteen.
    if (length.empty() || length.size() > 18) return length.size() > 18 ? 413 : 400;
    std::size_t value = 0;
    for (char c : length) {
      if (c < '0' || c > '9') return 400;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    // body_limit sees the method, path and headers; the body is still empty here.
    if (value > (limits.body_limit ? limits.body_limit(request) : limits.max_body_bytes)) return 413;
    framing.content_length = value;
  }
  std::string_view connection = request.header("Connection");
  while (!connection.empty()) {
    const std::size_t comma = connection.find(',');
    // "keep-alive, Close" ends the connection after the answer. Nothing here turns keep_alive on,
    // so an HTTP/1.0 request closes whatever it lists.
    if (ascii_iequals(trim(connection.substr(0, comma)), "close")) framing.keep_alive = false;
    connection = comma == std::string_view::npos ? std::string_view() : connection.substr(comma + 1);
  }
  framing.expects_continue = ascii_iequals(request.header("Expect"), "100-continue");
  framing.head_only = request.method == "HEAD";
  return 0;
}

}  // namespace moravik

// The browser carrier's request-head parser on its own: what it takes apart, and which
// status refuses which head.
#include "shell/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace moravik {
namespace {

// A return of 0 means the head was accepted; the parts are then in request, and what the
// connection needs to know is in framing. Header names are compared without regard to case, both
// in lookups and when the parser looks for Content-Length itself.
TEST(HttpHead, TakesAWellFormedHeadApart) {
  const std::string head =
      "POST /invoke?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\ncontent-length: 12\r\n"
      "X-Folded:  \t a b \t\r\nConnection: keep-alive, Close\r\nExpect: 100-Continue\r\n\r\n";
  HttpRequest request;
  HttpFraming framing;
  ASSERT_EQ(parse_request_head(head, HttpHeadLimits{}, request, framing), 0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/invoke?x=1");
  // The path is the target up to the question mark; the target keeps the query.
  EXPECT_EQ(request.path, "/invoke");
  EXPECT_EQ(request.headers.size(), 5u);
  EXPECT_EQ(request.header("HOST"), "127.0.0.1:8080");
  // Spaces and tabs around the value are removed, the one inside it stays.
  EXPECT_EQ(request.header("X-Folded"), "a b");
  EXPECT_TRUE(request.has_header("Content-Length"));
  EXPECT_FALSE(request.has_header("Origin"));
  // A missing header reads as empty text, so has_header is needed to tell it from one sent with an
  // empty value.
  EXPECT_EQ(request.header("Origin"), "");
  EXPECT_EQ(framing.content_length, 12u);
  // Connection is read as a list: Close is its second item and in another case, yet it wins over
  // keep-alive.
  EXPECT_FALSE(framing.keep_alive);
  EXPECT_TRUE(framing.expects_continue);
  EXPECT_FALSE(framing.head_only);
  // The parser only records the announced 12 bytes; it does not wait for them or read them.
  EXPECT_TRUE(request.body.empty());
}

// HTTP/1.1 keeps the connection open unless told to close, HTTP/1.0 does not. The word must match
// whole: "closed" is not close, and upgrade leaves the default alone. Without Content-Length the
// body length is 0.
TEST(HttpHead, FramingFollowsVersionMethodAndHeaders) {
  struct Case {
    const char* head;
    bool keep_alive;
    bool head_only;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true, false},
      {"GET / HTTP/1.0\r\n\r\n", false, false},
      {"HEAD /index.html HTTP/1.1\r\nConnection: upgrade\r\n\r\n", true, true},
      {"GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    HttpRequest request;
    HttpFraming framing;
    ASSERT_EQ(parse_request_head(c.head, HttpHeadLimits{}, request, framing), 0);
    EXPECT_EQ(framing.keep_alive, c.keep_alive);
    EXPECT_EQ(framing.head_only, c.head_only);
    EXPECT_EQ(framing.content_length, 0u);
  }
}

// The status tells the faults apart: 400 for bad syntax, 411 for a chunked body, 413 for a body
// too long, 414 for a long request line and 431 for too many or too long header lines. A length of
// 19 digits gets 413 although its value is 1, so the number of digits counts, not just the value.
TEST(HttpHead, RefusesWithTheStatusThatNamesTheFault) {
  HttpHeadLimits limits;
  // Small limits let short rows reach them. A row meant to test one limit should stay below the
  // others that are checked with a different status.
  limits.max_head_bytes = 200;
  limits.max_header_count = 3;
  limits.max_line_bytes = 60;
  limits.max_body_bytes = 100;
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  const std::string long_value(70, 'a');
  const Case cases[] = {
      {"no empty line at the end", "GET / HTTP/1.1\r\nHost: a\r\n", 400},
      {"not even a line end", "GET / HTTP/1.1", 400},
      {"request line without a version", "GET /\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", 400},
      {"lowercase version", "GET / http/1.1\r\n\r\n", 400},
      {"method that is no token", "G(T / HTTP/1.1\r\n\r\n", 400},
      {"empty method", " / HTTP/1.1\r\n\r\n", 400},
      {"target not from the root", "GET index.html HTTP/1.1\r\n\r\n", 400},
      {"absolute target", "GET http://a/ HTTP/1.1\r\n\r\n", 400},
      {"control byte in the target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"two spaces in the request line", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"header without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"folded header line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"control byte in a value", "GET / HTTP/1.1\r\nA: b\x7F\r\n\r\n", 400},
      {"bare line feed in a value", "GET / HTTP/1.1\r\nA: b\nc\r\n\r\n", 400},
      {"repeated Host, in another case", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", 400},
      {"repeated Content-Length, same value",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", 400},
      {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
      {"length of 19 digits", "POST / HTTP/1.1\r\nContent-Length: 0000000000000000001\r\n\r\n", 413},
      {"request line over the line limit", "GET /" + long_value + " HTTP/1.1\r\n\r\n", 414},
      {"header line over the line limit", "GET / HTTP/1.1\r\nA: " + long_value + "\r\n\r\n", 431},
      {"too many header lines", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
      {"head over the head limit",
       "GET / HTTP/1.1\r\nA: " + std::string(50, 'a') + "\r\nB: " + std::string(50, 'b') +
           "\r\nC: " + std::string(50, 'c') + "\r\nD: " + std::string(50, 'd') + "\r\n\r\n",
       431},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    HttpFraming framing;
    EXPECT_EQ(parse_request_head(c.head, limits, request, framing), c.status) << c.what;
  }
}

// The function in body_limit takes precedence over max_body_bytes: /big accepts 1000 bytes
// although the fixed limit is 10. It reads request.path, so the request line must be parsed before
// it is called. Its limit is inclusive, and 11 bytes against 10 give 413.
TEST(HttpHead, TheBodyLimitMayDependOnTheHead) {
  HttpHeadLimits limits;
  limits.max_body_bytes = 10;
  limits.body_limit = [](const HttpRequest& request) -> std::size_t {
    return request.path == "/big" ? 1000 : 10;
  };
  // Both calls fill the same objects, so the last check also shows that the second call replaced
  // /big.
  HttpRequest request;
  HttpFraming framing;
  EXPECT_EQ(
      parse_request_head("POST /big HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", limits, request, framing), 0);
  EXPECT_EQ(framing.content_length, 1000u);
  EXPECT_EQ(
      parse_request_head("POST /small HTTP/1.1\r\nContent-Length: 11\r\n\r\n", limits, request, framing),
      413);
  // A refusal keeps what was read, so that the answer can depend on it.
  EXPECT_EQ(request.path, "/small");
}

}  // namespace
}  // namespace moravik

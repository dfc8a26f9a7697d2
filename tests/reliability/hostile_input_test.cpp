// Hostile requests through the browser carrier: every command with missing, null, wrongly
// typed, oversized and deeply nested arguments, bodies that are not JSON, names that are
// no command, and transport tricks. Each gets a clear answer (a JSON string), runs nothing
// it should not, and the process stays up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dispatch.h"
#include "support/serve_process.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using testing::ServeProcess;
using testing::TempDir;

// One request written by hand, for what an HTTP client library will not send.
std::string raw_exchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without this limit a server that never answers would hang the whole run. When the 5 seconds
  // pass, recv returns -1, the read loop ends, and status_of turns an empty response into 0, which
  // fails the caller's status check.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      // send may take only part of a large request, hence the loop over `sent`. MSG_NOSIGNAL
      // matters because writing to a connection the server has closed would otherwise raise
      // SIGPIPE and kill the test program. After a failed send the code still goes on to read,
      // since an early refusal may already be waiting.
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server may refuse before reading everything
      sent += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
      response.append(buffer, static_cast<std::size_t>(n));
      // A keep-alive answer ends with its declared length, not with the connection.
      const auto head_end = response.find("\r\n\r\n");
      // The search is case-sensitive and the hit must lie before the blank line, so that the same
      // words inside a body are not taken for the header. The number starts 16 characters on, and
      // stoul stops at the CR. With the head ending at offset 100 and a length of 5, the answer is
      // complete at 100 + 4 + 5 = 109 bytes. Without a declared length the loop runs until the
      // server closes or the timeout passes.
      const auto length_at = response.find("Content-Length: ");
      if (head_end != std::string::npos && length_at != std::string::npos && length_at < head_end &&
          response.size() >= head_end + 4 + std::stoul(response.substr(length_at + 16))) {
        break;
      }
    }
  }
  close(fd);
  return response;
}

// In "HTTP/1.1 400 Bad Request" the code starts at offset 9, and a size above 12 guarantees that
// its three digits are there. 0 stands for no usable answer: nothing received, or something that
// is not HTTP/1.x.
int status_of(const std::string& response) {
  return response.size() > 12 && response.starts_with("HTTP/1.") ? std::atoi(response.c_str() + 9) : 0;
}

// Without a blank line the result is empty, which does not parse as JSON, so a cut-off answer
// fails the callers' is_string check.
std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// One request and the answer it must get. `prefix` is for answers whose tail is wording the test
// does not want to pin; otherwise the whole body must match.
struct Probe {
  std::string what;
  std::string name;
  std::string body;
  int status;
  std::string answer;  // the whole JSON answer, or its start when `prefix`
  bool prefix = false;
};

// Starts a server process of its own on a fresh data folder for each test, so a password set in
// one test cannot be seen in another. Probes go through `send`, which uses the carrier's client;
// handwritten requests go through raw_exchange with `host()` and `auth()` supplying valid header
// values. Only the count of tried requests is shared between tests, and it is printed when the
// suite ends.
class HostileInput : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test talks to a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(app_.started()) << app_.banner(); }

  // Sends one probe; a refusal must be a JSON string and the process must stay up.
  void send(const Probe& probe) {
    SCOPED_TRACE(probe.what + " → " + probe.name);
    ++tried_;
    auto res = app_.invoke(probe.name, probe.body);
    // Only a probe that expects 413 may go without an answer; for other probes a lost connection
    // is a failure. If the answer does arrive, it is checked like the rest.
    if (!res && probe.status == 413) {
      // The carrier may close the connection before the client has written the whole body.
      EXPECT_TRUE(app_.alive());
      return;
    }
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, probe.status) << res->body.substr(0, 300);
    if (probe.prefix) {
      EXPECT_TRUE(res->body.starts_with(probe.answer)) << res->body.substr(0, 300);
    } else {
      EXPECT_EQ(res->body, probe.answer);
    }
    if (res->status != 200) {
      // With exceptions turned off, text that is not JSON gives a discarded value, for which
      // is_string() is false, so a bad answer is reported as a failed check and not as a thrown
      // exception.
      auto answer = nlohmann::json::parse(res->body, nullptr, false);
      EXPECT_TRUE(answer.is_string()) << res->body.substr(0, 300);
    }
    ASSERT_TRUE(app_.alive());
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(app_.port()); }
  // Ends with its own CRLF, so that it can be joined to other header lines; `host()` is only the
  // value, because some requests need to vary the line around it.
  std::string auth() const { return "Authorization: Bearer " + app_.token() + "\r\n"; }

  // Must stay declared before `app_`: the process is given a path inside this folder, and reverse
  // destruction ends the process object before the folder object goes.
  TempDir dir_;
  ServeProcess app_{dir_.file("data")};
  static inline int tried_ = 0;

 public:
  static void TearDownTestSuite() { std::printf("[ figures  ] %d hostile requests tried\n", tried_); }
};

// The type of value a command expects under its key. It decides which values count as wrong for
// that command.
enum class Kind { String, StringList, Record };
// `key` is the one the command reports as missing when it gets an empty object, so for a command
// with several keys the choice of key matters.
struct KeyedCommand {
  const char* name;
  const char* key;
  Kind kind;
};
constexpr KeyedCommand kKeyed[] = {
    {"setup_master_password", "password", Kind::String},
    {"unlock", "password", Kind::String},
    {"create_stock", "req", Kind::Record},
    {"update_stock", "req", Kind::Record},
    {"delete_stock", "id", Kind::String},
    {"fetch_quotes", "codes", Kind::StringList},
    {"save_settings", "settings", Kind::Record},
    {"rename_group", "from", Kind::String},
    {"reset_vault", "confirm", Kind::String},
    {"create_alert", "code", Kind::String},
    {"update_alert", "id", Kind::String},
    {"delete_alert", "id", Kind::String},
    {"pin_stock", "id", Kind::String},
    {"create_group", "name", Kind::String},
    {"delete_group", "name", Kind::String},
    {"set_group_order", "names", Kind::StringList},
};
// Commands probed only with bodies that are not an object or are too large, since there is no key
// whose value could be wrong.
constexpr const char* kUnkeyed[] = {"check_has_master_password",
                                    "lock",
                                    "is_unlocked",
                                    "get_stocks",
                                    "get_dashboard",
                                    "get_settings",
                                    "export_data",
                                    "wipe_all_data",
                                    "export_csv",
                                    "get_alerts",
                                    "get_groups"};

// Opens the JSON string but does not close it, because the reason follows. Used as it stands, it
// is a prefix; the missing-key probe adds the reason and the closing quote to get a full answer.
std::string args_rejection(const std::string& name, const std::string& key) {
  return "\"invalid args `" + key + "` for command `" + name + "`: ";
}

// The start of the answer to a body that is no JSON object: a command that carries a
// password answers a fixed text that quotes nothing of it.
std::string unreadable_rejection(const std::string& name) {
  // This text includes its closing quote. Even when compared as a prefix it therefore pins the
  // whole message, as `send` also requires the body to be one JSON string.
  if (carries_secret(name)) return "\"参数格式错误\"";
  return "\"invalid args for command `" + name + "`: ";
}

TEST_F(HostileInput, MalformedArgumentsOfEveryCommandAreRejectedBeforeAnythingRuns) {
  // Brackets balance, so this is correct JSON grammar, and a refusal can only come from its depth.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // 10 << 20 is 10,485,760 bytes, ten times the 1 MiB limit. Each of the 27 commands gets a probe
  // with its own copy, so the list built below holds about 270 MiB before the first request goes
  // out.
  const std::string huge(10 << 20, 'x');
  std::vector<Probe> probes;
  for (const auto& c : kKeyed) {
    const std::string name = c.name;
    const std::string key = c.key;
    probes.push_back({"missing key", name, "{}", 400,
                      args_rejection(name, key) + "command " + name + " missing required key " + key + "\""});
    // These five are wrong for every kind. The lines below add what is wrong only for some: text
    // is valid for a String, and an empty list is valid for a StringList, so those pairs are left
    // out. A String key ends up with 7 values, a StringList with 10 and a Record with 11.
    std::vector<std::string> wrong = {"null", "5", "-1.5", "true", "1e999999"};
    if (c.kind != Kind::String) wrong.push_back("\"text\"");
    if (c.kind != Kind::StringList) wrong.insert(wrong.end(), {"[]", "{}"});
    // `{}` is added back here because the line above skips lists. The other three are arrays whose
    // elements are not all strings, so checking only for an array would let them through.
    if (c.kind == Kind::StringList) wrong.insert(wrong.end(), {"[1]", "[\"a\",null]", "{}", "[[\"a\"]]"});
    if (c.kind == Kind::Record)
      wrong.insert(wrong.end(), {"{\"code\":5}", "[\"a\"]", "{\"code\":\"a\",\"name\":{}}"});
    for (const auto& value : wrong) {
      const std::string body = "{\"" + key + "\":" + value + "}";
      if (value == "1e999999") {
        // A number too large for a double is no JSON the reader accepts at all.
        probes.push_back({"number out of range", name, body, 400, unreadable_rejection(name), true});
      } else {
        probes.push_back({"wrong type " + value, name, body, 400, args_rejection(name, key), true});
      }
    }
    // Expects the answer for an unreadable body, not the one that names the key: the reader gives
    // up on the depth before any key is looked up.
    probes.push_back({"deeply nested value", name, "{\"" + key + "\":" + deep + "}", 400,
                      unreadable_rejection(name), true});
    probes.push_back(
        {"10 MB value", name, "{\"" + key + "\":\"" + huge + "\"}", 413, "\"拒绝: 请求体超过 1 MiB\""});
  }
  for (const std::string name : kUnkeyed) {
    // The first four are valid JSON of another type, the rest do not parse. Both groups must get
    // the same opening, so a command that takes no arguments still may not ignore what it was
    // sent.
    for (const std::string body : {"[]", "null", "5", "\"{}\"", "", "{", "{}{}", "{\"a\":1,}"}) {
      probes.push_back({"arguments not an object: " + body, name, body, 400,
                        "\"invalid args for command `" + name + "`: ", true});
    }
    probes.push_back(
        {"deeply nested arguments", name, deep, 400, "\"invalid args for command `" + name + "`: ", true});
    probes.push_back({"10 MB body", name, "{\"a\":\"" + huge + "\"}", 413, "\"拒绝: 请求体超过 1 MiB\""});
  }
  for (const std::string& body :
       {std::string("{\"password\": 'x'}"), std::string("{\"password\":\"\xff\"}"),
        std::string("{\"password\":\"\\ud800\"}"), std::string("{\"password\":\"a\0b\"}", 17),
        std::string("{\"password\":\"x\"} trailing"), std::string("{\"password\"}")}) {
    probes.push_back({"not JSON", "unlock", body, 400, "\"参数格式错误\""});
  }
  for (const auto& p : probes) send(p);

  // Nothing of the above ran: no password was set, nothing was unlocked.
  EXPECT_EQ(app_.invoke("check_has_master_password")->body, "false");
  EXPECT_EQ(app_.invoke("is_unlocked")->body, "false");
  // Compared as text, key order included. A save_settings probe that had got through would show up
  // here as a changed value.
  EXPECT_EQ(app_.invoke("get_settings")->body,
            R"({"auto_lock_minutes":5,"refresh_interval":30,"rise_color":"red","watchlist_columns":""})");
}

TEST_F(HostileInput, NamesThatAreNoCommandAreRejected) {
  const std::string long_name(20000, 'a');
  // Names must match exactly, and the refusal echoes them. An encoded slash is treated like a real
  // one, so both give 404 as a deeper path. An encoded NUL stays part of the name; if it ended the
  // name, the request would run the real command `lock`.
  const std::vector<Probe> probes = {
      {"case differs", "Lock", "{}", 400, "\"Command Lock not found\""},
      {"prefix of a name", "get_stock", "{}", 400, "\"Command get_stock not found\""},
      {"longer than a name", "locks", "{}", 400, "\"Command locks not found\""},
      {"empty name", "", "{}", 400, "\"Command  not found\""},
      {"Chinese name", "解锁", "{}", 400, "\"Command 解锁 not found\""},
      {"dot segments", "..", "{}", 400, "\"Command .. not found\""},
      {"deeper path", "lock/now", "{}", 404, "\"拒绝: HTTP 404\""},
      {"encoded slash", "lock%2Fnow", "{}", 404, "\"拒绝: HTTP 404\""},
      {"encoded NUL", "lock%00", "{}", 400, "\"Command lock\\u0000 not found\""},
  };
  for (const auto& p : probes) send(p);
  // Counted by hand because this request does not go through `send`: its exact status is left
  // open, and any refusal with a JSON string will do.
  ++tried_;
  auto res = app_.invoke(long_name);
  ASSERT_TRUE(res);
  EXPECT_GE(res->status, 400);
  EXPECT_TRUE(nlohmann::json::parse(res->body, nullptr, false).is_string()) << res->body.substr(0, 100);
  EXPECT_TRUE(app_.alive());
}

// What a client library would not send: absent Host, chunked bodies past the limit, a
// length that lies, other methods, and cross-site preflights. None may set a password.
TEST_F(HostileInput, TransportTricksRunNothing) {
  // 17 bytes long, which is 11 in hexadecimal: the chunk size in the small chunked request below
  // has to change along with this text.
  const std::string body = R"({"password":"pw"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  // Announces a chunk of hexadecimal 200000, 2 MiB, but supplies only 64 KiB. A server that waited
  // for the rest would run into raw_exchange's timeout and give status 0.
  const std::string chunked_start = "200000\r\n" + std::string(0x10000, ' ');
  // A `status` of 0 means that neither status nor body is checked, which is used for the preflight
  // alone.
  struct Raw {
    const char* what;
    std::string request;
    int status;
  };
  // Each POST is meant to fail for one reason, so the other parts are valid; the Host and Origin
  // cases, for instance, carry the right token. The expected codes tell the checks apart: 403 for
  // Host, Origin or media type, 401 for the form of the token, 411 for chunked bodies, 413 for the
  // declared length. That length is 100 MiB while 17 bytes are sent, so the refusal has to come
  // from the head alone.
  const std::vector<Raw> raws = {
      {"HTTP/1.0 without Host",
       "POST /invoke/setup_master_password HTTP/1.0\r\n" + auth() + json + length + "\r\n" + body, 403},
      {"empty Host",
       "POST /invoke/setup_master_password HTTP/1.1\r\nHost: \r\n" + auth() + json + length + "\r\n" + body,
       403},
      {"Host with trailing dot",
       "POST /invoke/setup_master_password HTTP/1.1\r\nHost: 127.0.0.1.:" + std::to_string(app_.port()) +
           "\r\n" + auth() + json + length + "\r\n" + body,
       403},
      {"Origin null",
       "POST /invoke/setup_master_password HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: null\r\n" + auth() +
           json + length + "\r\n" + body,
       403},
      {"lower-case scheme",
       "POST /invoke/setup_master_password HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: bearer " +
           app_.token() + "\r\n" + json + length + "\r\n" + body,
       401},
      {"token twice",
       "POST /invoke/setup_master_password HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
           app_.token() + ", Bearer " + app_.token() + "\r\n" + json + length + "\r\n" + body,
       401},
      {"JSON-like media type",
       "POST /invoke/setup_master_password HTTP/1.1\r\nHost: " + host() + "\r\n" + auth() +
           "Content-Type: application/json-patch+json\r\n" + length + "\r\n" + body,
       403},
      // A chunked body has no length to check in advance: it is refused before it is read,
      // so the answer comes while the client is still sending (64 KiB of a longer body here).
      {"chunked body",
       "POST /invoke/setup_master_password HTTP/1.1\r\nHost: " + host() + "\r\n" + auth() + json +
           "Transfer-Encoding: chunked\r\n\r\n" + chunked_start,
       411},
      {"small chunked body",
       "POST /invoke/setup_master_password HTTP/1.1\r\nHost: " + host() + "\r\n" + auth() + json +
           "Transfer-Encoding: chunked\r\n\r\n11\r\n" + body + "\r\n0\r\n\r\n",
       411},
      {"declared length past the limit",
       "POST /invoke/setup_master_password HTTP/1.1\r\nHost: " + host() + "\r\n" + auth() + json +
           "Content-Length: 104857600\r\n\r\n" + body,
       413},
      {"PUT",
       "PUT /invoke/setup_master_password HTTP/1.1\r\nHost: " + host() + "\r\n" + auth() + json + length +
           "\r\n" + body,
       404},
      {"cross-site preflight",
       "OPTIONS /invoke/setup_master_password HTTP/1.1\r\nHost: " + host() +
           "\r\nOrigin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n\r\n",
       0},
  };
  for (const auto& raw : raws) {
    SCOPED_TRACE(raw.what);
    ++tried_;
    const std::string response = raw_exchange(app_.port(), raw.request);
    if (raw.status != 0) {
      EXPECT_EQ(status_of(response), raw.status) << response.substr(0, 300);
      EXPECT_TRUE(nlohmann::json::parse(body_of(response), nullptr, false).is_string())
          << response.substr(0, 300);
    }
    // Checked for each request, and the main check for the preflight: without such a header a
    // browser does not go on to send the cross-site POST.
    EXPECT_EQ(response.find("Access-Control-Allow-"), std::string::npos) << response.substr(0, 300);
    ASSERT_TRUE(app_.alive());
  }
  // A GET of a command's path is a page request and runs nothing.
  ++tried_;
  EXPECT_EQ(app_.client().Get("/invoke/setup_master_password")->status, 200);
  // One check covers all the requests above, since any of them that ran would have set a password.
  EXPECT_EQ(app_.invoke("check_has_master_password")->body, "false");
}

// Heads that two readers could read two ways, and heads past the size limits: refused
// before anything runs. Heads just inside the limits are answered.
TEST_F(HostileInput, AmbiguousOrOversizedHeadsAreRefused) {
  // Numbered names keep the padding lines distinct, so they are refused for count or size and not
  // as repeated headers. With size 8000 and a one-digit number, a line takes 9 + 8000 + 2 = 8011
  // bytes.
  const auto pads = [](int count, std::size_t size) {
    std::string lines;
    for (int i = 0; i < count; ++i)
      lines += "X-Pad-" + std::to_string(i) + ": " + std::string(size, 'p') + "\r\n";
    return lines;
  };
  // This local holds a complete header line and hides the fixture's method of the same name, which
  // is why the method is called through `this->` here.
  const std::string host = "Host: " + this->host() + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string body = R"({"password":"pw"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string usual = host + auth() + json + length;
  struct Head {
    const char* what;
    std::string fields;  // every header line, each with its CRLF
    int status;
  };
  // Repeats are refused even when both values agree. The odd lengths are ones a lenient reader
  // such as strtoul would take a number from. For the limits, `usual` has 4 lines, so 97 more make
  // 101; nine lines of 8011 bytes are 72,099, past 65,536, while each stays under 8,192, so only
  // the total is exceeded.
  const std::vector<Head> refused = {
      {"Host twice", host + usual, 400},
      {"Host twice, the second foreign", usual + "Host: evil.example\r\n", 400},
      {"Origin twice", usual + "Origin: http://" + this->host() + "\r\nOrigin: http://evil.example\r\n", 400},
      {"Authorization twice", usual + auth(), 400},
      {"Content-Length twice", usual + length, 400},
      {"Content-Type twice", usual + json, 400},
      {"Content-Length 17x", host + auth() + json + "Content-Length: 17x\r\n", 400},
      {"Content-Length +17", host + auth() + json + "Content-Length: +17\r\n", 400},
      {"Content-Length -17", host + auth() + json + "Content-Length: -17\r\n", 400},
      {"Content-Length 1 7", host + auth() + json + "Content-Length: 1 7\r\n", 400},
      {"Content-Length empty", host + auth() + json + "Content-Length:\r\n", 400},
      {"space before the colon of Transfer-Encoding", usual + "Transfer-Encoding : chunked\r\n", 400},
      {"space before the colon of Host", "Host : " + this->host() + "\r\n" + auth() + json + length, 400},
      {"line folded onto the previous one", usual + "X-Note: a\r\n b\r\n", 400},
      {"NUL in a value", usual + std::string("X-Note: a\0b\r\n", 13), 400},
      {"101 header lines", usual + pads(97, 10), 431},
      {"head over 64 KiB", usual + pads(9, 8000), 431},
      {"one header line over 8 KiB", usual + pads(1, 9000), 431},
  };
  for (const auto& head : refused) {
    SCOPED_TRACE(head.what);
    ++tried_;
    const std::string response = raw_exchange(
        app_.port(), "POST /invoke/setup_master_password HTTP/1.1\r\n" + head.fields + "\r\n" + body);
    EXPECT_EQ(status_of(response), head.status) << response.substr(0, 300);
    EXPECT_TRUE(nlohmann::json::parse(body_of(response), nullptr, false).is_string())
        << response.substr(0, 300);
    ASSERT_TRUE(app_.alive());
  }
  EXPECT_EQ(app_.invoke("check_has_master_password")->body, "false");

  const std::string empty_length = "Content-Length: 2\r\n";
  // Connection: close is added to each request below and counts too: 4 + 95 + 1 = 100 lines. Eight
  // padding lines take 64,088 bytes, which leaves 1,448 for the other headers and the request line
  // before 64 KiB is reached.
  const std::vector<Head> accepted = {
      {"100 header lines", host + auth() + json + empty_length + pads(95, 10), 200},
      {"head of 63 KiB", host + auth() + json + empty_length + pads(8, 8000), 200},
      {"length with spaces around it", host + auth() + json + "Content-Length:  2 \r\n", 200},
  };
  for (const auto& head : accepted) {
    SCOPED_TRACE(head.what);
    ++tried_;
    // is_unlocked changes nothing and has a known answer here, as no password has been set, so the
    // body check proves that the command really ran.
    const std::string response = raw_exchange(
        app_.port(), "POST /invoke/is_unlocked HTTP/1.1\r\n" + head.fields + "Connection: close\r\n\r\n{}");
    EXPECT_EQ(status_of(response), head.status) << response.substr(0, 300);
    EXPECT_EQ(body_of(response), "false");
  }
}

// Well-formed but extreme values go in and come back unchanged, or are refused whole.
TEST_F(HostileInput, ExtremeValuesRoundTripOrAreRefusedWhole) {
  // No unlock call follows, so setting the password has to be enough for the commands below to
  // work.
  ASSERT_EQ(app_.invoke("setup_master_password", R"({"password":""})")->status, 200);
  // The limit is 1,048,576 bytes, so a million leaves 48,576 for the JSON around the name.
  const std::string big_name(1000 * 1000, 'n');
  // The length 5 is needed because a plain literal would end at the NUL. The second part adds
  // characters that JSON escapes, or may escape, and an emoji that takes four bytes in UTF-8.
  const std::string odd_name = std::string("a\0b\x01\x7f", 5) + "\"\\/\u2028😀";
  struct Value {
    const char* what;
    nlohmann::json req;
    bool stored;
  };
  // Quantities are held to signed 32 bits: 2147483647 and -2147483648 are the last values
  // accepted, and 2147483648 is one too many. The price is the largest finite double.
  const std::vector<Value> values = {
      {"name just under the body limit", {{"code", "sh600001"}, {"name", big_name}}, true},
      {"control characters, NUL and emoji",
       {{"code", "sh600007"}, {"name", odd_name}, {"notes", odd_name}},
       true},
      {"largest finite price and quantity",
       {{"code", "sh600002"},
        {"name", "n"},
        {"cost_price", 1.7976931348623157e308},
        {"quantity", 2147483647}},
       true},
      {"smallest quantity and negative zero",
       {{"code", "sh600003"}, {"name", "n"}, {"cost_price", -0.0}, {"quantity", -2147483648LL}},
       true},
      {"quantity past 32 bits", {{"code", "sh600004"}, {"name", "n"}, {"quantity", 2147483648LL}}, false},
      {"fractional quantity", {{"code", "sh600005"}, {"name", "n"}, {"quantity", 1.5}}, false},
      {"price as text", {{"code", "sh600006"}, {"name", "n"}, {"cost_price", "1"}}, false},
      {"code missing", {{"name", "n"}}, false},
  };
  std::size_t stored = 0;
  for (const auto& v : values) {
    SCOPED_TRACE(v.what);
    ++tried_;
    auto res = app_.invoke("create_stock", nlohmann::json{{"req", v.req}}.dump());
    ASSERT_TRUE(res);
    if (!v.stored) {
      EXPECT_EQ(res->status, 400);
      EXPECT_TRUE(res->body.starts_with("\"invalid args `req` for command `create_stock`: ")) << res->body;
      continue;
    }
    ASSERT_EQ(res->status, 200) << res->body.substr(0, 300);
    ++stored;
    auto created = nlohmann::json::parse(res->body);
    // Only the fields that were sent are compared, as the answer may hold more. A field missing
    // from the answer reads as null and so fails the comparison.
    for (const auto& [key, value] : v.req.items()) EXPECT_EQ(created[key], value) << key;
  }
  auto list = nlohmann::json::parse(app_.invoke("get_stocks")->body);
  // Four of the eight values are stored; a higher count would mean that a refused request had
  // still left a record.
  EXPECT_EQ(list.size(), stored);
  auto exported = app_.invoke("export_data");
  ASSERT_EQ(exported->status, 200);
  // Parsed twice because the answer is a JSON string whose content is itself a JSON document.
  auto document = nlohmann::json::parse(nlohmann::json::parse(exported->body).get<std::string>());
  EXPECT_EQ(document["stocks"].size(), stored);
  // The largest price times its quantity is beyond what a double can hold, so a total that
  // multiplies them becomes infinite; the dashboard must still answer.
  EXPECT_EQ(app_.invoke("get_dashboard")->status, 200);
}

}  // namespace
}  // namespace moravik

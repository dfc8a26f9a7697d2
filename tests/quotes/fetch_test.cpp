// fetch_quotes_from against real servers on the loopback interface: plain HTTP, TLS with a
// certificate made for the test, a port nobody listens on and a server that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

#include "quotes/quotes.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRequestFailed = "网络错误: 请求失败: ";
constexpr const char* kReadFailed = "网络错误: 读取失败: ";
constexpr const char* kServiceContentType = "application/javascript; charset=GB18030";

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(MORAVIK_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SeenRequest {
  std::string path;    // decoded by the server library
  std::string target;  // as it came over the wire
  httplib::Headers headers;
  std::chrono::steady_clock::time_point at;
};

// Runs an httplib server on 127.0.0.1 on its own thread and records what reached it.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackServer() {
    server_->stop();
    thread_.join();
  }

  // Every request is recorded, then answered by `respond`.
  template <typename Respond>
  void answer(Respond respond) {
    server_->Get(".*", [this, respond](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({request.path, request.target, request.headers, std::chrono::steady_clock::now()});
      }
      if constexpr (std::is_invocable_v<Respond, const httplib::Request&, httplib::Response&>) {
        respond(request, response);
      } else {
        respond(response);
      }
    });
  }

  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  QuoteSource source(const std::string& scheme = "http") const {
    QuoteSource source;
    source.base_url = scheme + "://127.0.0.1:" + std::to_string(port_);
    return source;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

void answer_with_fixture(LoopbackServer& server) {
  server.answer([body = read_fixture("quotes_ashare_gb18030.txt")](httplib::Response& response) {
    response.set_content(body, kServiceContentType);
  });
}

std::vector<std::string> names(const std::vector<StockQuote>& quotes) {
  std::vector<std::string> result;
  for (const auto& q : quotes) result.push_back(q.name);
  return result;
}

std::string error_of(const Result<std::vector<StockQuote>>& result) {
  return result ? "(success with " + std::to_string(result->size()) + " quotes)" : result.error().message();
}

// A listening socket that never accepts: connections complete in the kernel's backlog and
// then hear nothing. With `listening` false the port is closed again, so connecting is refused.
class SilentPort {
 public:
  explicit SilentPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (fd_ < 0 || ::bind(fd_, generic, length) != 0 || ::getsockname(fd_, generic, &length) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
    if (listening) {
      ::listen(fd_, 8);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(FetchQuotes, OneGetWithTheCodesInThePathAndTheReferer) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  answer_with_fixture(server);

  const auto result = fetch_quotes_from({"sh600519", "sz000001"}, server.source());
  ASSERT_TRUE(result) << error_of(result);
  // The answer is parsed as sent, whatever was asked; its Chinese names are GB18030.
  ASSERT_EQ(result->size(), 11u);
  EXPECT_EQ(names(*result)[0], "贵州茅台");
  EXPECT_EQ(names(*result)[5], "万科Ａ");

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/list=sh600519,sz000001");
  std::set<std::string> header_names;
  // httplib files the connection's addresses among the headers; curl sent none of those.
  const std::set<std::string> kServerNotes = {"LOCAL_ADDR", "LOCAL_PORT", "REMOTE_ADDR", "REMOTE_PORT"};
  for (const auto& [name, value] : seen[0].headers) {
    if (!kServerNotes.contains(name)) header_names.insert(name);
  }
  EXPECT_EQ(header_names, (std::set<std::string>{"Accept", "Host", "Referer"}));
  EXPECT_EQ(seen[0].headers.find("Referer")->second, std::string(kQuoteReferrer));
}

// A code is the user's text: whatever it holds, it reaches the service as one code of
// the list, and the request goes to the list path and nowhere else.
TEST(FetchQuotes, CodesAreEscapedIntoThePath) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer([](httplib::Response& response) { response.set_content("", kServiceContentType); });
  const struct {
    std::vector<std::string> codes;
    std::string target;
  } cases[] = {
      {{"sh600519", "sz_000001.X-"}, "/list=sh600519,sz_000001.X-"},
      {{"../../admin"}, "/list=..%2F..%2Fadmin"},
      {{"sh1#frag", "sz2"}, "/list=sh1%23frag,sz2"},
      {{"a?b=c&d", "e;f"}, "/list=a%3Fb%3Dc%26d,e%3Bf"},
      {{"one,two"}, "/list=one%2Ctwo"},
      {{"%41", "a b", "+"}, "/list=%2541,a%20b,%2B"},
      {{"沪", std::string("\x01\x7f\xff", 3)}, "/list=%E6%B2%AA,%01%7F%FF"},
      {{"", "sh1"}, "/list=,sh1"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fetch_quotes_from(c.codes, server.source())) << c.target;
  }
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].target, cases[i].target);
}

// The stand-in answers a line for each code asked, the code as its name; the request
// for the first codes answers last, so that merging by arrival would show.
std::string lines_for(const std::string& path) {
  std::string body;
  std::size_t start = std::string("/list=").size();
  while (start < path.size()) {
    std::size_t end = path.find(',', start);
    if (end == std::string::npos) end = path.size();
    const std::string code = path.substr(start, end - start);
    body += "var hq_str_" + code + "=\"" + code + ",1.00,1.00,1.00,1.00,1.00,0,0,100";
    for (int i = 9; i < 33; ++i) body += ",0";
    body += "\";\n";
    start = end + 1;
  }
  return body;
}

TEST(FetchQuotes, LongListsGoAsRequestsOfAtMost500CodesMergedInOrder) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer([](const httplib::Request& request, httplib::Response& response) {
    if (request.path.starts_with("/list=c0,")) std::this_thread::sleep_for(300ms);
    response.set_content(lines_for(request.path), kServiceContentType);
  });
  for (const std::size_t count : {std::size_t{500}, std::size_t{1201}}) {
    SCOPED_TRACE(count);
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < count; ++i) codes.push_back("c" + std::to_string(i));
    const std::size_t before = server.seen().size();
    const auto result = fetch_quotes_from(codes, server.source());
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(names(*result), codes);

    const auto all = server.seen();
    const std::vector<SeenRequest> seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(seen.size(), (count + 499) / 500);
    std::size_t asked = 0;
    for (const auto& request : seen) {
      const auto codes_in =
          static_cast<std::size_t>(std::count(request.path.begin(), request.path.end(), ',')) + 1;
      EXPECT_LE(codes_in, 500u);
      asked += codes_in;
    }
    EXPECT_EQ(asked, count);
    // Sent at once: every request reached the server before the first was answered.
    for (const auto& request : seen) EXPECT_LT(request.at - seen.front().at, 250ms);
  }
}

TEST(FetchQuotes, EmptyListMakesNoRequest) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  answer_with_fixture(server);
  const auto result = fetch_quotes_from({}, server.source());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(server.seen().empty());
}

TEST(FetchQuotes, AnErrorPageIsAnEmptyListNotAFailure) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer([](httplib::Response& response) {
    response.status = 500;
    response.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
  });
  const auto result = fetch_quotes_from({"sh600519"}, server.source());
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_TRUE(result->empty());
}

TEST(FetchQuotes, RequestsThatCannotBeMade) {
  const SilentPort closed(false);
  const struct {
    std::string base_url;
    const char* why;
  } cases[] = {
      {closed.url(), "refused"},
      {"http://[::1", "malformed address"},
      {"ftp://127.0.0.1:1", "not HTTP"},
      {"file:///etc", "not HTTP"},
  };
  for (const auto& c : cases) {
    QuoteSource source;
    source.base_url = c.base_url;
    const auto result = fetch_quotes_from({"sh600519"}, source);
    EXPECT_TRUE(error_of(result).starts_with(kRequestFailed)) << c.why << ": " << error_of(result);
  }
}

TEST(FetchQuotes, AServerThatNeverAnswersTimesOut) {
  const SilentPort silent(true);
  QuoteSource source;
  source.base_url = silent.url();
  source.connect_timeout = 1s;
  source.total_timeout = 1s;
  const auto started = std::chrono::steady_clock::now();
  const auto result = fetch_quotes_from({"sh600519"}, source);
  EXPECT_TRUE(error_of(result).starts_with(kRequestFailed)) << error_of(result);
  EXPECT_NE(error_of(result).find("Timeout"), std::string::npos) << error_of(result);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(FetchQuotes, ABodyCutShortIsAReadFailure) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer([](httplib::Response& response) {
    // Promises 1000 bytes, sends a few, then drops the connection.
    response.set_content_provider(1000, kServiceContentType, [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("var hq_str_", 11);
      return false;
    });
  });
  const auto result = fetch_quotes_from({"sh600519"}, server.source());
  EXPECT_TRUE(error_of(result).starts_with(kReadFailed)) << error_of(result);
}

class FetchQuotesTls : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1"
        " -keyout " +
        dir_.file("key.pem") + " -out " + dir_.file("cert.pem") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto tls =
        std::make_unique<httplib::SSLServer>(dir_.file("cert.pem").c_str(), dir_.file("key.pem").c_str());
    ASSERT_TRUE(tls->is_valid());
    server_ = std::make_unique<LoopbackServer>(std::move(tls));
    answer_with_fixture(*server_);
  }

  testing::TempDir dir_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(FetchQuotesTls, AnUntrustedCertificateIsARequestFailure) {
  const auto result = fetch_quotes_from({"sh600519"}, server_->source("https"));
  EXPECT_TRUE(error_of(result).starts_with(kRequestFailed)) << error_of(result);
  EXPECT_TRUE(server_->seen().empty());
}

TEST_F(FetchQuotesTls, ATrustedCertificateGetsTheQuotes) {
  QuoteSource source = server_->source("https");
  source.ca_file = dir_.file("cert.pem");
  const auto result = fetch_quotes_from({"sh600519", "sz000001"}, source);
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(result->size(), 11u);
  ASSERT_EQ(server_->seen().size(), 1u);
  EXPECT_EQ(server_->seen()[0].path, "/list=sh600519,sz000001");
}

}  // namespace
}  // namespace moravik

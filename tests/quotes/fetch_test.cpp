// fetch_quotes_from against real servers on the loopback interface: plain HTTP, TLS with a
// certificate made for the test, a port nobody listens on and a server that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

#include "quotes/pool.h"
#include "quotes/quotes.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRequestFailed = "网络错误: 请求失败 · 详情: ";
constexpr const char* kReadFailed = "网络错误: 读取失败 · 详情: ";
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

  const auto result = fetch_quotes_from({"sz000002", "sh600519", "sz999999"}, server.source());
  ASSERT_TRUE(result) << error_of(result);
  // The service answers a dozen lines; only the codes asked come back, in the order asked,
  // an unknown code's empty line giving none. The Chinese names are GB18030.
  EXPECT_EQ(names(*result), (std::vector<std::string>{"万科Ａ", "贵州茅台"}));

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/list=sz000002,sh600519,sz999999");
  std::set<std::string> header_names;
  // httplib files the connection's addresses among the headers; curl sent none of those.
  const std::set<std::string> kServerNotes = {"LOCAL_ADDR", "LOCAL_PORT", "REMOTE_ADDR", "REMOTE_PORT"};
  for (const auto& [name, value] : seen[0].headers) {
    if (!kServerNotes.contains(name)) header_names.insert(name);
  }
  EXPECT_EQ(header_names, (std::set<std::string>{"Accept", "Host", "Referer"}));
  EXPECT_EQ(seen[0].headers.find("Referer")->second, std::string(kQuoteReferrer));
}

// Codes of every market go in one request; a line that does not fit its layout marks its
// own code, and the rest of the list still comes through.
TEST(FetchQuotes, MarketsMixInOneRequest) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer([body = read_fixture("quotes_markets_gb18030.txt")](httplib::Response& response) {
    response.set_content(body, kServiceContentType);
  });
  const auto result = fetch_quotes_from({"f_000001", "gb_msft", "hk00700", "sh600519", "gb_brk$b", "hk09988"},
                                        server.source());
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(names(*result),
            (std::vector<std::string>{"华夏成长混合", "", "腾讯控股", "贵州茅台", "伯克希尔哈撒韦B"}));
  EXPECT_EQ(result->at(1).code, "gb_msft");
  EXPECT_EQ(result->at(1).error, "行情数据格式无法识别");
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].target, "/list=f_000001,gb_msft,hk00700,sh600519,gb_brk$b,hk09988");
}

// A code is the user's text: whatever it holds, it reaches the service as one code of
// the list, and the request goes to the list path and nowhere else.
TEST(FetchQuotes, CodesAreEscapedIntoThePath) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer(
      [](httplib::Response& response) { response.set_content("var hq_str_x=\"\";", kServiceContentType); });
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
      // the service's own "$" in US share classes and indexes goes as it stands
      {{"gb_brk$b", "gb_$dji"}, "/list=gb_brk$b,gb_$dji"},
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

// However long the list, one fetch keeps at most kConnectionsPerCall requests open at once.
TEST(FetchQuotes, LongListsGoAsRequestsOfAtMost500CodesMergedInOrder) {
  auto server_object = std::make_unique<httplib::Server>();
  // More server threads than a fetch may use, so that the server is not what bounds it.
  server_object->new_task_queue = [] { return new httplib::ThreadPool(32); };
  LoopbackServer server(std::move(server_object));
  std::atomic<int> open{0};
  std::atomic<int> most_open{0};
  // Each request is held until as many as the fetch may open are open (or a generous
  // while has passed): on a busy machine threads start late, and a fixed sleep would
  // take a slow start for a bound.
  std::atomic<int> wave{0};
  server.answer([&](const httplib::Request& request, httplib::Response& response) {
    const int now = ++open;
    for (int seen = most_open.load(); now > seen && !most_open.compare_exchange_weak(seen, now);) {
    }
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (open.load() < wave.load() && most_open.load() < wave.load() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(request.path.starts_with("/list=c0,") ? 300ms : 50ms);
    response.set_content(lines_for(request.path), kServiceContentType);
    --open;
  });
  for (const std::size_t count : {std::size_t{500}, std::size_t{1201}, std::size_t{10001}}) {
    SCOPED_TRACE(count);
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < count; ++i) codes.push_back("c" + std::to_string(i));
    const std::size_t before = server.seen().size();
    most_open = 0;
    wave = static_cast<int>(std::min((count + 499) / 500, kConnectionsPerCall));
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
    // Up to that bound they go at once: the first wave was open together, before the
    // slow first one was answered.
    EXPECT_EQ(most_open.load(), wave.load());
  }
  EXPECT_EQ(most_open.load(), static_cast<int>(kConnectionsPerCall));
}

TEST(FetchQuotes, EmptyListMakesNoRequest) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  answer_with_fixture(server);
  const auto result = fetch_quotes_from({}, server.source());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(server.seen().empty());
}

// Each failure says what a user can act on, in Chinese; curl's own words, where there are
// any, only follow the separator.
TEST(FetchQuotes, FailuresNameTheirCause) {
  std::atomic<std::size_t> flood_sent{0};
  LoopbackServer server(std::make_unique<httplib::Server>());
  // The stand-in's behaviour is chosen by the code asked.
  server.answer([&flood_sent](const httplib::Request& request, httplib::Response& response) {
    const std::string what = request.path.substr(std::string("/list=").size());
    if (what == "http500") {
      response.status = 500;
      response.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
    } else if (what == "http404") {
      response.status = 404;
    } else if (what == "html") {
      response.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head></html>", "text/html");
    } else if (what == "empty") {
      response.set_content("", kServiceContentType);
    } else if (what == "flood" || what == "declared") {
      // 64 MiB of quote lines; "declared" says its length up front, "flood" streams it.
      const std::string line = lines_for("/list=sh600519");
      const std::size_t total = std::size_t{64} << 20;
      const auto provide = [line, total, &flood_sent](size_t offset, httplib::DataSink& sink) {
        std::string block;
        while (block.size() < 65536) block += line;
        block.resize(std::min(block.size(), total - offset));
        if (!sink.write(block.data(), block.size())) return false;
        flood_sent += block.size();
        if (offset + block.size() >= total) sink.done();
        return true;
      };
      if (what == "declared") {
        response.set_content_provider(
            total, kServiceContentType,
            [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
      } else {
        response.set_chunked_content_provider(kServiceContentType, provide);
      }
    } else {
      response.set_content(lines_for(request.path), kServiceContentType);
    }
  });
  const SilentPort closed(false);
  const SilentPort silent(true);
  const struct {
    std::string base_url;  // empty: the stand-in
    std::string code;
    std::string expected;  // the whole text, or its start when it ends in the separator
  } cases[] = {
      {"", "http500", "网络错误: 行情服务器返回错误 (HTTP 500)"},
      {"", "http404", "网络错误: 行情服务器返回错误 (HTTP 404)"},
      {"", "html", "网络错误: 行情数据格式无法识别"},
      {"", "empty", "网络错误: 行情数据格式无法识别"},
      {"", "flood", "网络错误: 行情数据过大 (超过 4 MiB)"},
      {"", "declared", "网络错误: 行情数据过大 (超过 4 MiB)"},
      {closed.url(), "sh600519", "网络错误: 无法连接行情服务器 · 详情: "},
      {silent.url(), "sh600519", "网络错误: 行情服务器响应超时 · 详情: "},
      {"http://[::1", "sh600519", kRequestFailed},
      {"ftp://127.0.0.1:1", "sh600519", kRequestFailed},
      {"file:///etc", "sh600519", kRequestFailed},
  };
  for (const auto& c : cases) {
    QuoteSource source = c.base_url.empty() ? server.source() : QuoteSource{};
    if (!c.base_url.empty()) source.base_url = c.base_url;
    source.connect_timeout = 1s;
    source.total_timeout = 2s;
    flood_sent = 0;
    const std::string error = error_of(fetch_quotes_from({c.code}, source));
    if (c.expected.ends_with(kDetailSeparator)) {
      EXPECT_TRUE(error.starts_with(c.expected) && error.size() > c.expected.size())
          << c.code << ": " << error;
    } else {
      EXPECT_EQ(error, c.expected) << c.code;
    }
    // Reading stopped at the cap: the rest of the flood was never taken.
    if (c.code == "flood" || c.code == "declared") {
      EXPECT_LT(flood_sent.load(), std::size_t{32} << 20) << c.code;
    }
  }
}

// The service may send lines for codes nobody asked, in any order, any number of times:
// each code asked gets the service's line for it, in the order asked, and nothing else.
TEST(FetchQuotes, OnlyTheCodesAskedComeBackInTheirOrder) {
  LoopbackServer server(std::make_unique<httplib::Server>());
  server.answer([](httplib::Response& response) {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += lines_for("/list=other" + std::to_string(i));
    body += lines_for("/list=b,a,zzz,b,b") + "var hq_str_unknown=\"\";\n";
    response.set_content(body, kServiceContentType);
  });
  const struct {
    std::vector<std::string> asked;
    std::vector<std::string> expected;
  } cases[] = {
      {{"a"}, {"a"}},    {{"b", "a"}, {"b", "a"}}, {{"a", "b", "a", "b"}, {"a", "b", "b"}},
      {{"unknown"}, {}}, {{"nobody", "a"}, {"a"}},
  };
  for (const auto& c : cases) {
    const auto result = fetch_quotes_from(c.asked, server.source());
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(names(*result), c.expected);
  }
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

// Fetches stuck on a stalled service keep their pool threads until their time-out; a
// fresh fetch beside them must still be answered. Six stalled ones held a four-thread pool.
TEST(QuotePool, StalledFetchesDoNotHoldAFreshOne) {
  auto server_object = std::make_unique<httplib::Server>();
  server_object->new_task_queue = [] { return new httplib::ThreadPool(32); };
  LoopbackServer server(std::move(server_object));
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int stalled_arrived = 0;
  server.answer([&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/list=stalled") {
      std::unique_lock lock(mutex);
      ++stalled_arrived;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    response.set_content(lines_for(request.path), kServiceContentType);
  });
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };

  constexpr int kStalled = 6;
  QuoteSource source = server.source();
  source.total_timeout = 60s;
  std::atomic<int> stalled_done{0};
  for (int i = 0; i < kStalled; ++i) {
    run_on_quote_pool([&] {
      (void)fetch_quotes_from({"stalled"}, source);
      ++stalled_done;
    });
  }
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return stalled_arrived == kStalled; })) << stalled_arrived;
  }
  std::promise<Result<std::vector<StockQuote>>> fresh;
  run_on_quote_pool([&] { fresh.set_value(fetch_quotes_from({"fresh"}, server.source())); });
  auto answered = fresh.get_future();
  // Generous: only a wait behind the stalled ones (a minute) would miss it.
  const bool in_time = answered.wait_for(30s) == std::future_status::ready;
  EXPECT_EQ(stalled_done.load(), 0) << "the stalled fetches are still held";
  release();
  EXPECT_TRUE(in_time);
  // The tasks use this frame: every one ends before it does.
  const auto result = answered.get();
  while (stalled_done.load() < kStalled) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(names(*result), std::vector<std::string>{"fresh"});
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

TEST_F(FetchQuotesTls, AnUntrustedCertificateIsASecureConnectionFailure) {
  const auto result = fetch_quotes_from({"sh600519"}, server_->source("https"));
  EXPECT_TRUE(error_of(result).starts_with("网络错误: 与行情服务器的安全连接失败 · 详情: "))
      << error_of(result);
  EXPECT_TRUE(server_->seen().empty());
}

TEST_F(FetchQuotesTls, ATrustedCertificateGetsTheQuotes) {
  QuoteSource source = server_->source("https");
  source.ca_file = dir_.file("cert.pem");
  const auto result = fetch_quotes_from({"sh600519", "sz000001"}, source);
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(names(*result), (std::vector<std::string>{"贵州茅台", "平安银行"}));
  ASSERT_EQ(server_->seen().size(), 1u);
  EXPECT_EQ(server_->seen()[0].path, "/list=sh600519,sz000001");
}

}  // namespace
}  // namespace moravik

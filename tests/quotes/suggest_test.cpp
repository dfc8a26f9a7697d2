// Stock suggestions: the parser on a GBK fixture and a table of answers, the fetch and
// its cache against a stand-in on loopback.
#include "quotes/suggest.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "quotes/quotes.h"

namespace moravik {
namespace {

using namespace std::chrono_literals;
using Suggestions = std::vector<StockSuggestion>;

// Binary mode keeps the GBK bytes exactly as stored. A file that cannot be opened gives an empty
// string and no failure here, so it shows up later as an answer that does not parse.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(MORAVIK_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A success gives "(success)" because error() may not be called on a result holding a value; a
// comparison with an expected message then fails readably.
std::string error_of(const auto& result) {
  return result ? std::string("(success)") : result.error().message();
}

// Every market the service answers, as it answers in GBK: a Hong Kong code given twice,
// a type we do not keep (an index) and an entry cut short are left out.
const Suggestions kFixtureSuggestions = {
    {"sh600519", "贵州茅台", "A股"},       {"sz000001", "平安银行", "A股"},
    {"f_000001", "华夏成长混合", "基金"},  {"f_510050", "华夏上证50ETF", "基金"},
    {"f_000041", "华夏全球精选", "基金"},  {"hk00700", "腾讯控股", "港股"},
    {"hk09988", "阿里巴巴－ＳＷ", "港股"}, {"gb_aapl", "苹果公司", "美股"},
    {"bj830799", "艾融软件", "A股"},
};

TEST(ParseSuggest, GbkFixture) {
  // The parser takes text already decoded, so the GBK bytes pass through decode_body first and the
  // names can be compared with the literals above.
  const std::string text =
      decode_body(read_fixture("suggest_gbk.txt"), "application/javascript; charset=GBK");
  const auto parsed = parse_suggest_answer(text);
  ASSERT_TRUE(parsed) << error_of(parsed);
  EXPECT_EQ(*parsed, kFixtureSuggestions);
}

TEST(ParseSuggest, AnswerShapes) {
  const std::string eleven = [] {
    std::string value;
    for (int i = 0; i < 11; ++i)
      value += "x,11,60000" + std::to_string(i % 10) + ",sh60000" + std::to_string(i) + ",n;";
    return value;
  }();
  // A case uses either expected or error: when error is set, expected is never looked at.
  struct Case {
    std::string label;
    std::string text;
    Suggestions expected;
    std::string error;  // when not empty, the parse fails with it
  };
  const std::vector<Case> cases = {
      {"empty answer", "var suggestvalue=\"\";", {}, ""},
      {"empty answer, no semicolon or newline", "var suggestvalue=\"\"", {}, ""},
      {"money-market and bond funds",
       "var suggestvalue=\"a,24,000009,of000009,天天理财;b,25,000032,of000032,信用债\";",
       {{"f_000009", "天天理财", "基金"}, {"f_000032", "信用债", "基金"}},
       ""},
      {"no closing quote: the whole entries count",
       "var suggestvalue=\"gzmt,11,600519,sh600519,贵州茅台;pa,12,000001,sz0",
       {{"sh600519", "贵州茅台", "A股"}},
       ""},
      {"name missing: the matched text stands in",
       "var suggestvalue=\"贵州茅台,11,600519,sh600519,\";",
       {{"sh600519", "贵州茅台", "A股"}},
       ""},
      {"hidden characters dropped from a name",
       "var suggestvalue=\"x,11,600519,SH600519,\xE2\x80\xAE贵州\x01茅台\";",
       {{"sh600519", "贵州茅台", "A股"}},
       ""},
      {"codes of the wrong shape skipped",
       "var suggestvalue=\"a,11,600519,xx600519,n;b,11,6005,sh6005,n;c,31,700,700,n;d,21,12345a,of12345a,n;"
       "e,41,a/b,a/b,n;f,99,1,1,n\";",
       {},
       ""},
      {"at most ten", "var suggestvalue=\"" + eleven + "\";", {}, ""},
      {"an html page", "<html><body>维护中</body></html>", {}, "网络错误: 行情数据格式无法识别"},
      {"empty body", "", {}, "网络错误: 行情数据格式无法识别"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_suggest_answer(c.text);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(parsed), c.error) << c.label;
    } else if (c.label == "at most ten") {
      // The label selects this branch. Under another label the case would be compared with its
      // empty expected list.
      ASSERT_TRUE(parsed) << c.label;
      EXPECT_EQ(parsed->size(), kMaxSuggestions);
    } else {
      ASSERT_TRUE(parsed) << c.label << ": " << error_of(parsed);
      EXPECT_EQ(*parsed, c.expected) << c.label;
    }
  }
}

TEST(ParseSuggest, EveryCutOfTheFixtureParsesWhatIsWhole) {
  const std::string text = decode_body(read_fixture("suggest_gbk.txt"), "text/plain; charset=gbk");
  // Cuts start just after the opening quote, so the assignment itself is whole in each one. They
  // count bytes, so a cut may also fall inside a multi-byte character, and the last one is the
  // full text.
  for (std::size_t cut = text.find('"') + 1; cut <= text.size(); ++cut) {
    const auto parsed = parse_suggest_answer(text.substr(0, cut));
    ASSERT_TRUE(parsed) << cut;
    // Keeps the index below within kFixtureSuggestions. Writing the loop bound as i + 1 < size()
    // leaves out the last entry and copes with an empty list, where size() - 1 would wrap round.
    ASSERT_LE(parsed->size(), kFixtureSuggestions.size());
    // Whatever is given is a prefix of the whole answer, but for the entry being cut,
    // whose name may be shortened.
    for (std::size_t i = 0; i + 1 < parsed->size(); ++i)
      EXPECT_EQ((*parsed)[i], kFixtureSuggestions[i]) << cut;
  }
}

// The service on loopback: the fixture for every query, GBK without a charset unless
// told, 403 without a Referer.
class SuggestStandIn {
 public:
  // Binding comes before the thread starts, so port_ is known before source() can be asked for it.
  // The wait makes the constructor return only once the server is running.
  SuggestStandIn() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // Counted ahead of the Referer check, so a refused request counts too.
      ++requests_;
      // The target is kept as sent, still percent-encoded, which lets the test check the encoding.
      // It is a plain string written on a server thread, so read it only after the answer has come
      // back.
      last_target_ = request.target;
      if (request.get_header_value("Referer").empty()) {
        response.status = 403;
        return;
      }
      response.set_content(read_fixture("suggest_gbk.txt"), "application/javascript");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The thread sits in listen_after_bind() until stop() is called; joining first would wait
  // forever.
  ~SuggestStandIn() {
    server_.stop();
    thread_.join();
  }
  // The handler and the thread both hold this object's address, so it must not be copied or moved.
  SuggestStandIn(const SuggestStandIn&) = delete;
  SuggestStandIn& operator=(const SuggestStandIn&) = delete;

  SuggestSource source() const {
    SuggestSource source;
    source.base_url = "http://127.0.0.1:" + std::to_string(port_);
    return source;
  }

  std::atomic<int> requests_ = 0;
  std::string last_target_;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(FetchSuggest, AgainstAStandInWithItsCache) {
  SuggestStandIn service;
  // The character takes three UTF-8 bytes, E8 B4 B5, each escaped on its own; the space becomes
  // %20, not a plus sign.
  EXPECT_EQ(
      suggest_url(SuggestSource{}, "贵a 1"),
      "https://suggest3.sinajs.cn/suggest/type=11,12,13,14,15,21,22,23,24,25,26,31,33,41&key=%E8%B4%B5a%201");

  const auto found = suggest_stocks_from("GZMT-cache-test", service.source());
  ASSERT_TRUE(found) << error_of(found);
  EXPECT_EQ(*found, kFixtureSuggestions);
  EXPECT_EQ(service.last_target_,
            "/suggest/type=11,12,13,14,15,21,22,23,24,25,26,31,33,41&key=GZMT%2Dcache%2Dtest");
  // The same query in other case is answered from the cache.
  const auto again = suggest_stocks_from("gzmt-CACHE-test", service.source());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, kFixtureSuggestions);
  // Two calls and one request: the second answer did not come from the service.
  EXPECT_EQ(service.requests_, 1);

  SuggestSource no_referrer = service.source();
  no_referrer.referrer.clear();
  EXPECT_EQ(error_of(suggest_stocks_from("refused-then-asked-again", no_referrer)),
            "网络错误: 行情服务器返回错误 (HTTP 403)");
  // A failure is not kept.
  EXPECT_TRUE(suggest_stocks_from("refused-then-asked-again", service.source()));
  // One request for the cached query, one refused and one repeated after the refusal make three.
  EXPECT_EQ(service.requests_, 3);

  SuggestSource dead = service.source();
  // Again a query not used before, so the answer has to come from the failed connection. Only the
  // start of the message is compared.
  dead.base_url = "http://127.0.0.1:1";
  EXPECT_TRUE(
      error_of(suggest_stocks_from("nobody-listens", dead)).starts_with("网络错误: 无法连接行情服务器"));
}

TEST(SuggestQuery, TrimsAndRefuses) {
  // A refusal would turn into "?" here and fail the comparison instead of throwing.
  EXPECT_EQ(suggest_query("  gzmt \t").value_or("?"), "gzmt");
  EXPECT_EQ(suggest_query("贵州茅台").value_or("?"), "贵州茅台");
  EXPECT_EQ(suggest_query(" \t ").error(), "请输入股票代码、名称或拼音");
  // The limit counts bytes, not characters: one byte over is refused, exactly the limit passes.
  EXPECT_EQ(suggest_query(std::string(kMaxSuggestQueryBytes + 1, 'a')).error(), "搜索内容过长");
  EXPECT_TRUE(suggest_query(std::string(kMaxSuggestQueryBytes, 'a')));
}

}  // namespace
}  // namespace moravik

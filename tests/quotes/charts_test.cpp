// The chart service's answers: the parsers on tables of answers, the fetchers and their
// cache against a stand-in on loopback, the commands' argument checks.
#include "quotes/charts.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "models/json_write.h"
#include "quotes/chart_cache.h"

namespace moravik {
namespace {

using namespace std::chrono_literals;

// The tables compare whole messages, so the prefix belongs to the constant.
constexpr const char* kUnrecognised = "网络错误: 行情数据格式无法识别";

// A plain request for 320 daily, forward-adjusted bars; a test changes just the fields it is
// about.
KlineRequest day_request(KlineAdjust adjust = KlineAdjust::Forward, KlinePeriod period = KlinePeriod::Day) {
  KlineRequest request;
  request.code = "sh600519";
  request.period = period;
  request.adjust = adjust;
  request.count = 320;
  return request;
}

// The key and the code are parameters so that a case can put the list in the wrong place. The rows
// are pasted in as they are, which allows broken rows or none. The keys after the list are ones
// the parser has to pass over.
std::string kline_answer(const std::string& key, const std::string& rows,
                         const std::string& code = "sh600519") {
  return R"({"code":0,"msg":"","data":{")" + code + R"(":{")" + key + R"(":[)" + rows +
         R"(],"qt":{},"mx_price":{"mx":[]},"prec":"1519.00","version":"16"}}})";
}

// Takes any result type. An unexpected success becomes "(success)", which matches no expected
// message, so the comparison fails and says why.
std::string error_of(const auto& result) {
  return result ? std::string("(success)") : result.error().message();
}

TEST(ParseKline, AnswerShapes) {
  // A row runs date, open, close, high, low, volume, while KlineBar holds date, open, high, low,
  // close, volume. The first row's 1519, 1525, 1530, 1510 therefore becomes 1519, 1530, 1510,
  // 1525; all four prices differ so that a mix-up shows.
  const std::string two = R"(["2024-12-12","1519.00","1525.00","1530.00","1510.00","30000.000"],)"
                          R"(["2024-12-13","1525.00","1519.00","1535.00","1510.00","34567.000"])";
  const KlineBar first{"2024-12-12", 1519, 1530, 1510, 1525, 30000};
  const KlineBar second{"2024-12-13", 1525, 1535, 1510, 1519, 34567};
  struct Case {
    std::string label;
    std::string body;
    KlineRequest request;
    std::vector<KlineBar> bars;  // empty: `error` expected
    std::string error;
  };
  // The fallback goes one way. A forward-adjusted request accepts the plain list when there is no
  // adjusted one, but an unadjusted request given only adjusted prices fails, because those are
  // not the prices asked for.
  const KlineRequest none = day_request(KlineAdjust::None);
  // The period has no fallback: daily bars in answer to a weekly request are an error.
  const KlineRequest week = day_request(KlineAdjust::Forward, KlinePeriod::Week);
  // Two bodies are made by cutting strings. For "newest first", the text after the first "]," is
  // the second row, and the text up to and including that "]" is the first, so the rows swap
  // places. For "list not a list", the first "[]" in the answer is the empty bar list, which comes
  // before the one in mx_price, so that is the one replaced.
  const std::vector<Case> cases = {
      {"adjusted list", kline_answer("qfqday", two), day_request(), {first, second}, ""},
      {"unadjusted list", kline_answer("day", two), none, {first, second}, ""},
      {"both lists: the asked one counts",
       R"({"code":0,"data":{"sh600519":{"day":[["2024-01-01","1","1","1","1","1"]],"qfqday":[)" + two +
           "]}}}",
       day_request(),
       {first, second},
       ""},
      {"an index has only the plain list", kline_answer("day", two), day_request(), {first, second}, ""},
      {"no adjustment asked, only the adjusted list", kline_answer("qfqday", two), none, {}, kUnrecognised},
      {"weekly", kline_answer("qfqweek", two), week, {first, second}, ""},
      {"weekly asked, daily given", kline_answer("qfqday", two), week, {}, kUnrecognised},
      {"numbers as numbers",
       kline_answer("qfqday", R"(["2024-12-13",1525,1519.0,1535,1510,34567])"),
       day_request(),
       {second},
       ""},
      {"7th element, an object about dividends, ignored",
       kline_answer("qfqday",
                    R"(["2024-12-13","1525.00","1519.00","1535.00","1510.00","34567.000",)"
                    R"({"nd":"2024","fh_sh":"308.76","djr":"2024-12-19","FHcontent":"10派308.76元"}])"),
       day_request(),
       {second},
       ""},
      {"a halted day: no volume, one price",
       kline_answer("qfqday", R"(["2024-12-13","1519.00","1519.00","1519.00","1519.00","0.000"])"),
       day_request(),
       {{"2024-12-13", 1519, 1519, 1519, 1519, 0}},
       ""},
      {"rows that cannot be read are skipped",
       kline_answer("qfqday", R"(["2024-12-11","x","1","1","1","1"],["2024-12-12"],"row",null,)"
                              R"(["12/12/2024","1","1","1","1","1"],["2024-12-12","-1","1","1","1","1"],)" +
                                  two),
       day_request(),
       {first, second},
       ""},
      {"newest first is turned",
       kline_answer("qfqday", two.substr(two.find("],") + 2) + "," + two.substr(0, two.find("],") + 1)),
       day_request(),
       {first, second},
       ""},
      {"empty list", kline_answer("qfqday", ""), day_request(), {}, "网络错误: 暂无K线数据"},
      {"code non-zero",
       R"({"code":-1,"msg":"param error","data":[]})",
       day_request(),
       {},
       "网络错误: 行情服务器返回错误 (代码 -1)"},
      {"code non-zero as text",
       R"({"code":"2","data":{}})",
       day_request(),
       {},
       "网络错误: 行情服务器返回错误 (代码 2)"},
      {"code zero as text",
       R"({"code":"0","data":{"sh600519":{"qfqday":[)" + two + "]}}}",
       day_request(),
       {first, second},
       ""},
      {"no code", R"({"data":{"sh600519":{"qfqday":[)" + two + "]}}}", day_request(), {}, kUnrecognised},
      {"no data", R"({"code":0,"msg":""})", day_request(), {}, kUnrecognised},
      {"data for another code", kline_answer("qfqday", two, "sz000001"), day_request(), {}, kUnrecognised},
      {"list not a list",
       kline_answer("qfqday", "").replace(kline_answer("qfqday", "").find("[]"), 2, "{}"),
       day_request(),
       {},
       kUnrecognised},
      {"an HTML page", "<html><body>502 Bad Gateway</body></html>", day_request(), {}, kUnrecognised},
      {"empty body", "", day_request(), {}, kUnrecognised},
      {"JSON cut short", kline_answer("qfqday", two).substr(0, 60), day_request(), {}, kUnrecognised},
      {"nested too deep", std::string(100, '[') + std::string(100, ']'), day_request(), {}, kUnrecognised},
  };
  for (const auto& c : cases) {
    // Names the case in each failure reported until the end of this round of the loop.
    SCOPED_TRACE(c.label);
    const auto bars = parse_kline_answer(c.body, c.request);
    // No bars marks a case that must fail. This loses nothing, because the parser reports an empty
    // list as an error and not as a success without bars.
    if (c.bars.empty()) {
      EXPECT_EQ(error_of(bars), c.error);
    } else {
      // ASSERT leaves the test before *bars is read from a failed result.
      ASSERT_TRUE(bars) << bars.error().message();
      EXPECT_EQ(*bars, c.bars);
    }
  }
}

// The request asks for 320 and only 28 rows are given, so it is the limit of 5 in the last
// argument that cuts. The 24th to the 28th remain, still oldest first.
TEST(ParseKline, KeepsTheNewestBarsAsked) {
  std::string rows;
  for (int day = 1; day <= 28; ++day) {
    // Commas go only between rows; one at either end would make the body invalid JSON.
    if (!rows.empty()) rows += ',';
    // A date takes ten characters and the terminator; %02d keeps single-digit days at that length.
    char date[16];
    std::snprintf(date, sizeof date, "2024-02-%02d", day);
    rows += std::string(R"([")") + date + R"(","1","2","3","0.5","100"])";
  }
  const auto bars = parse_kline_answer(kline_answer("qfqday", rows), day_request(), 5);
  ASSERT_TRUE(bars);
  ASSERT_EQ(bars->size(), 5u);
  EXPECT_EQ(bars->front().date, "2024-02-24");
  EXPECT_EQ(bars->back().date, "2024-02-28");
}

// The points lie two levels down, in "data" inside "data". `extra` goes after the inner object
// closes, beside it under the code, so it must start with its own comma.
std::string minutes_answer(const std::string& points, const std::string& extra = "",
                           const std::string& date = "20241213") {
  return R"({"code":0,"msg":"","data":{"sh600519":{"data":{"data":[)" + points + R"(],"date":")" + date +
         R"("})" + extra + R"(}}})";
}

TEST(ParseMinutes, AnswerShapes) {
  // A point is time, price, and the volume and amount traded since the open. The totals agree with
  // the prices: 227 units of 100 shares at 1525 make 34617500, and another 100 units at 1526 bring
  // that to 49877500.
  const std::string morning = R"("0930 1525.00 227 34617500.00","0931 1526.00 327 49877500.00",)"
                              R"("0932 1524.50 427 65122500.00")";
  // The previous close is the fifth element, 1519.00. The fourth is a different price, so reading
  // one place off would show.
  const std::string qt =
      R"(,"qt":{"sh600519":["1","贵州茅台","600519","1524.50","1519.00","1525.00"],"market":["x"]})";
  struct Case {
    std::string label;
    std::string body;
    std::string error;  // empty: success
    std::size_t points = 0;
    // Left empty when the answer gives no previous close, which the comparison keeps apart from a
    // close of zero.
    std::optional<double> prev_close;
  };
  // In the "odd points" case three points survive. Dropped are a time with a letter, text without
  // fields, a bare number, a point with no volume, a 0931 that comes after 0932, and 2460, which
  // is no time of day. A missing or short quote only costs the previous close, while a missing or
  // badly formed date fails the whole answer.
  const std::vector<Case> cases = {
      {"with the quote beside", minutes_answer(morning, qt), "", 3, 1519.0},
      {"without it: no previous close", minutes_answer(morning), "", 3, std::nullopt},
      {"quote too short", minutes_answer(morning, R"(,"qt":{"sh600519":["1","x","600519"]})"), "", 3,
       std::nullopt},
      {"quote with a number", minutes_answer(morning, R"(,"qt":{"sh600519":[1,2,3,4,1519]})"), "", 3, 1519.0},
      {"quote of another code", minutes_answer(morning, R"(,"qt":{"sz000001":["1","x","1","1","9"]})"), "", 3,
       std::nullopt},
      {"unknown keys and odd points skipped",
       minutes_answer(R"("0929x 1 1 1","bad",7,"0930 1525.00",)" + morning + R"(,"0931 1 1 1","2460 1 1 1")",
                      R"(,"mx_price":{},"auction":[1,2])"),
       "", 3, std::nullopt},
      {"a half day ends at 11:30",
       minutes_answer(R"("0930 10 100 100000","1129 10 200 200000","1130 10 300 300000")"), "", 3,
       std::nullopt},
      {"a halted day: one price, no volume", minutes_answer(R"("0930 10.00 0 0.00","0931 10.00 0 0.00")"), "",
       2, std::nullopt},
      {"date with dashes", minutes_answer(morning, "", "2024-12-13"), "", 3, std::nullopt},
      {"empty list", minutes_answer(""), "网络错误: 暂无分时数据", 0, std::nullopt},
      {"no date", R"({"code":0,"data":{"sh600519":{"data":{"data":[)" + morning + "]}}}}", kUnrecognised, 0,
       std::nullopt},
      {"bad date", minutes_answer(morning, "", "2024/12/13"), kUnrecognised, 0, std::nullopt},
      {"code non-zero", R"({"code":1,"msg":"err"})", "网络错误: 行情服务器返回错误 (代码 1)", 0,
       std::nullopt},
      {"no data for the code", R"({"code":0,"data":{"sh600000":{}}})", kUnrecognised, 0, std::nullopt},
      {"data not an object", R"({"code":0,"data":"none"})", kUnrecognised, 0, std::nullopt},
      {"not JSON", "v_sh600519=\"1~2~3\";", kUnrecognised, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto series = parse_minutes_answer(c.body, "sh600519");
    // A failed result has no series to look at, so the round ends here.
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(series), c.error);
      continue;
    }
    ASSERT_TRUE(series) << series.error().message();
    // Both accepted spellings, 20241213 and 2024-12-13, come out with dashes.
    EXPECT_EQ(series->date, "2024-12-13");
    EXPECT_EQ(series->points.size(), c.points);
    EXPECT_EQ(series->prev_close, c.prev_close);
  }

  // Each minute's own volume and the day's average price so far.
  const auto series = parse_minutes_answer(minutes_answer(morning, qt), "sh600519");
  ASSERT_TRUE(series);
  // The average is the amount so far divided by the shares so far: at 09:31 that is 49877500 /
  // 32700, about 1525.31. A minute's volume is the difference between totals, 327 - 227 = 100; the
  // first minute keeps its total of 227.
  const std::vector<MinutePoint> expected = {
      {"09:30", 1525.0, 34617500.0 / 22700, 227},
      {"09:31", 1526.0, 49877500.0 / 32700, 100},
      {"09:32", 1524.5, 65122500.0 / 42700, 100},
  };
  ASSERT_EQ(series->points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(series->points[i].time, expected[i].time);
    EXPECT_DOUBLE_EQ(series->points[i].price, expected[i].price);
    // The average comes from a division, so it is compared within a few units in the last place,
    // not bit for bit.
    EXPECT_DOUBLE_EQ(series->points[i].avg_price, expected[i].avg_price);
    EXPECT_DOUBLE_EQ(series->points[i].volume, expected[i].volume);
  }
  // A halted day's average is its price, not a division by nothing.
  const auto halted = parse_minutes_answer(minutes_answer(R"("0930 10.00 0 0.00")"), "sh600519");
  ASSERT_TRUE(halted);
  EXPECT_DOUBLE_EQ(halted->points[0].avg_price, 10.0);
  // A missing previous close is written as null with its key kept, unlike a quote's unset figures,
  // which are left out.
  EXPECT_EQ(
      to_json(*halted),
      R"({"date":"2024-12-13","prev_close":null,"points":[{"time":"09:30","price":10.0,"avg_price":10.0,)"
      R"("volume":0.0}]})");
}

TEST(ChartCommands, ArgumentChecks) {
  struct Case {
    std::string code, period, adjust;
    // A double, so that 2.5 and NaN reach the check as they are. Converted to an integer first,
    // 2.5 would pass as 2.
    double count;
    std::string error;  // empty: accepted
  };
  // Both ends of the range, 1 and 640, are accepted, and 0 and 641 are refused. Names must match
  // in case too, so "Day" and "SH600519" fail. The code is placed in a comma-separated query
  // parameter, so one with commas or "&" in it would change the other fields of the request.
  const std::vector<Case> cases = {
      {"sh600519", "day", "qfq", 320, ""},
      {"sz399001", "month", "none", 1, ""},
      {"sh600519", "week", "qfq", 640, ""},
      {"sh600519", "day", "qfq", 641, "无法获取图表: K线数量须为 1 到 640 的整数"},
      {"sh600519", "day", "qfq", 0, "无法获取图表: K线数量须为 1 到 640 的整数"},
      {"sh600519", "day", "qfq", 2.5, "无法获取图表: K线数量须为 1 到 640 的整数"},
      {"sh600519", "day", "qfq", std::nan(""), "无法获取图表: K线数量须为 1 到 640 的整数"},
      {"sh600519", "hour", "qfq", 10, "无法获取图表: 周期只能是 day、week 或 month"},
      {"sh600519", "Day", "qfq", 10, "无法获取图表: 周期只能是 day、week 或 month"},
      {"sh600519", "day", "hfq", 10, "无法获取图表: 复权方式只能是 qfq 或 none"},
      {"600519", "day", "qfq", 10, "股票代码格式不正确"},
      {"SH600519", "day", "qfq", 10, "股票代码格式不正确"},
      {"sh600519,day,,,9,qfq&x=1", "day", "qfq", 10, "股票代码格式不正确"},
      {"", "day", "qfq", 10, "股票代码格式不正确"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.period + " " + c.adjust + " " + std::to_string(c.count));
    const auto request = kline_request(c.code, c.period, c.adjust, c.count);
    // Success turns into an empty string, which is also how the table marks an accepted case, so
    // one comparison serves both.
    EXPECT_EQ(request ? std::string() : request.error().message(), c.error);
  }
  // value_or turns a refusal into a mismatch that is reported, instead of reading a value that is
  // not there.
  EXPECT_EQ(chart_code("sh600519").value_or(""), "sh600519");
  EXPECT_EQ(chart_code("hk00700").value_or(""), "hk00700");
  EXPECT_FALSE(chart_code("sh600519/../x"));
  // The chart service has no US stocks or funds: the page is told why.
  for (const char* code : {"gb_aapl", "f_000001"}) {
    const auto refused = chart_code(code);
    // Only a refusal has an error to read, so an acceptance must stop the test here.
    ASSERT_FALSE(refused) << code;
    EXPECT_EQ(refused.error().message(), "无法获取图表: 图表服务不提供美股和基金的走势") << code;
  }
}

TEST(ChartCommands, MinutesAreKeptLessThanARefresh) {
  // Five seconds less than the refresh interval, so the next refresh finds the entry expired and
  // asks again: 10 gives 5. The result never exceeds 30, so 300 gives 30 and not 295.
  EXPECT_EQ(minutes_cache_time(10), 5s);
  EXPECT_EQ(minutes_cache_time(30), 25s);
  EXPECT_EQ(minutes_cache_time(300), 30s);
  EXPECT_EQ(minutes_cache_time(0), 25s);  // no usable setting: the default interval's
}

TEST(ChartCache, ExpiresBoundsAndForgets) {
  // The cache is told the time on each call, so a fixed moment well after the epoch is enough and
  // the test never waits.
  const auto t0 = WallClock::time_point{} + std::chrono::hours(24 * 20000);
  // Room for three entries.
  ExpiringCache<int> cache(3);
  cache.store("a", 1, t0 + 10s, t0);
  EXPECT_EQ(cache.find("a", t0 + 9s), 1);
  // An entry is no longer valid at the very moment it expires.
  EXPECT_EQ(cache.find("a", t0 + 10s), std::nullopt);
  EXPECT_EQ(cache.find("a", t0 - 1s), std::nullopt);  // the clock was set back
  for (int i = 0; i < 10; ++i)
    cache.store("k" + std::to_string(i), i, t0 + std::chrono::seconds(100 + i), t0);
  // The ten entries expire 100 to 109 seconds after t0, and "a" after 10, so k7, k8 and k9 remain.
  EXPECT_EQ(cache.size(), 3u);
  // The entries expiring soonest went first: the last three stored stay.
  EXPECT_EQ(cache.find("k9", t0), 9);
  EXPECT_EQ(cache.find("k7", t0), 7);
  // k6 would have been valid until t0 + 106s, so its absence comes from the limit and not from its
  // age.
  EXPECT_EQ(cache.find("k6", t0), std::nullopt);
  cache.store("k9", 99, t0 + 50s, t0);  // stored again: replaced, not doubled
  EXPECT_EQ(cache.find("k9", t0), 99);
  // Replacing a key in a full cache must not push out another entry, or the size would have
  // dropped to 2.
  EXPECT_EQ(cache.size(), 3u);
}

TEST(ChartCache, KlinesHoldUntilMidnightInShanghai) {
  // 2024-12-13 15:59:59 UTC is 23:59:59 in Shanghai; midnight there is 16:00 UTC.
  const auto utc = [](int hour, int minute, int second) {
    using namespace std::chrono;
    return sys_days{2024y / December / 13} + hours(hour) + minutes(minute) + seconds(second);
  };
  EXPECT_EQ(next_shanghai_midnight(utc(15, 59, 59)), utc(16, 0, 0));
  // Midnight itself counts as the start of the new day. If it returned the same moment, an answer
  // stored then would expire at once.
  EXPECT_EQ(next_shanghai_midnight(utc(16, 0, 0)), utc(16, 0, 0) + std::chrono::hours(24));
  // 01:30 UTC is 09:30 in Shanghai, so the next midnight there is still on the same UTC date.
  EXPECT_EQ(next_shanghai_midnight(utc(1, 30, 0)), utc(16, 0, 0));
}

// A chart service on loopback answering from a table of paths; counts what it saw.
class ChartStandIn {
 public:
  ChartStandIn() {
    // The pattern matches every GET, so a request to an unexpected path is counted and recorded as
    // well before it gets its 404.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // Counted before the failure switch is looked at, because the cache test counts failed
      // requests too.
      ++requests_;
      // `target` includes the query string, which the tests compare; `path` below does not.
      last_target_ = request.target;
      // Gives an empty string when the header was not sent, which is what the fetch test expects.
      last_referer_ = request.get_header_value("Referer");
      if (failing_) {
        response.status = 503;
        return;
      }
      if (request.path == "/appstock/app/fqkline/get") {
        response.set_content(
            kline_answer("qfqday", R"(["2024-12-13","1525.00","1519.00","1535.00","1510.00","3"])"),
            "application/json; charset=utf-8");
      } else if (request.path == "/appstock/app/minute/query") {
        // The JSON is labelled as HTML here, so the fetcher must go by the body and not by its
        // declared type.
        response.set_content(minutes_answer(R"("0930 1525.00 227 34617500.00")"), "text/html; charset=utf-8");
      } else {
        response.status = 404;
      }
    });
    // Binding to any free port avoids clashes between tests, and doing it before the thread starts
    // means the port is known by the time source() needs it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server is stopped, hence the thread. The loop below holds
    // the constructor back until the server runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~ChartStandIn() {
    // stop() must come first: it makes listen_after_bind return, and without it the join would
    // wait forever.
    server_.stop();
    thread_.join();
  }
  // Only the address is replaced; everything else in ChartSource keeps its default.
  ChartSource source() const {
    ChartSource source;
    source.base_url = "http://127.0.0.1:" + std::to_string(port_);
    return source;
  }

  std::atomic<int> requests_ = 0;
  // Set by the test's thread and read by the server's, so it is atomic.
  std::atomic<bool> failing_ = false;
  // These strings have no lock. They are written before the response goes out, so read them only
  // after a fetch has returned, and do not run two fetches at once.
  std::string last_target_;
  std::string last_referer_;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(FetchCharts, AgainstAStandIn) {
  ChartStandIn service;
  KlineRequest request = day_request();
  request.count = 640;
  const auto bars = fetch_kline_from(request, service.source());
  ASSERT_TRUE(bars) << bars.error().message();
  EXPECT_EQ(bars->at(0).close, 1519.0);
  // The fields are code, period, two left empty, count and adjustment.
  EXPECT_EQ(service.last_target_, "/appstock/app/fqkline/get?param=sh600519,day,,,640,qfq");
  EXPECT_EQ(service.last_referer_, "");  // the chart service is sent no referrer

  request.adjust = KlineAdjust::None;
  request.period = KlinePeriod::Month;
  // The base address is cut off because its port changes from run to run. Without adjustment the
  // last field is empty, but its comma stays.
  EXPECT_EQ(kline_url(service.source(), request).substr(service.source().base_url.size()),
            "/appstock/app/fqkline/get?param=sh600519,month,,,640,");
  request.code = "hk00700";
  EXPECT_EQ(kline_url(service.source(), request).substr(service.source().base_url.size()),
            "/appstock/app/hkfqkline/get?param=hk00700,month,,,640,");
  // Checks the default address without sending a request.
  EXPECT_EQ(minutes_url(ChartSource{}, "sz000001"),
            "https://web.ifzq.gtimg.cn/appstock/app/minute/query?code=sz000001");

  const auto minutes = fetch_minutes_from("sh600519", service.source());
  ASSERT_TRUE(minutes) << minutes.error().message();
  EXPECT_EQ(minutes->points.at(0).time, "09:30");
  EXPECT_EQ(service.last_target_, "/appstock/app/minute/query?code=sh600519");

  service.failing_ = true;
  // An HTTP failure is reported with its status, in other words than an error code inside the
  // JSON.
  EXPECT_EQ(error_of(fetch_minutes_from("sh600519", service.source())),
            "网络错误: 行情服务器返回错误 (HTTP 503)");
}

TEST(FetchCharts, CacheKeepsAnswersNeverFailures) {
  ChartStandIn service;
  ChartCaches caches;
  // 10:00 in Shanghai, so that an hour later is still the same day there (the K-lines are
  // kept for the day). The clock's own time failed this test from 23:00 Shanghai time.
  const WallClock::time_point t0 =
      std::chrono::sys_days{std::chrono::year{2024} / 12 / 13} + std::chrono::hours(2);
  const KlineRequest request = day_request();

  service.failing_ = true;
  EXPECT_FALSE(fetch_kline_cached(request, service.source(), caches, t0));
  EXPECT_FALSE(fetch_minutes_cached("sh600519", service.source(), caches, t0, 25s));
  // Both failed fetches reached the service.
  EXPECT_EQ(service.requests_, 2);
  service.failing_ = false;

  ASSERT_TRUE(fetch_kline_cached(request, service.source(), caches, t0));
  ASSERT_TRUE(fetch_minutes_cached("sh600519", service.source(), caches, t0, 25s));
  // Both were asked again after failing, so neither failure had been stored.
  EXPECT_EQ(service.requests_, 4);
  // Asked again: from memory, even while the service fails.
  service.failing_ = true;
  EXPECT_TRUE(fetch_kline_cached(request, service.source(), caches, t0 + 1h));
  // One second before the 25 seconds are over.
  EXPECT_TRUE(fetch_minutes_cached("sh600519", service.source(), caches, t0 + 24s, 25s));
  EXPECT_EQ(service.requests_, 4);
  // Another count or adjustment is another answer; minutes past their time are asked again.
  KlineRequest other = request;
  other.count = 60;
  // The service is still failing, so a failure here shows that the cache had no answer for this
  // request.
  EXPECT_FALSE(fetch_kline_cached(other, service.source(), caches, t0));
  // Exactly 25 seconds later the entry has expired.
  EXPECT_FALSE(fetch_minutes_cached("sh600519", service.source(), caches, t0 + 25s, 25s));
  EXPECT_EQ(service.requests_, 6);
  // K-lines are asked again once the day has changed in Shanghai.
  EXPECT_FALSE(fetch_kline_cached(request, service.source(), caches, next_shanghai_midnight(t0)));
  // That midnight is 16:00 UTC, 14 hours after t0 and the very moment the K-line entry expires, so
  // the request goes out again.
  EXPECT_EQ(service.requests_, 7);
}

}  // namespace
}  // namespace moravik

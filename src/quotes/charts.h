// K-lines and intraday minutes from the chart service: one GET each through the service
// client, the JSON answer read tolerantly (keys we do not know are ignored; a shape we
// cannot read is a Network error, never a crash). Touches no shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "models/records.h"
#include "quotes/client.h"

namespace moravik {

enum class KlinePeriod { Day, Week, Month };
enum class KlineAdjust { Forward, None };  // 前复权, 不复权

// The most candles one request asks for.
inline constexpr int kMaxKlineCount = 640;

struct KlineRequest {
  std::string code;  // canonical: "sh600519"
  KlinePeriod period = KlinePeriod::Day;
  KlineAdjust adjust = KlineAdjust::Forward;
  int count = 320;
};

// Where the charts come from. The service asks for no referrer, so none is sent.
struct ChartSource : ServiceOptions {
  std::string base_url{kChartBaseUrl};
  ChartSource() { referrer.clear(); }
};

// The one place each request's address is made. The code is put in as given: callers
// pass only codes that passed the code check (letters and digits).
std::string kline_url(const ChartSource& source, const KlineRequest& request);
std::string minutes_url(const ChartSource& source, std::string_view code);

// `{"code":0,"data":{CODE:{"qfqday":[[date, open, close, high, low, volume, …], …]}}}`:
// the list under qfq+period (with adjustment) or period (without, and for indices, which
// have only that one). Numbers may be strings or numbers; elements past the sixth are
// ignored; a row that cannot be read is skipped. Oldest first, at most `keep_last` bars.
Result<std::vector<KlineBar>> parse_kline_answer(std::string_view body, const KlineRequest& request,
                                                 std::size_t keep_last = kMaxKlineCount);

// `{"code":0,"data":{CODE:{"data":{"date":"20241213","data":["0930 1525.00 227 34617500.00",…]},
// "qt":{CODE:[…, prev close at 4, …]}}}}`: each point is time, price, cumulative volume
// (手) and cumulative amount (元). The average price is amount ÷ (volume × 100); each
// point's volume is its own minute's. prev_close is null when the answer has no qt.
Result<MinuteSeries> parse_minutes_answer(std::string_view body, std::string_view code);

// The failures are get_one's, and after "网络错误: ": "行情数据格式无法识别" (not the
// service's JSON, or no list for the code), "行情服务器返回错误 (代码 N)" (the service's
// own non-zero code), "暂无K线数据" / "暂无分时数据" (an empty list).
Result<std::vector<KlineBar>> fetch_kline_from(const KlineRequest& request, const ChartSource& source);
Result<MinuteSeries> fetch_minutes_from(std::string_view code, const ChartSource& source);

}  // namespace moravik

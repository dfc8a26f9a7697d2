// The stock page's charts: the page's arguments checked, then the chart service asked
// through a cache shared by every call of the process.
#include <algorithm>
#include <cmath>

#include "commands/commands.h"
#include "models/codes.h"
#include "quotes/chart_cache.h"

namespace moravik {
namespace {

ChartCaches& caches() {
  // Never destroyed: a fetch on the quote pool may still be running when the process ends.
  static auto* instance = new ChartCaches;
  return *instance;
}

}  // namespace

Result<std::string> chart_code(std::string_view code) {
  const auto canonical = normalize_stock_code(code);
  if (!canonical || *canonical != code) return fail(AppError::invalid_code());
  // The chart service draws A-shares and Hong Kong stocks only.
  const Market market = market_of(*canonical);
  if (market == Market::UnitedStates || market == Market::Fund) {
    return fail(AppError::chart_refused("图表服务不提供美股和基金的走势"));
  }
  return *canonical;
}

Result<KlineRequest> kline_request(std::string_view code, std::string_view period, std::string_view adjust,
                                   double count) {
  KlineRequest request;
  auto canonical = chart_code(code);
  if (!canonical) return fail(std::move(canonical.error()));
  request.code = std::move(*canonical);
  if (period == "day") {
    request.period = KlinePeriod::Day;
  } else if (period == "week") {
    request.period = KlinePeriod::Week;
  } else if (period == "month") {
    request.period = KlinePeriod::Month;
  } else {
    return fail(AppError::chart_refused("周期只能是 day、week 或 month"));
  }
  if (adjust == "qfq") {
    request.adjust = KlineAdjust::Forward;
  } else if (adjust == "none") {
    request.adjust = KlineAdjust::None;
  } else {
    return fail(AppError::chart_refused("复权方式只能是 qfq 或 none"));
  }
  if (!(count >= 1 && count <= kMaxKlineCount) || std::floor(count) != count) {
    return fail(AppError::chart_refused("K线数量须为 1 到 " + std::to_string(kMaxKlineCount) + " 的整数"));
  }
  request.count = static_cast<int>(count);
  return request;
}

std::chrono::seconds minutes_cache_time(std::int32_t seconds) {
  // The page refreshes every `seconds` (10 to 300); an answer kept that long could be
  // found again by the next refresh arriving a moment early, and the chart would stand
  // still for a whole interval. Kept for most of it instead, and never past 30 s.
  const std::int32_t interval = seconds >= 10 ? std::min(seconds, 300) : 30;
  return std::chrono::seconds(std::clamp(interval - 5, 5, 30));
}

Result<std::vector<KlineBar>> fetch_kline(const KlineRequest& request) {
  return fetch_kline_cached(request, ChartSource{}, caches(), WallClock::now());
}

Result<MinuteSeries> fetch_minutes(AppState& state, std::string_view code) {
  const std::chrono::seconds keep = minutes_cache_time(get_settings(state).refresh_interval);
  return fetch_minutes_cached(code, ChartSource{}, caches(), WallClock::now(), keep);
}

}  // namespace moravik

/*
 * Answers chart requests from the caches first and goes to the service only on a miss. Each fetch
 * uses the caller's `now` for both lookup and expiry. No lock is held during the request, so two
 * threads missing the same key both ask, and the later store replaces the earlier.
 */
#include "quotes/chart_cache.h"

#include <string>

namespace moravik {
namespace {

constexpr std::chrono::seconds kShanghaiOffset{8 * 3600};

// Every request field is in the key, or one chart would be served for another: the defaults for
// sh600519 give "sh600519,0,0,320".
std::string kline_key(const KlineRequest& request) {
  std::string key = request.code;
  key.append(",").append(std::to_string(static_cast<int>(request.period)));
  key.append(",").append(std::to_string(static_cast<int>(request.adjust)));
  key.append(",").append(std::to_string(request.count));
  return key;
}

}  // namespace

WallClock::time_point next_shanghai_midnight(WallClock::time_point now) {
  using std::chrono::days;
  const auto local = now + kShanghaiOffset;
  // 17:00 UTC on the 13th is 01:00 on the 14th here, giving 16:00 UTC on the 14th. Exactly at
  // midnight the result is a full day ahead.
  const auto day = std::chrono::floor<days>(local);
  return day + days(1) - kShanghaiOffset;
}

Result<std::vector<KlineBar>> fetch_kline_cached(const KlineRequest& request, const ChartSource& source,
                                                 ChartCaches& caches, WallClock::time_point now) {
  const std::string key = kline_key(request);
  if (auto kept = caches.klines.find(key, now)) return std::move(*kept);
  auto bars = fetch_kline_from(request, source);
  if (bars) caches.klines.store(key, *bars, next_shanghai_midnight(now), now);
  return bars;
}

Result<MinuteSeries> fetch_minutes_cached(std::string_view code, const ChartSource& source,
                                          ChartCaches& caches, WallClock::time_point now,
                                          std::chrono::seconds minutes_for) {
  if (auto kept = caches.minutes.find(code, now)) return std::move(*kept);
  auto series = fetch_minutes_from(code, source);
  // The lifetime counts from before the request; zero or less stores nothing.
  if (series) caches.minutes.store(std::string(code), *series, now + minutes_for, now);
  return series;
}

}  // namespace moravik

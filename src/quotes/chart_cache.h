// A short memory of chart answers, so that switching between a stock's charts, or paging
// back to a stock just seen, does not ask the service again. Only answers are kept, never
// failures; entries expire, and there are never more than the capacity.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/records.h"
#include "quotes/charts.h"

namespace moravik {

using WallClock = std::chrono::system_clock;

// Keyed by text; safe from any thread. A full cache first forgets what has expired, then
// what expires soonest.
template <typename Value>
class ExpiringCache {
 public:
  explicit ExpiringCache(std::size_t capacity) : capacity_(capacity) {}

  // The value under `key` while it is fresh. An entry stored "after" `now` (the clock
  // was set back) counts as expired: it could otherwise outlive its day.
  std::optional<Value> find(std::string_view key, WallClock::time_point now) const {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.key == key) {
        if (fresh(entry, now)) return entry.value;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  void store(std::string key, Value value, WallClock::time_point expires, WallClock::time_point now) {
    if (capacity_ == 0 || expires <= now) return;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.key == key || !fresh(entry, now); });
    if (entries_.size() >= capacity_) {
      auto soonest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->expires < soonest->expires) soonest = it;
      }
      entries_.erase(soonest);
    }
    entries_.push_back({std::move(key), std::move(value), now, expires});
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::string key;
    Value value;
    WallClock::time_point stored;
    WallClock::time_point expires;
  };

  static bool fresh(const Entry& entry, WallClock::time_point now) {
    return now >= entry.stored && now < entry.expires;
  }

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// How many chart answers of each kind are kept: a user looks at a handful of stocks at a
// time; 64 full K-line answers are about 3 MiB.
inline constexpr std::size_t kChartCacheEntries = 64;

struct ChartCaches {
  ExpiringCache<std::vector<KlineBar>> klines{kChartCacheEntries};
  ExpiringCache<MinuteSeries> minutes{kChartCacheEntries};
};

// The first moment of the next calendar day in Shanghai (UTC+8 all year): K-lines change
// only when a trading day closes, so an answer holds for the rest of its day.
WallClock::time_point next_shanghai_midnight(WallClock::time_point now);

// The answer from the cache while it is fresh, else from the service, kept until the
// day changes in Shanghai (K-lines) or for `minutes_for` (minutes).
Result<std::vector<KlineBar>> fetch_kline_cached(const KlineRequest& request, const ChartSource& source,
                                                 ChartCaches& caches, WallClock::time_point now);
Result<MinuteSeries> fetch_minutes_cached(std::string_view code, const ChartSource& source,
                                          ChartCaches& caches, WallClock::time_point now,
                                          std::chrono::seconds minutes_for);

}  // namespace moravik

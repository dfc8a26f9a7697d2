// Stock suggestions for the add dialog: the query checked, then the suggestion service
// asked through a cache shared by every call of the process.
#include "base/ascii.h"
#include "commands/commands.h"
#include "quotes/chart_cache.h"

namespace moravik {
namespace {

// A user types a few dozen queries in a session; each answer is at most ten short rows.
constexpr std::size_t kSuggestCacheEntries = 512;
// Names and codes do not change within a working day; "the session" is bounded by this.
constexpr std::chrono::hours kSuggestKeptFor{12};

ExpiringCache<std::vector<StockSuggestion>>& cache() {
  // Never destroyed: a call on the quote pool may still be running when the process ends.
  static auto* instance = new ExpiringCache<std::vector<StockSuggestion>>(kSuggestCacheEntries);
  return *instance;
}

}  // namespace

std::expected<std::string, std::string> suggest_query(std::string_view typed) {
  const std::size_t first = typed.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::unexpected("请输入股票代码、名称或拼音");
  typed.remove_prefix(first);
  typed.remove_suffix(typed.size() - typed.find_last_not_of(" \t") - 1);
  if (typed.size() > kMaxSuggestQueryBytes) return std::unexpected("搜索内容过长");
  return std::string(typed);
}

Result<std::vector<StockSuggestion>> suggest_stocks_from(const std::string& query,
                                                         const SuggestSource& source) {
  // The service does not tell "GZMT" from "gzmt"; neither does the cache.
  const std::string key = ascii_lowercase(query);
  const auto now = WallClock::now();
  if (auto kept = cache().find(key, now)) return std::move(*kept);
  auto found = fetch_suggestions_from(query, source);
  if (found) cache().store(key, *found, now + kSuggestKeptFor, now);
  return found;
}

Result<std::vector<StockSuggestion>> suggest_stocks(const std::string& query) {
  return suggest_stocks_from(query, SuggestSource{});
}

}  // namespace moravik

// The chart service's answers are the shapes public client code reads, not a published
// contract: every step looks before it takes, and what it cannot place it skips or names.
#include "quotes/charts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "models/codes.h"
#include "models/json_read.h"
#include "quotes/quotes.h"

namespace moravik {
namespace {

// The answers are a few levels deep; anything much deeper is not theirs.
constexpr std::size_t kMaxAnswerDepth = 16;

const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (object.type != JsonValue::Type::Object) return nullptr;
  const JsonValue* found = nullptr;
  for (const auto& [name, value] : object.object) {
    if (name == key) found = &value;  // like a map: the last of duplicates
  }
  return found;
}

// A number written as a number or as a decimal string; nothing for anything else.
std::optional<double> number_of(const JsonValue& value) {
  switch (value.type) {
    case JsonValue::Type::Integer:
      return static_cast<double>(value.integer);
    case JsonValue::Type::Unsigned:
      return static_cast<double>(value.unsigned_integer);
    case JsonValue::Type::Float:
      return value.floating;
    case JsonValue::Type::String: {
      std::string_view text = value.string;
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (text.empty()) return std::nullopt;
      double parsed = 0.0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
      return parsed;
    }
    default:
      return std::nullopt;
  }
}

bool plausible_price(double price) {
  return std::isfinite(price) && price >= 0 && price <= kMaxPrice;
}

bool plausible_volume(double volume) {
  return std::isfinite(volume) && volume >= 0;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2024-12-13" as it stands, "20241213" with dashes put in; nothing for any other text.
std::optional<std::string> day_of(std::string_view text) {
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && all_digits(text.substr(0, 4)) &&
      all_digits(text.substr(5, 2)) && all_digits(text.substr(8, 2))) {
    return std::string(text);
  }
  if (text.size() == 8 && all_digits(text)) {
    std::string day(text.substr(0, 4));
    day.append("-").append(text.substr(4, 2)).append("-").append(text.substr(6, 2));
    return day;
  }
  return std::nullopt;
}

// The service's error: its own non-zero code.
AppError service_refused(std::string_view code) {
  return AppError::network("行情服务器返回错误 (代码 " + std::string(code) + ")");
}

// The answer's object for `code`: the JSON read, "code" 0 (as a number or a string),
// data.CODE an object.
Result<const JsonValue*> entry_for(const JsonValue& root, std::string_view code) {
  const JsonValue* status = member(root, "code");
  if (status == nullptr) return fail(unrecognised_answer());
  const std::optional<double> status_number = number_of(*status);
  if (!status_number) return fail(unrecognised_answer());
  if (*status_number != 0) {
    // Written back as the service wrote it, briefly: it is outside text.
    const std::string shown = status->type == JsonValue::Type::String
                                  ? status->string.substr(0, 16)
                                  : std::to_string(static_cast<long long>(*status_number));
    return fail(service_refused(shown));
  }
  const JsonValue* data = member(root, "data");
  const JsonValue* entry = data != nullptr ? member(*data, code) : nullptr;
  if (entry == nullptr || entry->type != JsonValue::Type::Object) return fail(unrecognised_answer());
  return entry;
}

Result<JsonValue> read_answer(std::string_view body) {
  auto root = parse_json(body, kMaxAnswerDepth);
  if (!root || root->type != JsonValue::Type::Object) return fail(unrecognised_answer());
  return std::move(*root);
}

std::string_view period_name(KlinePeriod period) {
  switch (period) {
    case KlinePeriod::Week:
      return "week";
    case KlinePeriod::Month:
      return "month";
    case KlinePeriod::Day:
      break;
  }
  return "day";
}

// One row: date, open, close, high, low, volume, then anything (ignored).
std::optional<KlineBar> bar_of(const JsonValue& row) {
  if (row.type != JsonValue::Type::Array || row.array.size() < 6) return std::nullopt;
  if (row.array[0].type != JsonValue::Type::String) return std::nullopt;
  auto date = day_of(row.array[0].string);
  const auto open = number_of(row.array[1]);
  const auto close = number_of(row.array[2]);
  const auto high = number_of(row.array[3]);
  const auto low = number_of(row.array[4]);
  const auto volume = number_of(row.array[5]);
  if (!date || !open || !close || !high || !low || !volume) return std::nullopt;
  if (!plausible_price(*open) || !plausible_price(*close) || !plausible_price(*high) ||
      !plausible_price(*low) || !plausible_volume(*volume)) {
    return std::nullopt;
  }
  return KlineBar{std::move(*date), *open, *high, *low, *close, *volume};
}

// "0930" as "09:30"; nothing for a time no clock shows.
std::optional<std::string> minute_of(std::string_view text) {
  if (text.size() != 4 || !all_digits(text)) return std::nullopt;
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[2] - '0') * 10 + (text[3] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  std::string time(text.substr(0, 2));
  time.append(":").append(text.substr(2, 2));
  return time;
}

// "0930 1525.00 227 34617500.00" split at runs of spaces.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ') ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

std::optional<double> number_in(std::string_view word) {
  JsonValue value;
  value.type = JsonValue::Type::String;
  value.string = word;
  return number_of(value);
}

// The previous close from the quote beside the minutes: qt.CODE, a list of fields, the
// previous close at index 4. Nothing when the answer has none we can read.
std::optional<double> prev_close_of(const JsonValue& entry, std::string_view code) {
  const JsonValue* qt = member(entry, "qt");
  const JsonValue* fields = qt != nullptr ? member(*qt, code) : nullptr;
  if (fields == nullptr || fields->type != JsonValue::Type::Array || fields->array.size() <= 4) {
    return std::nullopt;
  }
  const auto prev = number_of(fields->array[4]);
  if (!prev || !plausible_price(*prev) || *prev == 0) return std::nullopt;
  return prev;
}

Result<std::string> fetch_body(const std::string& url, const ChartSource& source) {
  auto answer = get_one(url, source);
  if (!answer) return fail(std::move(answer.error()));
  // The service writes JSON in UTF-8; a byte-order mark or a declared charset still wins.
  return decode_body(answer->body, answer->content_type);
}

}  // namespace

std::string kline_url(const ChartSource& source, const KlineRequest& request) {
  std::string url = source.base_url;
  url.append(market_of(request.code) == Market::HongKong ? kHongKongKlinePath : kKlinePath)
      .append("?param=")
      .append(request.code)
      .append(",");
  url.append(period_name(request.period)).append(",,,").append(std::to_string(request.count)).append(",");
  if (request.adjust == KlineAdjust::Forward) url.append("qfq");
  return url;
}

std::string minutes_url(const ChartSource& source, std::string_view code) {
  std::string url = source.base_url;
  url.append(kMinutesPath).append("?code=").append(code);
  return url;
}

Result<std::vector<KlineBar>> parse_kline_answer(std::string_view body, const KlineRequest& request,
                                                 std::size_t keep_last) {
  auto root = read_answer(body);
  if (!root) return fail(std::move(root.error()));
  auto entry = entry_for(*root, request.code);
  if (!entry) return fail(std::move(entry.error()));

  const std::string plain(period_name(request.period));
  const JsonValue* rows = nullptr;
  if (request.adjust == KlineAdjust::Forward) rows = member(**entry, "qfq" + plain);
  // Indices have only the unadjusted list: for them both are the same.
  if (rows == nullptr) rows = member(**entry, plain);
  if (rows == nullptr || rows->type != JsonValue::Type::Array) return fail(unrecognised_answer());

  std::vector<KlineBar> bars;
  bars.reserve(rows->array.size());
  for (const JsonValue& row : rows->array) {
    if (auto bar = bar_of(row)) bars.push_back(std::move(*bar));
  }
  if (bars.empty()) return fail(AppError::network("暂无K线数据"));
  // Oldest first, as the service writes them; a list written the other way is turned.
  if (bars.front().date > bars.back().date) std::reverse(bars.begin(), bars.end());
  if (bars.size() > keep_last) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(keep_last));
  return bars;
}

Result<MinuteSeries> parse_minutes_answer(std::string_view body, std::string_view code) {
  auto root = read_answer(body);
  if (!root) return fail(std::move(root.error()));
  auto entry = entry_for(*root, code);
  if (!entry) return fail(std::move(entry.error()));

  const JsonValue* day = member(**entry, "data");
  const JsonValue* date = day != nullptr ? member(*day, "date") : nullptr;
  const JsonValue* rows = day != nullptr ? member(*day, "data") : nullptr;
  if (date == nullptr || date->type != JsonValue::Type::String || rows == nullptr ||
      rows->type != JsonValue::Type::Array) {
    return fail(unrecognised_answer());
  }
  auto day_text = day_of(date->string);
  if (!day_text) return fail(unrecognised_answer());

  MinuteSeries series;
  series.date = std::move(*day_text);
  series.prev_close = prev_close_of(**entry, code);
  series.points.reserve(rows->array.size());
  double last_volume = 0.0;
  double weighted = 0.0;  // price × minute volume, for an answer without amounts
  for (const JsonValue& row : rows->array) {
    if (row.type != JsonValue::Type::String) continue;
    const std::vector<std::string_view> words = words_of(row.string);
    if (words.size() < 3) continue;
    auto time = minute_of(words[0]);
    const auto price = number_in(words[1]);
    const auto volume = number_in(words[2]);
    if (!time || !price || !volume || !plausible_price(*price) || !plausible_volume(*volume)) continue;
    // One point a minute, in order: a repeated or earlier minute is dropped.
    if (!series.points.empty() && *time <= series.points.back().time) continue;
    // A cumulative figure that falls back (a correction) counts as no volume this minute.
    const double minute_volume = std::max(0.0, *volume - last_volume);
    last_volume = std::max(last_volume, *volume);
    weighted += *price * minute_volume;
    std::optional<double> amount = words.size() >= 4 ? number_in(words[3]) : std::nullopt;
    double average = *price;
    if (last_volume > 0) {
      average = amount && std::isfinite(*amount) && *amount >= 0 ? *amount / (last_volume * 100)
                                                                 : weighted / last_volume;
    }
    if (!plausible_price(average)) average = *price;
    series.points.push_back({std::move(*time), *price, average, minute_volume});
  }
  if (series.points.empty()) return fail(AppError::network("暂无分时数据"));
  return series;
}

Result<std::vector<KlineBar>> fetch_kline_from(const KlineRequest& request, const ChartSource& source) {
  auto body = fetch_body(kline_url(source, request), source);
  if (!body) return fail(std::move(body.error()));
  return parse_kline_answer(*body, request, static_cast<std::size_t>(std::max(request.count, 1)));
}

Result<MinuteSeries> fetch_minutes_from(std::string_view code, const ChartSource& source) {
  auto body = fetch_body(minutes_url(source, code), source);
  if (!body) return fail(std::move(body.error()));
  return parse_minutes_answer(*body, code);
}

}  // namespace moravik

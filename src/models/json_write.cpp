#include "models/json_write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/ascii.h"
#include "models/record_fields.h"

namespace moravik {

namespace {

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

// Rough size of one written Stock beyond its texts, so that a list is built with one or two
// allocations instead of one per doubling.
constexpr std::size_t kStockOverhead = 190;

std::size_t stock_text_size(const Stock& stock) {
  return stock.id.size() + stock.code.size() + stock.name.size() + stock.group_name.size() +
         stock.notes.size() + stock.created_at.size() + stock.updated_at.size();
}

// A list as "[a,b,...]", each record in its own JSON form.
template <typename Record>
void append_list(std::string& out, const std::vector<Record>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json(out, values[i]);
  }
  out.push_back(']');
}

void append_value(std::string& out, const std::string& text) {
  append_json_string(out, text);
}
void append_value(std::string& out, std::string_view text) {
  append_json_string(out, text);
}
void append_value(std::string& out, double value) {
  append_json_number(out, value);
}
void append_value(std::string& out, std::int32_t value) {
  append_integer(out, value);
}
void append_value(std::string& out, std::int64_t value) {
  append_integer(out, value);
}
void append_value(std::string& out, bool value) {
  out.append(value ? "true" : "false");
}
void append_value(std::string& out, const std::optional<double>& value) {
  if (value) {
    append_json_number(out, *value);
  } else {
    out.append("null");
  }
}
void append_value(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out.append("null");
  }
}
template <typename Record>
void append_value(std::string& out, const std::vector<Record>& values) {
  append_list(out, values);
}

// The text before each member's value, `{"key":` for the first and `,"key":` after it,
// made from the table's keys at compile time: one append for each member rather than
// three. Keys are our own field names: plain ASCII that never needs escaping.
template <const auto& Fields>
struct MemberPrefixes {
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(Fields)>>;
  static constexpr std::array<std::size_t, kCount + 1> kOffsets = [] {
    std::array<std::size_t, kCount + 1> offsets{};
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) { ((offsets[i + 1] = offsets[i] + field.key.size() + 4, ++i), ...); },
        Fields);
    return offsets;
  }();
  static constexpr std::array<char, kOffsets[kCount]> kText = [] {
    std::array<char, kOffsets[kCount]> text{};
    std::size_t at = 0;
    const auto put = [&](std::string_view key) {
      text[at] = at == 0 ? '{' : ',';
      text[at + 1] = '"';
      at += 2;
      for (const char c : key) text[at++] = c;
      text[at] = '"';
      text[at + 1] = ':';
      at += 2;
    };
    std::apply([&](const auto&... field) { (put(field.key), ...); }, Fields);
    return text;
  }();
  static constexpr std::string_view at(std::size_t i) {
    return {kText.data() + kOffsets[i], kOffsets[i + 1] - kOffsets[i]};
  }
};

// A record as one compact object, its keys in the order of its field table.
template <const auto& Fields, typename Record, std::size_t... I>
void append_members(std::string& out, const Record& value, std::index_sequence<I...> /*members*/) {
  using Table = std::remove_cvref_t<decltype(Fields)>;
  ((out.append(MemberPrefixes<Fields>::at(I)),
    append_value(out, value.*std::tuple_element_t<I, Table>::pointer)),
   ...);
}

template <const auto& Fields, typename Record>
void append_object(std::string& out, const Record& value) {
  append_members<Fields>(
      out, value, std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(Fields)>>>{});
  out.push_back('}');
}

// One field's key and its writer, for writing a record's fields in an order other than
// its table's.
template <typename Record>
struct FieldWriter {
  std::string_view key;
  void (*write)(std::string&, const Record&);
};

template <auto Pointer>
void write_member(std::string& out, const typename RecordField<Pointer>::Record& value) {
  append_value(out, value.*Pointer);
}

// A record's fields with their keys in byte order, as the export document has them.
template <typename... Fields>
constexpr auto fields_by_key(const std::tuple<Fields...>& fields) {
  using Record = typename std::tuple_element_t<0, std::tuple<Fields...>>::Record;
  auto writers = std::apply(
      [](const auto&... field) {
        return std::array<FieldWriter<Record>, sizeof...(Fields)>{
            FieldWriter<Record>{field.key, &write_member<std::remove_cvref_t<decltype(field)>::pointer>}...};
      },
      fields);
  std::ranges::sort(writers, {}, &FieldWriter<Record>::key);
  return writers;
}

constexpr auto kStockFieldsByKey = fields_by_key(kStockFields);
constexpr auto kAlertFieldsByKey = fields_by_key(kAlertFields);

// A list of the export document: `"name": [` then each record's keys in byte order, each
// member on a line of its own at the record's indentation.
template <typename Record, std::size_t N>
void append_export_list(std::string& out, std::string_view name, const std::vector<Record>& records,
                        const std::array<FieldWriter<Record>, N>& writers) {
  out.append("  \"").append(name).append("\": [");
  if (records.empty()) {
    out.push_back(']');
    return;
  }
  out.push_back('\n');
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.append(i == 0 ? "    {" : ",\n    {");
    for (std::size_t j = 0; j < writers.size(); ++j) {
      out.append(j == 0 ? "\n      \"" : ",\n      \"");
      out.append(writers[j].key).append("\": ");
      writers[j].write(out, records[i]);
    }
    out.append("\n    }");
  }
  out.append("\n  ]");
}

}  // namespace

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest round-trip digits come from to_chars; only their layout is ours.
  std::array<char, 40> scientific{};
  auto [sci_end, ec] = std::to_chars(scientific.data(), scientific.data() + scientific.size(), value,
                                     std::chars_format::scientific);
  std::string_view text(scientific.data(), static_cast<std::size_t>(sci_end - scientific.data()));

  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e_pos = text.find('e');
  const std::string_view mantissa = text.substr(0, e_pos);
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_pos + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  std::array<char, 20> digit_buffer{};
  std::size_t digit_count = 0;
  for (char c : mantissa) {
    if (c != '.') digit_buffer[digit_count++] = c;
  }
  const std::string_view digits(digit_buffer.data(), digit_count);

  std::array<char, 48> buffer{};
  std::size_t n = 0;
  auto put = [&](char c) { buffer[n++] = c; };
  auto put_all = [&](std::string_view s) {
    for (char c : s) buffer[n++] = c;
  };
  if (negative) put('-');

  // The decimal exponent of the shortest digits decides the notation; comparing it is the
  // same as comparing the double with 1e-5 and 1e16, which are exactly those doubles.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= integer_digits) {
        put_all(digits);
        for (std::size_t i = digits.size(); i < integer_digits; ++i) put('0');
        put_all(".0");
      } else {
        put_all(digits.substr(0, integer_digits));
        put('.');
        put_all(digits.substr(integer_digits));
      }
    } else {
      put_all("0.");
      for (int i = -1; i > exponent; --i) put('0');
      put_all(digits);
    }
  } else {
    put(digits.front());
    if (digits.size() > 1) {
      put('.');
      put_all(digits.substr(1));
    }
    put('e');
    put(exponent < 0 ? '-' : '+');
    auto [exp_end, exp_ec] =
        std::to_chars(buffer.data() + n, buffer.data() + buffer.size(), std::abs(exponent));
    n = static_cast<std::size_t>(exp_end - buffer.data());
  }
  out.append(buffer.data(), n);
}

namespace {

// Whether any of eight bytes is a control character, a quote or a backslash: the usual
// word-at-a-time tests (a byte below n; a byte equal to zero after an exclusive or),
// exact as a yes or no. Most texts have none, and are then passed over a word at a time.
bool any_to_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::uint64_t word = 0; i + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!any_to_escape(word)) {
        i += sizeof word - 1;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHexDigitsLower[byte >> 4], kHexDigitsLower[byte & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

void append_json(std::string& out, const Stock& value) {
  append_object<kStockFields>(out, value);
}

void append_json(std::string& out, const StockView& value) {
  append_object<kStockViewFields>(out, value);
}

namespace {

// The first `levels` levels as [{"price":…,"volume":…},…].
void append_book(std::string& out, const std::array<BookLevel, 5>& book, std::size_t levels) {
  out.push_back('[');
  for (std::size_t i = 0; i < levels && i < book.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_object<kBookLevelFields>(out, book[i]);
  }
  out.push_back(']');
}

}  // namespace

void append_json(std::string& out, const StockQuote& value) {
  // The order book follows the table's fields: it is held in place with its length
  // beside it (book_levels), which a field row cannot express.
  append_members<kStockQuoteFields>(
      out, value, std::make_index_sequence<std::tuple_size_v<decltype(kStockQuoteFields)>>{});
  out.append(",\"bids\":");
  append_book(out, value.bids, value.book_levels);
  out.append(",\"asks\":");
  append_book(out, value.asks, value.book_levels);
  // Only the figures a line gave: an A-share's answer stays exactly as it always was.
  std::apply(
      [&](const auto&... field) {
        const auto write = [&](const auto& member, std::string_view key) {
          if (member == std::remove_cvref_t<decltype(member)>{}) return;
          out.append(",\"").append(key).append("\":");
          append_value(out, member);
        };
        (write(value.*field.pointer, field.key), ...);
      },
      kStockQuoteMarketFields);
  out.push_back('}');
}

void append_json(std::string& out, const GroupStat& value) {
  append_object<kGroupStatFields>(out, value);
}

void append_json(std::string& out, const GroupDeletion& value) {
  append_object<kGroupDeletionFields>(out, value);
}

void append_json(std::string& out, const std::vector<std::string>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, values[i]);
  }
  out.push_back(']');
}

void append_json(std::string& out, const DashboardStats& value) {
  append_object<kDashboardStatsFields>(out, value);
}

void append_json(std::string& out, const AppSettings& value) {
  append_object<kAppSettingsFields>(out, value);
}

void append_json(std::string& out, const ImportColumn& value) {
  append_object<kImportColumnFields>(out, value);
}

void append_json(std::string& out, const ImportCounts& value) {
  append_object<kImportCountsFields>(out, value);
}

void append_json(std::string& out, const Alert& value) {
  append_object<kAlertFields>(out, value);
}

void append_json(std::string& out, const FiredAlert& value) {
  append_object<kFiredAlertFields>(out, value);
}

void append_json(std::string& out, const std::vector<Alert>& values) {
  append_list(out, values);
}

void append_json(std::string& out, const std::vector<FiredAlert>& values) {
  append_list(out, values);
}

void append_json(std::string& out, const AlertLogEntry& value) {
  append_object<kAlertLogEntryFields>(out, value);
}

void append_json(std::string& out, const std::vector<AlertLogEntry>& values) {
  append_list(out, values);
}

void append_json(std::string& out, const std::vector<Stock>& values) {
  std::size_t size = 2;
  for (const auto& stock : values) size += stock_text_size(stock) + kStockOverhead;
  out.reserve(out.size() + size);
  append_list(out, values);
}

void append_json(std::string& out, const std::vector<StockQuote>& values) {
  append_list(out, values);
}

void append_json(std::string& out, const KlineBar& value) {
  append_object<kKlineBarFields>(out, value);
}

void append_json(std::string& out, const std::vector<KlineBar>& values) {
  out.reserve(out.size() + values.size() * 96);
  append_list(out, values);
}

void append_json(std::string& out, const MinutePoint& value) {
  append_object<kMinutePointFields>(out, value);
}

void append_json(std::string& out, const StockSuggestion& value) {
  append_object<kStockSuggestionFields>(out, value);
}

void append_json(std::string& out, const std::vector<StockSuggestion>& values) {
  append_list(out, values);
}

void append_json(std::string& out, const MinuteSeries& value) {
  out.reserve(out.size() + value.points.size() * 72);
  append_object<kMinuteSeriesFields>(out, value);
}

std::string export_document(const std::vector<Stock>& stocks, const std::vector<Alert>& alerts,
                            const std::vector<std::string>& groups) {
  std::string out;
  std::size_t size = 32 + alerts.size() * 400 + groups.size() * 40;
  for (const auto& stock : stocks) size += stock_text_size(stock) + kStockOverhead + 150;
  out.reserve(size);
  out.append("{\n");
  append_export_list(out, "stocks", stocks, kStockFieldsByKey);
  if (!alerts.empty()) {
    out.append(",\n");
    append_export_list(out, "alerts", alerts, kAlertFieldsByKey);
  }
  if (!groups.empty()) {
    out.append(",\n  \"groups\": [");
    for (std::size_t i = 0; i < groups.size(); ++i) {
      out.append(i == 0 ? "\n    " : ",\n    ");
      append_json_string(out, groups[i]);
    }
    out.append("\n  ]");
  }
  out.append("\n}");
  return out;
}

}  // namespace moravik

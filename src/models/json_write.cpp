#include "models/json_write.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace moravik {

namespace {

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

void append_key(std::string& out, std::string_view key) {
  // Keys are our own field names: plain ASCII that never needs escaping.
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

// Rough size of one written Stock beyond its texts, so that a list is built with one or two
// allocations instead of one per doubling.
constexpr std::size_t kStockOverhead = 160;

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

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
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
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

void append_json(std::string& out, const Stock& value) {
  append_key(out.append("{"), "id");
  append_json_string(out, value.id);
  append_key(out.append(","), "code");
  append_json_string(out, value.code);
  append_key(out.append(","), "name");
  append_json_string(out, value.name);
  append_key(out.append(","), "group_name");
  append_json_string(out, value.group_name);
  append_key(out.append(","), "cost_price");
  append_json_number(out, value.cost_price);
  append_key(out.append(","), "quantity");
  append_integer(out, value.quantity);
  append_key(out.append(","), "notes");
  append_json_string(out, value.notes);
  append_key(out.append(","), "created_at");
  append_json_string(out, value.created_at);
  append_key(out.append(","), "updated_at");
  append_json_string(out, value.updated_at);
  out.push_back('}');
}

namespace {

// The first `levels` levels as [{"price":…,"volume":…},…].
void append_book(std::string& out, const std::array<BookLevel, 5>& book, std::size_t levels) {
  out.push_back('[');
  for (std::size_t i = 0; i < levels && i < book.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_key(out.append("{"), "price");
    append_json_number(out, book[i].price);
    append_key(out.append(","), "volume");
    append_json_number(out, book[i].volume);
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace

void append_json(std::string& out, const StockQuote& value) {
  append_key(out.append("{"), "code");
  append_json_string(out, value.code);
  append_key(out.append(","), "name");
  append_json_string(out, value.name);
  append_key(out.append(","), "current_price");
  append_json_number(out, value.current_price);
  append_key(out.append(","), "change");
  append_json_number(out, value.change);
  append_key(out.append(","), "change_percent");
  append_json_number(out, value.change_percent);
  append_key(out.append(","), "open");
  append_json_number(out, value.open);
  append_key(out.append(","), "high");
  append_json_number(out, value.high);
  append_key(out.append(","), "low");
  append_json_number(out, value.low);
  append_key(out.append(","), "volume");
  append_json_number(out, value.volume);
  append_key(out.append(","), "prev_close");
  append_json_number(out, value.prev_close);
  append_key(out.append(","), "amount");
  append_json_number(out, value.amount);
  append_key(out.append(","), "date");
  append_json_string(out, value.date);
  append_key(out.append(","), "time");
  append_json_string(out, value.time);
  append_key(out.append(","), "status");
  append_json_string(out, value.status);
  append_key(out.append(","), "bids");
  append_book(out, value.bids, value.book_levels);
  append_key(out.append(","), "asks");
  append_book(out, value.asks, value.book_levels);
  out.push_back('}');
}

void append_json(std::string& out, const GroupStat& value) {
  append_key(out.append("{"), "group_name");
  append_json_string(out, value.group_name);
  append_key(out.append(","), "stock_count");
  append_integer(out, value.stock_count);
  append_key(out.append(","), "total_cost");
  append_json_number(out, value.total_cost);
  out.push_back('}');
}

void append_json(std::string& out, const DashboardStats& value) {
  append_key(out.append("{"), "total_stocks");
  append_integer(out, value.total_stocks);
  append_key(out.append(","), "total_groups");
  append_integer(out, value.total_groups);
  append_key(out.append(","), "total_cost");
  append_json_number(out, value.total_cost);
  append_key(out.append(","), "group_stats");
  append_list(out, value.group_stats);
  out.push_back('}');
}

void append_json(std::string& out, const AppSettings& value) {
  append_key(out.append("{"), "auto_lock_minutes");
  append_integer(out, value.auto_lock_minutes);
  append_key(out.append(","), "refresh_interval");
  append_integer(out, value.refresh_interval);
  out.push_back('}');
}

void append_json(std::string& out, const ImportCounts& value) {
  append_key(out.append("{"), "imported");
  append_integer(out, value.imported);
  append_key(out.append(","), "skipped");
  append_integer(out, value.skipped);
  append_key(out.append(","), "codes_rewritten");
  append_integer(out, value.codes_rewritten);
  append_key(out.append(","), "rows_without_code");
  append_integer(out, value.rows_without_code);
  append_key(out.append(","), "columns");
  out.push_back('[');
  for (const ImportColumn& column : value.columns) {
    if (out.back() != '[') out.push_back(',');
    append_key(out.append("{"), "field");
    append_json_string(out, column.field);
    append_key(out.append(","), "header");
    append_json_string(out, column.header);
    out.push_back('}');
  }
  out.append("]}");
}

void append_json(std::string& out, const Alert& value) {
  append_key(out.append("{"), "id");
  append_json_string(out, value.id);
  append_key(out.append(","), "code");
  append_json_string(out, value.code);
  append_key(out.append(","), "kind");
  append_json_string(out, value.kind);
  append_key(out.append(","), "threshold");
  append_json_number(out, value.threshold);
  append_key(out.append(","), "enabled");
  out.append(value.enabled ? "true" : "false");
  append_key(out.append(","), "armed");
  out.append(value.armed ? "true" : "false");
  append_key(out.append(","), "created_at");
  append_json_string(out, value.created_at);
  append_key(out.append(","), "last_fired_at");
  if (value.last_fired_at) {
    append_json_string(out, *value.last_fired_at);
  } else {
    out.append("null");
  }
  out.push_back('}');
}

void append_json(std::string& out, const FiredAlert& value) {
  append_key(out.append("{"), "id");
  append_json_string(out, value.id);
  append_key(out.append(","), "code");
  append_json_string(out, value.code);
  append_key(out.append(","), "kind");
  append_json_string(out, value.kind);
  append_key(out.append(","), "threshold");
  append_json_number(out, value.threshold);
  append_key(out.append(","), "current_price");
  append_json_number(out, value.current_price);
  append_key(out.append(","), "change_percent");
  append_json_number(out, value.change_percent);
  append_key(out.append(","), "fired_at");
  append_json_string(out, value.fired_at);
  out.push_back('}');
}

void append_json(std::string& out, const std::vector<Alert>& values) {
  append_list(out, values);
}

void append_json(std::string& out, const std::vector<FiredAlert>& values) {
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
  append_key(out.append("{"), "date");
  append_json_string(out, value.date);
  append_key(out.append(","), "open");
  append_json_number(out, value.open);
  append_key(out.append(","), "high");
  append_json_number(out, value.high);
  append_key(out.append(","), "low");
  append_json_number(out, value.low);
  append_key(out.append(","), "close");
  append_json_number(out, value.close);
  append_key(out.append(","), "volume");
  append_json_number(out, value.volume);
  out.push_back('}');
}

void append_json(std::string& out, const std::vector<KlineBar>& values) {
  out.reserve(out.size() + values.size() * 96);
  append_list(out, values);
}

void append_json(std::string& out, const MinutePoint& value) {
  append_key(out.append("{"), "time");
  append_json_string(out, value.time);
  append_key(out.append(","), "price");
  append_json_number(out, value.price);
  append_key(out.append(","), "avg_price");
  append_json_number(out, value.avg_price);
  append_key(out.append(","), "volume");
  append_json_number(out, value.volume);
  out.push_back('}');
}

void append_json(std::string& out, const MinuteSeries& value) {
  append_key(out.append("{"), "date");
  append_json_string(out, value.date);
  append_key(out.append(","), "prev_close");
  if (value.prev_close) {
    append_json_number(out, *value.prev_close);
  } else {
    out.append("null");
  }
  append_key(out.append(","), "points");
  out.reserve(out.size() + value.points.size() * 72);
  append_list(out, value.points);
  out.push_back('}');
}

std::string export_document(const std::vector<Stock>& stocks) {
  if (stocks.empty()) return "{\n  \"stocks\": []\n}";
  std::string out;
  std::size_t size = 32;
  for (const auto& stock : stocks) size += stock_text_size(stock) + kStockOverhead + 120;
  out.reserve(size);
  out.append("{\n  \"stocks\": [\n");
  // Keys in byte order, each member line at the entry's indentation; the separators and
  // keys are fixed text, appended in one piece each.
  for (std::size_t i = 0; i < stocks.size(); ++i) {
    const Stock& stock = stocks[i];
    out.append(i == 0 ? "    {\n      \"code\": " : ",\n    {\n      \"code\": ");
    append_json_string(out, stock.code);
    out.append(",\n      \"cost_price\": ");
    append_json_number(out, stock.cost_price);
    out.append(",\n      \"created_at\": ");
    append_json_string(out, stock.created_at);
    out.append(",\n      \"group_name\": ");
    append_json_string(out, stock.group_name);
    out.append(",\n      \"id\": ");
    append_json_string(out, stock.id);
    out.append(",\n      \"name\": ");
    append_json_string(out, stock.name);
    out.append(",\n      \"notes\": ");
    append_json_string(out, stock.notes);
    out.append(",\n      \"quantity\": ");
    append_integer(out, stock.quantity);
    out.append(",\n      \"updated_at\": ");
    append_json_string(out, stock.updated_at);
    out.append("\n    }");
  }
  out.append("\n  ]\n}");
  return out;
}

}  // namespace moravik

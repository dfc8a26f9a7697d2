// Writing records as JSON. Our own writer: the number forms are fixed (0.0, 1500.0,
// 1e+16, 1.5e-7, null for a value that is not finite) and no library prints them so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/records.h"

namespace moravik {

// Shortest text that reads back as the same double, ".0" kept on integral values, plain
// notation for magnitudes in [1e-5, 1e16), exponent with explicit sign otherwise, "null"
// for NaN and infinities.
void append_json_number(std::string& out, double value);
// A JSON string: quote, backslash and control characters escaped; everything else raw UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Compact JSON (the form every command answer takes), keys in record field order.
void append_json(std::string& out, const Stock& value);
// The same bytes as the Stock it views.
void append_json(std::string& out, const StockView& value);
void append_json(std::string& out, const StockQuote& value);
void append_json(std::string& out, const GroupStat& value);
void append_json(std::string& out, const GroupDeletion& value);
void append_json(std::string& out, const std::vector<std::string>& values);
void append_json(std::string& out, const DashboardStats& value);
void append_json(std::string& out, const AppSettings& value);
void append_json(std::string& out, const ImportColumn& value);
void append_json(std::string& out, const ImportCounts& value);
void append_json(std::string& out, const Alert& value);
void append_json(std::string& out, const FiredAlert& value);
void append_json(std::string& out, const std::vector<Alert>& values);
void append_json(std::string& out, const std::vector<FiredAlert>& values);
void append_json(std::string& out, const AlertLogEntry& value);
void append_json(std::string& out, const std::vector<AlertLogEntry>& values);
void append_json(std::string& out, const std::vector<Stock>& values);
void append_json(std::string& out, const std::vector<StockQuote>& values);
void append_json(std::string& out, const KlineBar& value);
void append_json(std::string& out, const std::vector<KlineBar>& values);
void append_json(std::string& out, const MinutePoint& value);
void append_json(std::string& out, const StockSuggestion& value);
void append_json(std::string& out, const std::vector<StockSuggestion>& values);
// prev_close is null when the answer carried none.
void append_json(std::string& out, const MinuteSeries& value);

template <typename T>
std::string to_json(const T& value) {
  std::string out;
  append_json(out, value);
  return out;
}
inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// The export document: {"stocks": [...]} pretty-printed with two-space indentation, each
// entry's keys in byte order, "[]" for no entries, no newline at the end. The alerts, when
// there are any, follow as "alerts": [...] in the same form; without any, the document is
// exactly what builds before alerts were exported wrote. The stored groups, when there
// are any, come last as "groups": ["name", ...], in their order.
std::string export_document(const std::vector<Stock>& stocks, const std::vector<Alert>& alerts = {},
                            const std::vector<std::string>& groups = {});

}  // namespace moravik

#include "models/csv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "models/json_write.h"

namespace moravik {

namespace {

constexpr std::array<std::string_view, 6> kColumns = {"代码", "名称", "分组", "成本价", "数量", "备注"};

void append_cell(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string line_prefix(std::size_t line) {
  return "第 " + std::to_string(line) + " 行";
}

// Whether the byte at `at` ends a line: a LF, or a CR with no LF after it (a CRLF ends
// its line at the LF).
bool ends_line(std::string_view text, std::size_t at) {
  return text[at] == '\n' || (text[at] == '\r' && (at + 1 >= text.size() || text[at + 1] != '\n'));
}

// One record of the text and the line it starts on.
struct Record {
  std::size_t line = 0;
  std::vector<std::string> cells;
};

// Reads records one at a time. A line end is CRLF, LF or a lone CR; inside quotes it is
// part of the cell. A quote inside an unquoted cell is kept as it stands, as spreadsheet
// programs read it.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : text_(text) {}

  // The next record, nothing at the end of the text, or the fault.
  std::expected<std::optional<Record>, std::string> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    Record record;
    record.line = line_;
    std::string cell;
    for (;;) {
      if (pos_ < text_.size() && text_[pos_] == '"') {
        const std::size_t opened_on = line_;
        ++pos_;
        for (;;) {
          if (pos_ >= text_.size()) return std::unexpected(line_prefix(opened_on) + "的引号没有闭合");
          const char c = text_[pos_++];
          if (c == '"') {
            if (pos_ < text_.size() && text_[pos_] == '"') {
              cell.push_back('"');
              ++pos_;
              continue;
            }
            break;
          }
          if (ends_line(text_, pos_ - 1)) ++line_;
          cell.push_back(c);
        }
        if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n') {
          return std::unexpected(line_prefix(line_) + "的引号之后应为逗号或行尾");
        }
      } else {
        const std::size_t end = text_.find_first_of(",\r\n", pos_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        cell.append(text_.substr(pos_, stop - pos_));
        pos_ = stop;
      }
      record.cells.push_back(std::move(cell));
      cell.clear();
      if (pos_ >= text_.size()) return record;
      const char separator = text_[pos_++];
      if (separator == ',') continue;
      if (separator == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      ++line_;
      return record;
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// A cell as a message quotes it, cut short on a character boundary when it is long.
std::string quoted(std::string_view cell) {
  constexpr std::size_t kMax = 32;
  std::string out = "\"";
  if (cell.size() <= kMax) {
    out.append(cell);
  } else {
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80) --cut;
    out.append(cell.substr(0, cut)).append("…");
  }
  return out.append("\"");
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::expected<double, std::string> read_cost(std::string_view cell) {
  std::string_view text = trimmed(cell);
  if (text.empty()) return 0.0;
  // One sign at most: from_chars takes a minus but not a plus, so "+-1" must be refused here.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::unexpected(quoted(cell) + " 不是数字");
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::unexpected(quoted(cell) + " 不是数字");
  }
  if (!std::isfinite(value)) return std::unexpected(quoted(cell) + " 不是有限的数字");
  return value;
}

std::expected<std::int32_t, std::string> read_quantity(std::string_view cell) {
  std::string_view text = trimmed(cell);
  if (text.empty()) return 0;
  if (text.front() == '+') {  // as in read_cost: one sign at most
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::unexpected(quoted(cell) + " 不是整数");
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && end == text.data() + text.size() &&
                                               (value < std::numeric_limits<std::int32_t>::min() ||
                                                value > std::numeric_limits<std::int32_t>::max()))) {
    return std::unexpected(quoted(cell) + " 超出 32 位整数范围");
  }
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::unexpected(quoted(cell) + " 不是整数");
  }
  return static_cast<std::int32_t>(value);
}

bool all_empty(const std::vector<std::string>& cells, std::size_t from = 0) {
  for (std::size_t i = from; i < cells.size(); ++i) {
    if (!cells[i].empty()) return false;
  }
  return true;
}

// The line a byte offset lies on, counted as RecordReader counts.
std::size_t line_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (ends_line(text, i)) ++line;
  }
  return line;
}

}  // namespace

std::string stocks_csv(const std::vector<Stock>& stocks) {
  std::string out;
  out.reserve(64 + stocks.size() * 96);
  out.append(kUtf8Bom).append(kCsvHeader).append("\r\n");
  for (const Stock& stock : stocks) {
    append_cell(out, stock.code);
    out.push_back(',');
    append_cell(out, stock.name);
    out.push_back(',');
    append_cell(out, stock.group_name);
    out.push_back(',');
    // The JSON number form reads back the same in every spreadsheet; "null" would not.
    if (std::isfinite(stock.cost_price)) append_json_number(out, stock.cost_price);
    out.push_back(',');
    out.append(std::to_string(stock.quantity));
    out.push_back(',');
    append_cell(out, stock.notes);
    out.append("\r\n");
  }
  return out;
}

bool looks_like_stocks_csv(std::string_view text) {
  const bool bom = text.starts_with(kUtf8Bom);
  if (bom) text.remove_prefix(kUtf8Bom.size());
  if (text.starts_with("代码,") || text.starts_with("\"代码\",")) return true;
  // After a BOM anything but a JSON object is taken for a CSV, so that a wrong header is
  // named as such.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return bom && (first == std::string_view::npos || text[first] != '{');
}

std::expected<std::vector<Stock>, std::string> read_stocks_csv(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  // The line of the fault, not its byte index: the line is what a user can find.
  if (auto fault = utf8_fault_offset(text)) {
    return std::unexpected(line_prefix(line_of(text, *fault)) +
                           "不是有效的 UTF-8 文本（请以 UTF-8 编码保存 CSV）");
  }

  RecordReader reader(text);
  auto header = reader.next();
  if (!header) return std::unexpected(std::move(header.error()));
  const auto& first = *header;
  const bool header_ok = first && first->cells.size() >= kColumns.size() &&
                         all_empty(first->cells, kColumns.size()) &&
                         std::equal(kColumns.begin(), kColumns.end(), first->cells.begin());
  if (!header_ok) return std::unexpected("第 1 行应为表头 " + std::string(kCsvHeader));

  std::vector<Stock> stocks;
  for (;;) {
    auto next = reader.next();
    if (!next) return std::unexpected(std::move(next.error()));
    auto& row = *next;
    if (!row) break;
    Record& record = *row;
    if (all_empty(record.cells)) continue;
    // Spreadsheet programs may carry empty cells past the last column; they hold nothing.
    if (record.cells.size() < kColumns.size() || !all_empty(record.cells, kColumns.size())) {
      return std::unexpected(line_prefix(record.line) + "应有 " + std::to_string(kColumns.size()) +
                             " 列，实有 " + std::to_string(record.cells.size()) + " 列");
    }
    auto invalid = [&record](std::size_t column, std::string_view reason) {
      return std::unexpected(line_prefix(record.line) + "的" + std::string(kColumns[column]) +
                             "无效: " + std::string(reason));
    };
    Stock stock;
    stock.code = std::move(record.cells[0]);
    if (stock.code.empty()) return invalid(0, "不能为空");
    stock.name = std::move(record.cells[1]);
    if (stock.name.empty()) return invalid(1, "不能为空");
    stock.group_name = record.cells[2].empty() ? std::string(kDefaultGroupName) : std::move(record.cells[2]);
    auto cost = read_cost(record.cells[3]);
    if (!cost) return invalid(3, cost.error());
    stock.cost_price = *cost;
    auto quantity = read_quantity(record.cells[4]);
    if (!quantity) return invalid(4, quantity.error());
    stock.quantity = *quantity;
    stock.notes = std::move(record.cells[5]);
    stocks.push_back(std::move(stock));
  }
  return stocks;
}

}  // namespace moravik

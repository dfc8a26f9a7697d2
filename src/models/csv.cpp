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
#include "models/codes.h"
#include "models/json_write.h"

namespace moravik {

namespace {

enum FieldIndex : std::size_t { kCode, kName, kGroup, kCost, kQuantity, kNotes, kFieldCount };

struct FieldNames {
  std::string_view field;                   // the Stock field
  std::array<std::string_view, 5> headers;  // the names it goes by; the first is ours
};

// The header names that brokerages' position lists use beside our own.
constexpr std::array<FieldNames, kFieldCount> kFields = {{
    {"code", {"代码", "证券代码", "股票代码"}},
    {"name", {"名称", "证券名称", "股票名称"}},
    {"group_name", {"分组"}},
    {"cost_price", {"成本价", "参考成本价", "买入均价", "持仓成本", "成本均价"}},
    {"quantity", {"数量", "股票余额", "持仓数量", "当前持仓", "实际数量"}},
    {"notes", {"备注"}},
}};

std::optional<std::size_t> field_named(std::string_view header) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    for (std::string_view name : kFields[i].headers) {
      if (!name.empty() && name == header) return i;
    }
  }
  return std::nullopt;
}

// The characters that make a spreadsheet read a cell as a formula.
bool starts_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// Whether a text would be taken for a formula, looking past apostrophes: "'=x" needs the
// guard as much as "=x", or it would lose its own apostrophe on the way back in.
bool needs_formula_guard(std::string_view text) {
  while (text.starts_with('\'')) text.remove_prefix(1);
  return starts_formula(text);
}

// The cell as stocks_csv wrote it, the guarding apostrophe removed again.
std::string_view unguarded(std::string_view cell) {
  if (cell.starts_with('\'') && needs_formula_guard(cell.substr(1))) cell.remove_prefix(1);
  return cell;
}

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

void append_text_cell(std::string& out, std::string_view text) {
  if (!needs_formula_guard(text)) {
    append_cell(out, text);
    return;
  }
  std::string guarded = "'";
  guarded.append(text);
  append_cell(out, guarded);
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
  RecordReader(std::string_view text, char separator) : text_(text), separator_(separator) {}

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
        if (pos_ < text_.size() && text_[pos_] != separator_ && text_[pos_] != '\r' && text_[pos_] != '\n') {
          return std::unexpected(line_prefix(line_) + (separator_ == ',' ? "的引号之后应为逗号或行尾"
                                                                         : "的引号之后应为制表符或行尾"));
        }
      } else {
        const char stops[] = {separator_, '\r', '\n', '\0'};
        const std::size_t end = text_.find_first_of(stops, pos_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        cell.append(text_.substr(pos_, stop - pos_));
        pos_ = stop;
      }
      record.cells.push_back(std::move(cell));
      cell.clear();
      if (pos_ >= text_.size()) return record;
      const char separator = text_[pos_++];
      if (separator == separator_) continue;
      if (separator == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      ++line_;
      return record;
    }
  }

 private:
  std::string_view text_;
  char separator_;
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

// Brokerages write codes and figures as ="600519" so that a spreadsheet keeps the leading
// zeros; the value is what lies between the quotes. Only for the code and number cells: a
// name or note of that form is the user's own text.
std::string_view spreadsheet_value(std::string_view cell) {
  const std::string_view text = trimmed(cell);
  if (text.size() >= 3 && text.starts_with("=\"") && text.ends_with('"')) {
    return text.substr(2, text.size() - 3);
  }
  return cell;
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
  // Brokerages write holdings as "1000.00"; a fraction of zeros is still a whole number.
  if (const std::size_t dot = text.find('.');
      dot != std::string_view::npos && dot > 0 &&
      text.find_first_not_of('0', dot + 1) == std::string_view::npos) {
    text = text.substr(0, dot);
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

// A cell as a message names it, cut short on a character boundary when it is long.
std::string shortened(std::string_view cell) {
  std::string text = quoted(cell);
  return text.substr(1, text.size() - 2);
}

// A code holds digits; a row whose code cell has none is a totals line or a remark.
// Full-width digits count: they are digits to whoever typed them.
bool has_digit(std::string_view cell) {
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] >= '0' && cell[i] <= '9') return true;
    if (cell.substr(i).starts_with("\xEF\xBC") && i + 2 < cell.size() &&
        static_cast<unsigned char>(cell[i + 2]) >= 0x90 && static_cast<unsigned char>(cell[i + 2]) <= 0x99) {
      return true;
    }
  }
  return false;
}

// Tab-separated when the first line, split at tabs, names a code column; otherwise commas.
char separator_of(std::string_view text) {
  const std::string_view first_line = text.substr(0, text.find_first_of("\r\n"));
  if (first_line.find('\t') == std::string_view::npos) return ',';
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(first_line.find('\t', start), first_line.size());
    std::string_view cell = trimmed(first_line.substr(start, end - start));
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') cell = cell.substr(1, cell.size() - 2);
    if (field_named(cell) == kCode) return '\t';
    if (end == first_line.size()) return ',';
    start = end + 1;
  }
}

struct Header {
  // The column of each field; kNoColumn where the file has none.
  std::array<std::size_t, kFieldCount> at{};
};
constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

std::expected<Header, std::string> read_header(const std::vector<std::string>& cells) {
  Header header;
  header.at.fill(kNoColumn);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto field = field_named(trimmed(cells[i]));
    // The first column of a field wins; a second one (成本价 beside 参考成本价) is ignored.
    if (field && header.at[*field] == kNoColumn) header.at[*field] = i;
  }
  auto names = [](std::size_t field) {
    const auto& headers = kFields[field].headers;
    return "（列名应为 " + std::string(headers[0]) + "、" + std::string(headers[1]) + " 或 " +
           std::string(headers[2]) + "）";
  };
  // Without a code column nothing says the text is a table of stocks at all.
  if (header.at[kCode] == kNoColumn) {
    return std::unexpected("文件既不是 CSV 也不是有效的 JSON: 第 1 行没有代码列" + names(kCode));
  }
  if (header.at[kName] == kNoColumn) {
    return std::unexpected(line_prefix(1) + "的表头缺少名称列" + names(kName));
  }
  return header;
}

}  // namespace

std::string stocks_csv(const std::vector<Stock>& stocks) {
  std::string out;
  out.reserve(64 + stocks.size() * 96);
  out.append(kUtf8Bom).append(kCsvHeader).append("\r\n");
  for (const Stock& stock : stocks) {
    // Stored codes are canonical and never start a formula; one kept from an older build
    // might, so it is guarded like the other text.
    append_text_cell(out, stock.code);
    out.push_back(',');
    append_text_cell(out, stock.name);
    out.push_back(',');
    append_text_cell(out, stock.group_name);
    out.push_back(',');
    // The JSON number form reads back the same in every spreadsheet; "null" would not.
    if (std::isfinite(stock.cost_price)) append_json_number(out, stock.cost_price);
    out.push_back(',');
    out.append(std::to_string(stock.quantity));
    out.push_back(',');
    append_text_cell(out, stock.notes);
    out.append("\r\n");
  }
  return out;
}

bool looks_like_stocks_csv(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos || (text[first] != '{' && text[first] != '[');
}

std::expected<CsvImport, std::string> read_stocks_csv(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  // The line of the fault, not its byte index: the line is what a user can find.
  if (auto fault = utf8_fault_offset(text)) {
    return std::unexpected(line_prefix(line_of(text, *fault)) +
                           "不是有效的 UTF-8 文本（请以 UTF-8 编码保存 CSV）");
  }

  RecordReader reader(text, separator_of(text));
  auto first = reader.next();
  if (!first) return std::unexpected(std::move(first.error()));
  const std::optional<Record>& header_record = *first;
  if (!header_record) return std::unexpected(std::string("文件既不是 CSV 也不是有效的 JSON: 文件是空的"));
  const std::vector<std::string>& header_cells = header_record->cells;
  auto header = read_header(header_cells);
  if (!header) return std::unexpected(std::move(header.error()));

  CsvImport result;
  for (std::size_t i = 0; i < header_cells.size(); ++i) {
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      if (header->at[field] == i) {
        result.columns.push_back({std::string(kFields[field].field), header_cells[i]});
      }
    }
  }
  // Spreadsheet programs may carry empty cells past the last header; they hold nothing.
  std::size_t width = header_cells.size();
  while (width > 0 && trimmed(header_cells[width - 1]).empty()) --width;

  for (;;) {
    auto next = reader.next();
    if (!next) return std::unexpected(std::move(next.error()));
    auto& row = *next;
    if (!row) break;
    Record& record = *row;
    if (all_empty(record.cells)) continue;
    if (record.cells.size() < width || !all_empty(record.cells, width)) {
      return std::unexpected(line_prefix(record.line) + "应有 " + std::to_string(width) + " 列，实有 " +
                             std::to_string(record.cells.size()) + " 列");
    }
    auto cell = [&](std::size_t field) -> std::string_view {
      const std::size_t at = header->at[field];
      return at < record.cells.size() ? std::string_view(record.cells[at]) : std::string_view();
    };
    auto invalid = [&](std::size_t field, std::string_view reason) {
      return std::unexpected(line_prefix(record.line) + "的" + header_cells[header->at[field]] +
                             "无效: " + std::string(reason));
    };

    const std::string_view written = trimmed(spreadsheet_value(unguarded(cell(kCode))));
    if (!has_digit(written)) {
      ++result.rows_without_code;
      continue;
    }
    auto code = normalize_stock_code(written);
    if (!code) {
      return std::unexpected(line_prefix(record.line) + ": 股票代码格式不正确: " + shortened(written));
    }
    if (*code != written) ++result.codes_rewritten;

    Stock stock;
    stock.code = std::move(*code);
    stock.name = std::string(unguarded(cell(kName)));
    if (stock.name.empty()) return invalid(kName, "不能为空");
    const std::string_view group = unguarded(cell(kGroup));
    stock.group_name = group.empty() ? std::string(kDefaultGroupName) : std::string(group);
    auto cost = read_cost(spreadsheet_value(cell(kCost)));
    if (!cost) return invalid(kCost, cost.error());
    stock.cost_price = *cost;
    auto quantity = read_quantity(spreadsheet_value(cell(kQuantity)));
    if (!quantity) return invalid(kQuantity, quantity.error());
    stock.quantity = *quantity;
    stock.notes = std::string(unguarded(cell(kNotes)));
    result.stocks.push_back(std::move(stock));
  }
  return result;
}

}  // namespace moravik

#include "models/import_document.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>

#include "models/codes.h"
#include "models/csv.h"
#include "models/json_read.h"

namespace moravik {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The number written by `count` digits at `at`, or -1 when one of them is no digit.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The JSON reader's messages (shared with the command arguments, whose wording is fixed)
// put into the words an import shows its user. The reader builds them from a few fixed
// shapes; whatever is not one of them is shown as it came.
std::string found_in_chinese(std::string_view found) {
  struct Kind {
    std::string_view english;
    std::string_view chinese;
  };
  static constexpr Kind kKinds[] = {
      {"boolean `", "布尔值 "}, {"integer `", "整数 "}, {"floating point `", "小数 "}};
  if (found == "null") return "空值 null";
  if (found == "sequence") return "数组";
  if (found == "map") return "对象";
  if (found.starts_with("string ")) return "文本 " + std::string(found.substr(7));
  for (const Kind& kind : kKinds) {
    if (found.starts_with(kind.english) && found.ends_with('`')) {
      const std::string_view value = found.substr(kind.english.size());
      return std::string(kind.chinese) + std::string(value.substr(0, value.size() - 1));
    }
  }
  return std::string(found);
}

std::string reading_in_chinese(std::string_view message) {
  struct Wanted {
    std::string_view english;
    std::string_view chinese;
  };
  // Ends, not splits: a found text may itself hold ", expected ".
  static constexpr Wanted kWanted[] = {
      {", expected a string", "文本"},    {", expected f64", "数字"},
      {", expected i32", "整数"},         {", expected i64", "整数"},
      {", expected a boolean", "布尔值"}, {", expected struct Stock", "对象或数组"}};
  const auto key_in = [&](std::string_view prefix) {
    return std::string(
        message.substr(prefix.size() + 2, message.size() - prefix.size() - 3));  // past " `", before "`"
  };
  if (message.starts_with("missing field `")) return "缺少字段 " + key_in("missing field");
  if (message.starts_with("duplicate field `")) return "字段 " + key_in("duplicate field") + " 出现了两次";
  if (message.starts_with("invalid length ")) {
    const std::string_view rest = message.substr(15);
    const std::string_view length = rest.substr(0, rest.find(','));
    return "数组长度 " + std::string(length) + " 不正确";
  }
  for (const Wanted& wanted : kWanted) {
    if (!message.ends_with(wanted.english)) continue;
    const std::string_view found = message.substr(0, message.size() - wanted.english.size());
    if (found.starts_with("invalid type: ")) {
      return "应为" + std::string(wanted.chinese) + "，实为" + found_in_chinese(found.substr(14));
    }
    if (found.starts_with("invalid value: ")) {
      const bool wide = wanted.english.ends_with("i64");
      return found_in_chinese(found.substr(15)) + (wide ? " 超出 64 位整数范围" : " 超出 32 位整数范围");
    }
  }
  return std::string(message);
}

std::string entry_fault(std::size_t index, std::string_view field, std::string_view message,
                        std::string_view noun = "记录") {
  std::string text = "第 " + std::to_string(index + 1) + " 条";
  text.append(noun);
  if (field.empty()) return text.append("无效: ").append(message);
  return text.append("的 ").append(field).append(" 无效: ").append(message);
}

struct EntryFault {
  std::string_view field;
  std::string_view message;
};

// The checks beyond the field types, in field order, so that the first fault of an entry
// is the one named.
std::optional<EntryFault> check_entry(const Stock& stock) {
  if (!is_uuid_text(stock.id)) return EntryFault{"id", "应为小写的 36 位 UUID 文本"};
  if (stock.code.empty()) return EntryFault{"code", "不能为空"};
  if (stock.name.empty()) return EntryFault{"name", "不能为空"};
  if (!std::isfinite(stock.cost_price)) return EntryFault{"cost_price", "不是有限的数字"};
  if (!is_rfc3339_timestamp(stock.created_at)) return EntryFault{"created_at", "应为 RFC 3339 时间"};
  if (!is_rfc3339_timestamp(stock.updated_at)) return EntryFault{"updated_at", "应为 RFC 3339 时间"};
  if (stock.position < 0 || stock.position > kMaxPosition) {
    return EntryFault{"position", "应为 0 到 9007199254740991 的整数"};
  }
  return std::nullopt;
}

// The kinds an alert may have (the backend's alert commands know the same four).
constexpr std::string_view kKnownAlertKinds[] = {"price_above", "price_below", "change_above",
                                                 "change_below"};

std::optional<EntryFault> check_alert(const Alert& alert) {
  if (!is_uuid_text(alert.id)) return EntryFault{"id", "应为小写的 36 位 UUID 文本"};
  if (std::ranges::find(kKnownAlertKinds, alert.kind) == std::ranges::end(kKnownAlertKinds)) {
    return EntryFault{"kind", "未知的提醒类型"};
  }
  if (!std::isfinite(alert.threshold)) return EntryFault{"threshold", "不是有限的数字"};
  if (alert.kind.starts_with("price_") && !(alert.threshold > 0.0)) {
    return EntryFault{"threshold", "价格阈值必须大于 0"};
  }
  if (!is_rfc3339_timestamp(alert.created_at)) return EntryFault{"created_at", "应为 RFC 3339 时间"};
  if (alert.last_fired_at && !is_rfc3339_timestamp(*alert.last_fired_at)) {
    return EntryFault{"last_fired_at", "应为 RFC 3339 时间"};
  }
  return std::nullopt;
}

// A UUID in its checked text form as the 128-bit number it writes: the same text always
// gives the same number and no other text does, and no id has to be copied to be kept.
struct UuidValue {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const UuidValue&) const = default;
};

struct UuidHash {
  std::size_t operator()(const UuidValue& id) const { return id.high ^ (id.low * 0x9E3779B97F4A7C15u); }
};

UuidValue uuid_value(std::string_view text) {
  UuidValue id;
  int digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    const auto nibble = static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    std::uint64_t& half = digits < 16 ? id.high : id.low;
    half = (half << 4) | nibble;
    ++digits;
  }
  return id;
}

// Where the JSON reader stopped, as an editor shows it: "第 2 行第 5 列: …". The reader
// counts the bytes it has taken, the offending one included; the column counts characters.
std::string where_json_breaks(std::string_view text, std::size_t taken) {
  const std::size_t at = std::min(taken > 0 ? taken - 1 : 0, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  std::string where = "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列";
  if (at >= text.size()) return where + ": 文件在此处意外结束";
  return where + ": 此处不是有效的 JSON 内容";
}

constexpr std::string_view kShape = R"(文件应为导出的 {"stocks": [...]} 形式)";

// Reads an export document from the JSON reader's events, one entry at a time: each entry
// becomes a small tree, is read by the strict Stock reader and checked, then dropped. A
// long document never exists as a whole tree (for 100,000 entries that tree would take
// several times the memory of the records, every byte of it touched for the first time).
class ExportReader {
 public:
  // An export spends about 380 bytes on an entry; sized from that, the id table is not
  // rebuilt while it grows.
  explicit ExportReader(std::string_view text) : text_(text) {
    entry_.type = JsonValue::Type::Object;
    ids_.reserve(text.size() / 380);
  }

  std::vector<Stock>& stocks() { return stocks_; }
  std::optional<std::vector<Alert>>& alerts() { return alerts_; }
  std::optional<std::vector<std::string>>& groups() { return groups_; }
  std::int64_t codes_rewritten() const { return codes_rewritten_; }
  std::string& error() { return error_; }
  bool saw_stocks() const { return saw_stocks_; }

  // Each value is written into a slot that keeps its buffers from entry to entry: with
  // the same keys in every entry, reading one allocates nothing but the record's texts.
  bool null() {
    return scalar([](JsonValue& v) { v.type = JsonValue::Type::Null; });
  }
  bool boolean(bool value) {
    return scalar([value](JsonValue& v) {
      v.type = JsonValue::Type::Bool;
      v.boolean = value;
    });
  }
  bool number_integer(std::int64_t value) {
    return scalar([value](JsonValue& v) {
      v.type = JsonValue::Type::Integer;
      v.integer = value;
    });
  }
  bool number_unsigned(std::uint64_t value) {
    return scalar([value](JsonValue& v) {
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        v.type = JsonValue::Type::Integer;
        v.integer = static_cast<std::int64_t>(value);
      } else {
        v.type = JsonValue::Type::Unsigned;
        v.unsigned_integer = value;
      }
    });
  }
  bool number_float(double value, const std::string& /*text*/) {
    return scalar([value](JsonValue& v) {
      v.type = JsonValue::Type::Float;
      v.floating = value;
    });
  }
  // Copied, not moved: the reader keeps reusing its own buffer for the next token.
  bool string(std::string& value) {
    return scalar([&value](JsonValue& v) {
      v.type = JsonValue::Type::String;
      v.string.assign(value);
    });
  }
  bool binary(nlohmann::json::binary_t& /*value*/) { return fail("unexpected binary value"); }
  bool key(std::string& key) {
    if (state_ == State::TopObject && skip_depth_ == 0) {
      if (key == "stocks") {
        if (saw_stocks_) return fail(std::string(kShape) + ": stocks 出现了两次");
        saw_stocks_ = true;
        list_ = List::Stocks;
        state_ = State::StocksValue;
      } else if (key == "alerts") {
        if (alerts_) return fail(std::string(kShape) + ": alerts 出现了两次");
        alerts_.emplace();
        list_ = List::Alerts;
        state_ = State::StocksValue;
      } else if (key == "groups") {
        if (groups_) return fail(std::string(kShape) + ": groups 出现了两次");
        groups_.emplace();
        list_ = List::Groups;
        state_ = State::StocksValue;
      }
      return true;
    }
    if (state_ == State::Entry && skip_depth_ == 0) pending_key_.assign(key);
    return true;
  }
  bool start_object(std::size_t /*size*/) { return open(JsonValue::Type::Object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(JsonValue::Type::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*e*/) {
    return fail("文件既不是 CSV 也不是有效的 JSON: " + where_json_breaks(text_, position));
  }

 private:
  // StocksValue, StocksArray and Entry read the list `list_` names: stocks, alerts or
  // the names of the groups.
  enum class State { Start, TopObject, StocksValue, StocksArray, Entry, Done };
  enum class List { Stocks, Alerts, Groups };

  std::string not_an_array() const {
    switch (list_) {
      case List::Stocks:
        return std::string(kShape) + ": stocks 应为数组";
      case List::Alerts:
        return std::string(kShape) + ": alerts 应为数组";
      case List::Groups:
        break;
    }
    return std::string(kShape) + ": groups 应为数组";
  }

  std::string group_fault(std::size_t index, std::string_view message) const {
    return "第 " + std::to_string(index + 1) + " 个分组无效: " + std::string(message);
  }

  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // The slot of the next member of the entry being read.
  JsonValue& member_slot() {
    if (used_ == entry_.object.size()) entry_.object.emplace_back();
    JsonMember& member = entry_.object[used_++];
    member.first.assign(pending_key_);
    return member.second;
  }

  // A value inside something being skipped, or a whole value where one is expected.
  template <typename Fill>
  bool scalar(Fill fill) {
    if (skip_depth_ > 0) return true;
    switch (state_) {
      case State::Start:
        return fail(std::string(kShape));
      case State::TopObject:
        return true;  // the value of a key other than "stocks"
      case State::StocksValue:
        return fail(not_an_array());
      case State::StocksArray: {
        JsonValue value;
        fill(value);
        return finish_entry(value);
      }
      case State::Entry:
        fill(member_slot());
        return true;
      case State::Done:
        return true;
    }
    return true;
  }

  bool open(JsonValue::Type type) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    switch (state_) {
      case State::Start:
        if (type != JsonValue::Type::Object) return fail(std::string(kShape));
        state_ = State::TopObject;
        return true;
      case State::TopObject:
        skip_depth_ = 1;  // the value of a key other than "stocks"
        return true;
      case State::StocksValue:
        if (type != JsonValue::Type::Array) return fail(not_an_array());
        state_ = State::StocksArray;
        return true;
      case State::StocksArray:
        if (list_ == List::Groups) {
          const std::size_t index = groups_.has_value() ? groups_->size() : 0;
          return fail(group_fault(
              index, type == JsonValue::Type::Object ? "应为文本，实为对象" : "应为文本，实为数组"));
        }
        if (type == JsonValue::Type::Object) {
          state_ = State::Entry;
          used_ = 0;
        } else {
          skip_depth_ = 1;  // an array in place of an entry: only its type is reported
          array_entry_ = true;
        }
        return true;
      case State::Entry:
        // A container as a field's value is the wrong type whatever it holds; the reader
        // only needs to see its kind.
        member_slot().type = type;
        skip_depth_ = 1;
        return true;
      case State::Done:
        return true;
    }
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      if (skip_depth_ == 0 && array_entry_) {
        array_entry_ = false;
        JsonValue array;
        array.type = JsonValue::Type::Array;
        return finish_entry(array);
      }
      return true;
    }
    switch (state_) {
      case State::Entry:
        state_ = State::StocksArray;
        entry_.object.resize(used_);
        return finish_entry(entry_);
      case State::StocksArray:
        state_ = State::TopObject;
        return true;
      case State::TopObject:
        state_ = State::Done;
        return true;
      default:
        return true;
    }
  }

  bool finish_alert(const JsonValue& entry) {
    std::vector<Alert>& alerts = alerts_.has_value() ? *alerts_ : alerts_.emplace();
    const std::size_t index = alerts.size();
    auto alert = read_alert(entry);
    if (!alert) {
      return fail(entry_fault(index, alert.error().field, reading_in_chinese(alert.error().message), "提醒"));
    }
    if (auto fault = check_alert(*alert)) {
      return fail(entry_fault(index, fault->field, fault->message, "提醒"));
    }
    auto code = normalize_stock_code(alert->code);
    if (!code) return fail(entry_fault(index, "code", "股票代码格式不正确: " + alert->code, "提醒"));
    alert->code = std::move(*code);
    if (auto [at, fresh] = alert_ids_.try_emplace(uuid_value(alert->id), index); !fresh) {
      return fail(entry_fault(index, "id", "与第 " + std::to_string(at->second + 1) + " 条提醒重复", "提醒"));
    }
    alerts.push_back(std::move(*alert));
    return true;
  }

  // A group's name: a text not empty, not given before.
  bool finish_group(const JsonValue& value) {
    std::vector<std::string>& groups = groups_.has_value() ? *groups_ : groups_.emplace();
    const std::size_t index = groups.size();
    if (auto text = read_string(value); !text) {
      return fail(group_fault(index, reading_in_chinese(text.error())));
    }
    if (value.string.empty()) return fail(group_fault(index, "不能为空"));
    if (const auto at = std::ranges::find(groups, value.string); at != groups.end()) {
      return fail(group_fault(index, "与第 " + std::to_string(at - groups.begin() + 1) + " 个分组重复"));
    }
    groups.push_back(value.string);
    return true;
  }

  bool finish_entry(const JsonValue& entry) {
    if (list_ == List::Alerts) return finish_alert(entry);
    if (list_ == List::Groups) return finish_group(entry);
    const std::size_t index = stocks_.size();
    auto stock = read_stock(entry);
    if (!stock) {
      return fail(entry_fault(index, stock.error().field, reading_in_chinese(stock.error().message)));
    }
    if (auto fault = check_entry(*stock)) return fail(entry_fault(index, fault->field, fault->message));
    // An export made before entries had a place: it is given one after the others.
    if (std::ranges::none_of(entry.object,
                             [](const JsonMember& member) { return member.first == "position"; })) {
      stock->position = kUnplacedPosition;
    }
    auto code = normalize_stock_code(stock->code);
    if (!code) return fail(entry_fault(index, "code", "股票代码格式不正确: " + stock->code));
    if (*code != stock->code) {
      ++codes_rewritten_;
      stock->code = std::move(*code);
    }
    if (auto [at, fresh] = ids_.try_emplace(uuid_value(stock->id), index); !fresh) {
      return fail(entry_fault(index, "id", "与第 " + std::to_string(at->second + 1) + " 条记录重复"));
    }
    stocks_.push_back(std::move(*stock));
    return true;
  }

  std::string_view text_;
  State state_ = State::Start;
  std::size_t skip_depth_ = 0;
  std::int64_t codes_rewritten_ = 0;
  bool array_entry_ = false;
  bool saw_stocks_ = false;
  JsonValue entry_;       // an object; its members are reused from entry to entry
  std::size_t used_ = 0;  // members of entry_ that belong to the entry being read
  std::string pending_key_;
  std::vector<Stock> stocks_;
  std::unordered_map<UuidValue, std::size_t, UuidHash> ids_;  // id → index of the entry that has it
  List list_ = List::Stocks;
  std::optional<std::vector<Alert>> alerts_;
  std::unordered_map<UuidValue, std::size_t, UuidHash> alert_ids_;
  std::optional<std::vector<std::string>> groups_;
  std::string error_;
};

std::expected<ImportDocument, std::string> read_export_document(std::string_view text) {
  ExportReader reader(text);
  try {
    if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader)) {
      if (reader.error().empty()) reader.error() = "文件既不是 CSV 也不是有效的 JSON";
      return std::unexpected(std::move(reader.error()));
    }
  } catch (const std::exception& e) {
    // The reader reports through the callbacks; this is only for what it cannot, such as
    // running out of memory.
    return std::unexpected(std::string("文件无法读取: ") + e.what());
  }
  if (!reader.saw_stocks()) return std::unexpected(std::string(kShape) + ": 缺少 stocks");
  ImportDocument document;
  document.format = ImportDocument::Format::Export;
  document.stocks = std::move(reader.stocks());
  document.alerts = std::move(reader.alerts());
  document.groups = std::move(reader.groups());
  document.codes_rewritten = reader.codes_rewritten();
  return document;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!is_digit(c) && !(c >= 'a' && c <= 'f')) {
      return false;
    }
  }
  return true;
}

// date-time of RFC 3339: full-date "T" partial-time time-offset, "t" and "z" allowed as
// the grammar allows them, a leap second allowed as 60.
bool is_rfc3339_timestamp(std::string_view text) {
  if (text.size() < 20) return false;
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  const int hour = digits_at(text, 11, 2);
  const int minute = digits_at(text, 14, 2);
  const int second = digits_at(text, 17, 2);
  if (year < 0 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == start) return false;
  }
  std::string_view offset = text.substr(at);
  if (offset == "Z" || offset == "z") return true;
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return false;
  const int offset_hour = digits_at(offset, 1, 2);
  const int offset_minute = digits_at(offset, 4, 2);
  return offset_hour >= 0 && offset_hour <= 23 && offset_minute >= 0 && offset_minute <= 59;
}

std::expected<ImportDocument, std::string> read_import_document(std::string_view text) {
  if (!looks_like_stocks_csv(text)) {
    // An editor may have put a byte-order mark before a JSON document.
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    return read_export_document(text);
  }
  auto rows = read_stocks_csv(text);
  if (!rows) return std::unexpected(std::move(rows.error()));
  ImportDocument document;
  document.format = ImportDocument::Format::Csv;
  document.stocks = std::move(rows->stocks);
  document.codes_rewritten = rows->codes_rewritten;
  document.rows_without_code = rows->rows_without_code;
  document.columns = std::move(rows->columns);
  return document;
}

}  // namespace moravik

// Reading the command arguments. A small JSON tree of our own (parsed through
// nlohmann's SAX reader) keeps what a map would lose: duplicate keys and whether a
// number was written as an integer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "models/records.h"

namespace moravik {

// A struct, not std::pair: a pair's member type must be complete where the pair is named,
// and here it is the type being defined (clang with GCC's library refuses it).
struct JsonMember;

struct JsonValue {
  enum class Type { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;            // Type::Integer (negative integers, or any that fit)
  std::uint64_t unsigned_integer = 0;  // Type::Unsigned (integers above INT64_MAX)
  double floating = 0.0;               // Type::Float (written with a point or an exponent)
  std::string string;
  std::vector<JsonValue> array;
  std::vector<JsonMember> object;  // members in document order, duplicates kept
};

struct JsonMember {
  std::string first;  // the key
  JsonValue second;   // its value
};

// Parses one JSON document; the error is a readable description. Nesting deeper than
// max_depth is refused so that a hostile body cannot exhaust the stack. A document that
// fails part-way may have carried a password: what was read of it is wiped before it is
// freed, and the error never quotes it.
std::expected<JsonValue, std::string> parse_json(std::string_view text, std::size_t max_depth = 128);

// Overwrites every text in the tree (keys and strings) in place, before it is freed.
void wipe_json(JsonValue& value);

// A parse error of the JSON reader as a user reads it: without the library's exception id
// and without the last token read (which may be a piece of a secret).
std::string readable_json_parse_error(std::string_view what, const std::string& last_token);

// Readers give the value or the reader's message ("invalid type: integer `5`, expected a
// string", "missing field `code`", "duplicate field `name`", "invalid value: ...",
// "invalid length ..."), which the dispatcher puts into its argument rejection.
std::expected<std::string, std::string> read_string(const JsonValue& value);
std::expected<std::vector<std::string>, std::string> read_string_list(const JsonValue& value);
std::expected<bool, std::string> read_bool(const JsonValue& value);
// "merge" or "replace".
std::expected<ImportMode, std::string> read_import_mode(const JsonValue& value);
std::expected<double, std::string> read_number(const JsonValue& value);
// The quotes of a refresh as check_alerts reads them: an array of objects with `code`
// and, each a number or null, `current_price` and `change_percent`; other keys (the rest
// of a fetch_quotes answer) are ignored.
std::expected<std::vector<QuotePrice>, std::string> read_quote_prices(const JsonValue& value);
std::expected<CreateStockRequest, std::string> read_create_stock_request(const JsonValue& value);
std::expected<UpdateStockRequest, std::string> read_update_stock_request(const JsonValue& value);
std::expected<AppSettings, std::string> read_app_settings(const JsonValue& value);

// Where reading a record failed: the key of the field at fault (empty when the value is
// no record at all) and the reader's message.
struct RecordError {
  std::string field;
  std::string message;
};
// A whole Stock, every field required, as an import reads each entry of a document.
std::expected<Stock, RecordError> read_stock(const JsonValue& value);
// A whole Alert, every field required (last_fired_at may be null), as an export holds it.
std::expected<Alert, RecordError> read_alert(const JsonValue& value);

}  // namespace moravik

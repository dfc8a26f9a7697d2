/*
 * Turns JSON text into a JsonValue tree and the tree into the program's records, with readable
 * messages when either step fails. parse_json drives nlohmann's SAX parser into a TreeBuilder,
 * which holds the partly built document and overwrites it if parsing fails. The read functions
 * then take a finished tree: scalar fields go through the read_into overloads, and records through
 * read_record, which follows a field table built at compile time from the record's own
 * description. Command arguments get a plain message back, while stocks and alerts also get the
 * name of the faulty field.
 */
#include "models/json_read.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <tuple>
#include <type_traits>

#include "crypto/secret.h"
#include "models/json_write.h"
#include "models/record_fields.h"

namespace moravik {

// nlohmann's text starts with its exception id and quotes the last token read. The id
// means nothing to a user, and the token may be a piece of a password, so both go.
std::string readable_json_parse_error(std::string_view what, const std::string& last_token) {
  if (what.starts_with("[json.exception.")) {
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  std::string text(what);
  // This must match nlohmann's wording to the character, since only an exact match is erased.
  // Anything after the quoted token, such as what the parser expected, stays in the message.
  const std::string quoted = "; last read: '" + last_token + "'";
  if (const std::size_t at = text.find(quoted); at != std::string::npos) text.erase(at, quoted.size());
  return text;
}

namespace {

// Builds the tree from nlohmann's SAX events. Containers under construction wait on a stack
// of their own and are moved into their holder when they close, so no pointer into a growing
// vector is ever kept.
class TreeBuilder {
 public:
  // The depth counts open arrays and objects only, so a limit of 0 still accepts a lone scalar as
  // the document.
  explicit TreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  // Each event handler answers true to go on and false to make the parser stop. Values without
  // children go straight to put.
  bool null() { return put(JsonValue{}); }
  bool boolean(bool value) {
    JsonValue v;
    v.type = JsonValue::Type::Bool;
    v.boolean = value;
    return put(std::move(v));
  }
  bool number_integer(std::int64_t value) {
    JsonValue v;
    v.type = JsonValue::Type::Integer;
    v.integer = value;
    return put(std::move(v));
  }
  // nlohmann reports integers without a minus sign here, so 5 and -5 would otherwise differ in
  // type. Values up to 9223372036854775807 become Integer; from 9223372036854775808 on they stay
  // Unsigned. The integer readers rely on this: in a parsed tree, Unsigned means too large for a
  // signed 64-bit integer.
  bool number_unsigned(std::uint64_t value) {
    JsonValue v;
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      v.type = JsonValue::Type::Integer;
      v.integer = static_cast<std::int64_t>(value);
    } else {
      v.type = JsonValue::Type::Unsigned;
      v.unsigned_integer = value;
    }
    return put(std::move(v));
  }
  // Integers too large for 64 bits also arrive here, because nlohmann falls back to a double for
  // them.
  bool number_float(double value, const std::string& /*text*/) {
    JsonValue v;
    v.type = JsonValue::Type::Float;
    v.floating = value;
    return put(std::move(v));
  }
  bool string(std::string& value) {
    JsonValue v;
    v.type = JsonValue::Type::String;
    // The SAX interface hands over its buffer as non-const, so the text can be moved out instead
    // of copied.
    v.string = std::move(value);
    return put(std::move(v));
  }
  bool binary(nlohmann::json::binary_t& /*value*/) {
    // Text JSON has no binary values; only the binary formats report them.
    error_ = "unexpected binary value";
    return false;
  }
  bool start_object(std::size_t /*size*/) { return open(JsonValue::Type::Object); }
  bool key(std::string& key) {
    // A key event comes only between an accepted start_object and its end, so the stack is not
    // empty and its top frame is that object.
    stack_.back().pending_key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(JsonValue::Type::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& last_token,
                   const nlohmann::detail::exception& e) {
    // The message has to be built before the two wipes below, because it reads both of the strings
    // they overwrite.
    error_ = readable_json_parse_error(e.what(), last_token);
    // Both quote the token read last, which may be a piece of a password. They are the
    // parser's temporaries, freed once this returns: overwritten first.
    wipe_memory(const_cast<char*>(last_token.data()),
                last_token.size());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    wipe_memory(const_cast<char*>(e.what()),
                std::strlen(e.what()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    return false;
  }

  std::string& error() { return error_; }
  JsonValue& root() { return root_; }

  // Everything read so far, complete or not, overwritten: for a document that failed.
  void wipe() {
    wipe_json(root_);
    // A document that breaks off is still spread over the open frames. After {"a": ["b" the outer
    // frame holds the pending key a and the inner one the element b, while root_ is still null.
    for (Frame& frame : stack_) {
      wipe_json(frame.value);
      wipe_memory(frame.pending_key.data(), frame.pending_key.size());
    }
  }

 private:
  // A container not yet closed. One pending key is enough, since a member's value, however deep,
  // is complete before the next key of the same object arrives.
  struct Frame {
    JsonValue value;
    std::string pending_key;
  };

  bool open(JsonValue::Type type) {
    // Checked before the push: with a limit of 2, [[1]] passes and the third bracket of [[[ is
    // refused. This stop does not go through parse_error, so the message is set here. Checker in
    // json_check.cpp counts depth the same way.
    if (stack_.size() >= max_depth_) {
      error_ = "JSON nested deeper than " + std::to_string(max_depth_) + " levels of arrays and objects";
      return false;
    }
    Frame frame;
    frame.value.type = type;
    stack_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    // The value is moved out before the pop destroys its frame. After the pop the parent is on
    // top, so put attaches the finished container there, or makes it the root when no frame is
    // left.
    JsonValue value = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(value));
  }

  // Places a complete value: as the root when nothing is open, otherwise in the innermost open
  // container.
  bool put(JsonValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.type == JsonValue::Type::Object) {
      // Members are appended in document order and repeated keys are kept, which is what lets
      // read_record report a duplicate field.
      top.value.object.emplace_back(std::move(top.pending_key), std::move(value));
      // A moved-from string has an unspecified content, so it is emptied explicitly before the
      // next key.
      top.pending_key.clear();
    } else {
      top.value.array.push_back(std::move(value));
    }
    return true;
  }

  std::size_t max_depth_;
  std::vector<Frame> stack_;
  JsonValue root_;
  // Stays empty if parsing stops without a handler having given a reason; parse_json then puts in
  // a general message.
  std::string error_;
};

// The value found, as the messages describe it: null, boolean `true`, integer `5`,
// floating point `5.0`, string "abc", sequence, map.
void describe(std::string& out, const JsonValue& value) {
  switch (value.type) {
    case JsonValue::Type::Null:
      out.append("null");
      return;
    case JsonValue::Type::Bool:
      out.append(value.boolean ? "boolean `true`" : "boolean `false`");
      return;
    case JsonValue::Type::Integer:
      out.append("integer `").append(std::to_string(value.integer)).append("`");
      return;
    case JsonValue::Type::Unsigned:
      out.append("integer `").append(std::to_string(value.unsigned_integer)).append("`");
      return;
    case JsonValue::Type::Float:
      out.append("floating point `");
      append_json_number(out, value.floating);
      out.append("`");
      return;
    case JsonValue::Type::String:
      // Quoted with the escapes a reader expects, so that an odd character stays visible.
      out.append("string \"");
      for (char c : value.string) {
        switch (c) {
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
          default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
              std::array<char, 8> escape{};
              std::snprintf(escape.data(), escape.size(), "\\u{%x}",
                            static_cast<unsigned>(static_cast<unsigned char>(c)));
              out.append(escape.data());
            } else {
              out.push_back(c);
            }
        }
      }
      out.push_back('"');
      return;
    case JsonValue::Type::Array:
      out.append("sequence");
      return;
    case JsonValue::Type::Object:
      out.append("map");
      return;
  }
}

// For the integer 5 where text is wanted this gives: invalid type: integer `5`, expected a string.
std::string invalid_type(const JsonValue& found, std::string_view expected) {
  std::string text = "invalid type: ";
  describe(text, found);
  text.append(", expected ").append(expected);
  return text;
}

using ReadError = std::optional<std::string>;

// The read_into overloads are chosen by the type of the destination. An empty result means
// success; on an error the destination is left as it was.
ReadError read_into(const JsonValue& value, std::string& out) {
  if (value.type != JsonValue::Type::String) return invalid_type(value, "a string");
  out = value.string;
  return std::nullopt;
}

// Whole numbers are accepted for a double, so a price may be written 5 or 5.0. Beyond 2^53 the
// conversion can round: 9007199254740993 becomes 9007199254740992.
ReadError read_into(const JsonValue& value, double& out) {
  switch (value.type) {
    case JsonValue::Type::Integer:
      out = static_cast<double>(value.integer);
      return std::nullopt;
    case JsonValue::Type::Unsigned:
      out = static_cast<double>(value.unsigned_integer);
      return std::nullopt;
    case JsonValue::Type::Float:
      out = value.floating;
      return std::nullopt;
    default:
      return invalid_type(value, "f64");
  }
}

ReadError read_into(const JsonValue& value, bool& out) {
  if (value.type != JsonValue::Type::Bool) return invalid_type(value, "a boolean");
  out = value.boolean;
  return std::nullopt;
}

ReadError read_into(const JsonValue& value, std::int32_t& out) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // The range is compared in 64 bits before narrowing. 3000000000 fails here and is reported below
  // as an invalid value, whereas 1.0 is an invalid type: a Float is not converted even when it is
  // whole.
  if (value.type == JsonValue::Type::Integer && value.integer >= kMin && value.integer <= kMax) {
    out = static_cast<std::int32_t>(value.integer);
    return std::nullopt;
  }
  if (value.type == JsonValue::Type::Integer || value.type == JsonValue::Type::Unsigned) {
    std::string text = "invalid value: ";
    describe(text, value);
    return text.append(", expected i32");
  }
  return invalid_type(value, "i32");
}

ReadError read_into(const JsonValue& value, std::int64_t& out) {
  if (value.type == JsonValue::Type::Integer) {
    out = value.integer;
    return std::nullopt;
  }
  // Such a number is an integer but lies above the signed range, hence "invalid value" and not
  // "invalid type".
  if (value.type == JsonValue::Type::Unsigned) {
    std::string text = "invalid value: ";
    describe(text, value);
    return text.append(", expected i64");
  }
  return invalid_type(value, "i64");
}

// Null empties the optional; any other value must satisfy the reader of the inner type. Reading
// into a separate object first keeps the old content if that fails.
template <typename T>
ReadError read_into(const JsonValue& value, std::optional<T>& out) {
  if (value.type == JsonValue::Type::Null) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto error = read_into(value, inner)) return error;
  out = std::move(inner);
  return std::nullopt;
}

// One field of a record: its key, whether it may be left out, and how to read it in.
template <typename Record>
struct Field {
  std::string_view key;
  bool required;
  // A plain function pointer, so that fields with different member types can share one array.
  ReadError (*read)(const JsonValue&, Record&);
};

// The member pointer is a template argument, which gives each field a function of the same
// signature while the member's type still selects the read_into overload at compile time.
template <typename Record, auto Member>
ReadError read_member(const JsonValue& value, Record& record) {
  return read_into(value, record.*Member);
}

// Reads a record from an object (keys in any order) or an array (fields in order). The
// first problem wins: members are checked in document order, and required keys are looked
// for only after the whole object was seen. The error names the field at fault.
template <typename Record, std::size_t N>
std::expected<Record, RecordError> read_record(const JsonValue& value,
                                               const std::array<Field<Record>, N>& fields,
                                               std::string_view description) {
  // An empty field name marks a fault of the record as a whole, such as a wrong length or type.
  auto fault = [](std::string_view field, std::string message) {
    return std::unexpected(RecordError{std::string(field), std::move(message)});
  };
  // Value-initialised, so an optional key that is left out keeps the record's default.
  Record record{};
  if (value.type == JsonValue::Type::Object) {
    std::array<bool, N> seen{};
    for (const auto& [key, member] : value.object) {
      for (std::size_t i = 0; i < N; ++i) {
        // A key that matches no field falls out of this loop unread, so unknown members are
        // ignored, repeated or not.
        if (fields[i].key != key) continue;
        // Tested before reading, so a second occurrence is an error even if its value is the same
        // or is itself faulty.
        if (seen[i]) return fault(key, "duplicate field `" + std::string(key) + "`");
        seen[i] = true;
        if (auto error = fields[i].read(member, record)) return fault(key, std::move(*error));
        break;
      }
    }
    // Among several missing keys, the first in table order is the one named.
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].required) {
        return fault(fields[i].key, "missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return record;
  }
  if (value.type == JsonValue::Type::Array) {
    const std::size_t length = value.array.size();
    for (std::size_t i = 0; i < N; ++i) {
      // By position every field must be present, even those that an object may leave out. The
      // length is noticed only when an element is lacking: with three fields and two elements, a
      // wrong type in either element is reported before the length.
      if (i >= length) {
        return fault({}, "invalid length " + std::to_string(length) + ", expected " +
                             std::string(description) + " with " + std::to_string(N) + " elements");
      }
      if (auto error = fields[i].read(value.array[i], record)) return fault(fields[i].key, std::move(*error));
    }
    if (length > N) {
      return fault({}, "invalid length " + std::to_string(length) + ", expected fewer elements in array");
    }
    return record;
  }
  return fault({}, invalid_type(value, description));
}

// The readers of command arguments give the message alone.
template <typename Record, std::size_t N>
std::expected<Record, std::string> read_argument_record(const JsonValue& value,
                                                        const std::array<Field<Record>, N>& fields,
                                                        std::string_view description) {
  auto record = read_record(value, fields, description);
  if (!record) return std::unexpected(std::move(record.error().message));
  return std::move(*record);
}

// The reading form of a record's field table.
template <typename... Members>
constexpr auto read_fields(const std::tuple<Members...>& members) {
  using Record = typename std::tuple_element_t<0, std::tuple<Members...>>::Record;
  // Expands the tuple in its own order, which therefore becomes the order of the array form. The
  // record type is taken from the first entry, so the tuple must not be empty.
  return std::apply(
      [](const auto&... member) {
        return std::array<Field<Record>, sizeof...(Members)>{
            Field<Record>{member.key, member.required,
                          read_member<Record, std::remove_cvref_t<decltype(member)>::pointer>}...};
      },
      members);
}

// Reordering one of the tables behind these changes the meaning of arguments given as arrays, but
// not of objects.
constexpr auto kCreateFields = read_fields(kCreateStockRequestFields);
constexpr auto kUpdateFields = read_fields(kUpdateStockRequestFields);
constexpr auto kStockReadFields = read_fields(kStockFields);
constexpr auto kSettingsFields = read_fields(kAppSettingsFields);
constexpr auto kQuotePriceReadFields = read_fields(kQuotePriceFields);
constexpr auto kAlertReadFields = read_fields(kAlertFields);

}  // namespace

std::expected<JsonValue, std::string> parse_json(std::string_view text, std::size_t max_depth) {
  TreeBuilder builder(max_depth);
  try {
    // sax_parse is strict by default: anything but white space after the first value is a parse
    // error.
    if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
      // Wiping covers the tree and the pending keys but not the error text, which is still needed
      // for the return.
      builder.wipe();
      if (builder.error().empty()) builder.error() = "invalid JSON";
      return std::unexpected(std::move(builder.error()));
    }
  } catch (const std::exception& e) {
    // nlohmann reports through the SAX callbacks; this is only for what it cannot, such
    // as running out of memory.
    builder.wipe();
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
  // On success nothing is wiped; the tree passes to the caller, with wipe_json there for
  // overwriting its text after use.
  return std::move(builder.root());
}

// Overwrites string values and object keys in place, leaving the structure as it is. It recurses
// once per level, so the depth limit given to parse_json also bounds the call stack here.
void wipe_json(JsonValue& value) {
  wipe_memory(value.string.data(), value.string.size());
  for (auto& [key, member] : value.object) {
    wipe_memory(key.data(), key.size());
    wipe_json(member);
  }
  for (auto& element : value.array) wipe_json(element);
}

std::expected<std::string, std::string> read_string(const JsonValue& value) {
  std::string out;
  if (auto error = read_into(value, out)) return std::unexpected(std::move(*error));
  return out;
}

// One element that is not a string fails the whole list; an empty array gives an empty list.
std::expected<std::vector<std::string>, std::string> read_string_list(const JsonValue& value) {
  if (value.type != JsonValue::Type::Array) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.array.size());
  for (const auto& element : value.array) {
    if (element.type != JsonValue::Type::String) return std::unexpected(invalid_type(element, "a string"));
    out.push_back(element.string);
  }
  return out;
}

std::expected<double, std::string> read_number(const JsonValue& value) {
  double out = 0.0;
  if (auto error = read_into(value, out)) return std::unexpected(std::move(*error));
  return out;
}

// Only true and false are taken: 0, 1 and "true" are type errors.
std::expected<bool, std::string> read_bool(const JsonValue& value) {
  if (value.type != JsonValue::Type::Bool) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

std::expected<ImportMode, std::string> read_import_mode(const JsonValue& value) {
  if (value.type != JsonValue::Type::String) {
    return std::unexpected(invalid_type(value, "`merge` or `replace`"));
  }
  // The comparison is exact, so "Merge" is refused as an unknown variant.
  if (value.string == "merge") return ImportMode::Merge;
  if (value.string == "replace") return ImportMode::Replace;
  return std::unexpected("unknown variant `" + value.string + "`, expected `merge` or `replace`");
}

std::expected<std::vector<QuotePrice>, std::string> read_quote_prices(const JsonValue& value) {
  if (value.type != JsonValue::Type::Array) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<QuotePrice> out;
  out.reserve(value.array.size());
  for (const auto& element : value.array) {
    // Only objects: a quote has too many fields to be given by position.
    if (element.type != JsonValue::Type::Object) {
      return std::unexpected(invalid_type(element, "struct StockQuote"));
    }
    // The first faulty quote ends the reading, and the quotes already collected are dropped.
    auto quote = read_record(element, kQuotePriceReadFields, "struct StockQuote");
    if (!quote) return std::unexpected(std::move(quote.error().message));
    out.push_back(std::move(*quote));
  }
  return out;
}

// Takes an object, or an array with the fields in the order of kCreateFields.
std::expected<CreateStockRequest, std::string> read_create_stock_request(const JsonValue& value) {
  return read_argument_record(value, kCreateFields, "struct CreateStockRequest");
}

std::expected<UpdateStockRequest, std::string> read_update_stock_request(const JsonValue& value) {
  return read_argument_record(value, kUpdateFields, "struct UpdateStockRequest");
}

std::expected<AppSettings, std::string> read_app_settings(const JsonValue& value) {
  return read_argument_record(value, kSettingsFields, "struct AppSettings");
}

std::expected<Stock, RecordError> read_stock(const JsonValue& value) {
  // An entry of a document is an object: the array form is for command arguments only.
  if (value.type != JsonValue::Type::Object) {
    return std::unexpected(RecordError{{}, invalid_type(value, "struct Stock")});
  }
  // The RecordError is passed on whole, so the caller can name the field when it reports the
  // entry.
  return read_record(value, kStockReadFields, "struct Stock");
}

std::expected<Alert, RecordError> read_alert(const JsonValue& value) {
  // Refused here because read_record would otherwise accept an array by position.
  if (value.type != JsonValue::Type::Object) {
    return std::unexpected(RecordError{{}, invalid_type(value, "struct Alert")});
  }
  return read_record(value, kAlertReadFields, "struct Alert");
}

}  // namespace moravik

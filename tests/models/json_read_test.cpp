// Parsing argument text into our tree and reading records from it, with the exact
// messages the dispatcher passes on.
#include "models/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace moravik {
namespace {

// A text that fails to parse is recorded as a test failure and gives a default value, so the
// calling test goes on and its own checks run against that value.
JsonValue parse(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? std::move(*parsed) : JsonValue{};
}

TEST(ParseJson, KeepsDuplicatesOrderAndNumberKinds) {
  // One object holds a sample of each kind of value, and the checks below find the members by
  // position, so a new member belongs at the end.
  const JsonValue v =
      parse(R"({"b":1,"a":-2,"b":2.0,"u":18446744073709551615,"big":1e2,"s":"\u8d35\n","n":null,)"
            R"("t":true,"arr":[[],{}],"neg0":-0,"huge":123456789012345678901234567890})");
  ASSERT_EQ(v.type, JsonValue::Type::Object);
  // Eleven members, because the second "b" is kept beside the first instead of replacing it. The
  // record readers depend on this to report a duplicate field.
  ASSERT_EQ(v.object.size(), 11U);
  EXPECT_EQ(v.object[0].first, "b");
  EXPECT_EQ(v.object[2].first, "b");

  // The spelling decides the kind first: a fraction or an exponent makes a Float, so 2.0 and 1e2
  // are Floats although they are whole. Other numbers are Integer while they fit, Unsigned when
  // only the unsigned 64-bit range holds them, and Float beyond that, as with "huge". A plain -0
  // stays an Integer.
  EXPECT_EQ(v.object[0].second.type, JsonValue::Type::Integer);
  EXPECT_EQ(v.object[0].second.integer, 1);
  EXPECT_EQ(v.object[1].second.integer, -2);
  EXPECT_EQ(v.object[2].second.type, JsonValue::Type::Float);
  EXPECT_EQ(v.object[2].second.floating, 2.0);
  EXPECT_EQ(v.object[3].second.type, JsonValue::Type::Unsigned);
  EXPECT_EQ(v.object[3].second.unsigned_integer, 18446744073709551615ULL);
  EXPECT_EQ(v.object[4].second.type, JsonValue::Type::Float);
  EXPECT_EQ(v.object[5].second.string, "贵\n");
  EXPECT_EQ(v.object[6].second.type, JsonValue::Type::Null);
  EXPECT_TRUE(v.object[7].second.boolean);
  ASSERT_EQ(v.object[8].second.array.size(), 2U);
  EXPECT_EQ(v.object[8].second.array[0].type, JsonValue::Type::Array);
  EXPECT_EQ(v.object[8].second.array[1].type, JsonValue::Type::Object);
  EXPECT_EQ(v.object[9].second.type, JsonValue::Type::Integer);
  EXPECT_EQ(v.object[10].second.type, JsonValue::Type::Float);

  // A bare string or number is a complete document too, and white space around it is ignored.
  EXPECT_EQ(parse(R"("top")").string, "top");
  EXPECT_EQ(parse(" 7 ").integer, 7);
}

TEST(ParseJson, DepthLimit) {
  // Builds the given number of arrays inside one another, closed properly, so that depth is the
  // only reason to refuse the text.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(128)).has_value());
  auto refused = parse_json(nested(129));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "JSON nested deeper than 128 levels of arrays and objects");

  // Objects and arrays both count towards the limit, scalars do not. With a limit of 2, the number
  // inside the second object is fine, while an empty array in its place is a third level.
  EXPECT_TRUE(parse_json(R"({"a":{"b":1}})", 2).has_value());
  EXPECT_FALSE(parse_json(R"({"a":{"b":[]}})", 2).has_value());
  // Far too deep for a recursive reader or destructor: refused early, nothing overflows.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')).has_value());
}

TEST(ParseJson, MalformedInputGivesAReadableError) {
  // Some of these are more than grammar slips: 1e400 is well formed but too large for a double and
  // is refused rather than read as infinity, and comments and NaN are extensions that are not
  // accepted.
  const std::string cases[] = {
      "",
      " ",
      "{",
      "}",
      "[1,]",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({a:1})",
      "nul",
      "01",
      "1.",
      "+1",
      "[1] [2]",
      R"({"a":1}x)",
      "'x'",
      "\"unterminated",
      "\"bad \\x escape\"",
      "\"raw\ncontrol\"",
      "\"\xff\xfe\"",
      "1e400",
      "// comment\n{}",
      "NaN",
  };
  // The library starts its messages with a tag containing "json.exception"; the tag must not reach
  // whoever reads the error.
  for (const auto& text : cases) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_FALSE(parsed.error().empty()) << text;
    EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
  }
  // The text ends after its only character, so the error is placed at column 2.
  EXPECT_EQ(
      parse_json("{").error(),
      "parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; "
      "expected string literal");
}

TEST(ParseJson, ErrorsDoNotEchoTheText) {
  // A broken body can hold a password; the message says where, not what.
  auto parsed = parse_json("{\"password\":\"hunter2\x01rest\"}");
  // The raw control byte comes after "hunter2" inside the same string, so the parser fails with
  // the password already read. The library's own message quotes the last token read, which would
  // include it.
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().find("hunter2"), std::string::npos) << parsed.error();
  EXPECT_NE(parsed.error().find("column"), std::string::npos) << parsed.error();
}

TEST(ReadArguments, StringsAndStringLists) {
  struct Case {
    const char* json;
    const char* string_result;  // "=..." for a value, otherwise the message
    const char* list_result;    // "=a|b" for a value, otherwise the message
  };
  // Every value goes through both readers. A list is checked element by element, and a bad element
  // is reported by its own type with "expected a string", not as a fault of the list.
  const Case cases[] = {
      {R"("")", "=", "invalid type: string \"\", expected a sequence"},
      {R"("a\"b\\c\n")", "=a\"b\\c\n", R"(invalid type: string "a\"b\\c\n", expected a sequence)"},
      {"null", "invalid type: null, expected a string", "invalid type: null, expected a sequence"},
      {"true", "invalid type: boolean `true`, expected a string",
       "invalid type: boolean `true`, expected a sequence"},
      {"5", "invalid type: integer `5`, expected a string", "invalid type: integer `5`, expected a sequence"},
      {"-5", "invalid type: integer `-5`, expected a string",
       "invalid type: integer `-5`, expected a sequence"},
      {"5.0", "invalid type: floating point `5.0`, expected a string",
       "invalid type: floating point `5.0`, expected a sequence"},
      {"{}", "invalid type: map, expected a string", "invalid type: map, expected a sequence"},
      {"[]", "invalid type: sequence, expected a string", "="},
      {R"(["sh600519","",""])", "invalid type: sequence, expected a string", "=sh600519||"},
      {R"(["a",1])", "invalid type: sequence, expected a string",
       "invalid type: integer `1`, expected a string"},
      {R"(["a",null])", "invalid type: sequence, expected a string", "invalid type: null, expected a string"},
      {R"([["a"]])", "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    const JsonValue value = parse(c.json);
    // The equals sign in front keeps an empty string that was read apart from an error message.
    auto s = read_string(value);
    EXPECT_EQ(s ? "=" + *s : s.error(), c.string_result) << c.json;
    auto list = read_string_list(value);
    std::string shown;
    if (list) {
      shown = "=";
      // Empty elements are kept, so ["sh600519","",""] shows as "=sh600519||".
      for (std::size_t i = 0; i < list->size(); ++i) shown += (i ? "|" : "") + (*list)[i];
    } else {
      shown = list.error();
    }
    EXPECT_EQ(shown, c.list_result) << c.json;
  }
}

TEST(ReadArguments, CreateStockRequestAccepted) {
  struct Case {
    const char* json;
    CreateStockRequest expected;
  };
  // An optional field is empty both when its key is absent and when it is null, but "" is a value
  // and stays one. An integer is accepted for the cost and becomes a double. The smallest quantity
  // is written as a subtraction because 2147483648 alone does not fit a 32-bit int. The array form
  // takes the fields in the order of the struct.
  const Case cases[] = {
      {R"({"code":"sh600519","name":"贵州茅台"})", {"sh600519", "贵州茅台", {}, {}, {}, {}, {}, {}}},
      {R"({"name":"n","code":"c","group_name":null,"cost_price":null,"quantity":null,"notes":null})",
       {"c", "n", {}, {}, {}, {}, {}, {}}},
      {R"({"code":"c","name":"n","group_name":"","notes":""})", {"c", "n", "", {}, {}, "", {}, {}}},
      {R"({"code":"c","name":"n","cost_price":12,"quantity":100})", {"c", "n", {}, 12.0, 100, {}, {}, {}}},
      {R"({"code":"c","name":"n","cost_price":-1.5e-7,"quantity":-2147483648})",
       {"c", "n", {}, -1.5e-7, -2147483647 - 1, {}, {}, {}}},
      {R"({"code":"c","name":"n","quantity":2147483647,"cost_price":18446744073709551615})",
       {"c", "n", {}, 18446744073709551615.0, 2147483647, {}, {}, {}}},
      {R"({"code":"c","name":"n","quantity":-0})", {"c", "n", {}, {}, 0, {}, {}, {}}},
      // Keys that are not fields are ignored, whatever they hold, even twice.
      {R"({"id":"x","code":"c","extra":[1,{}],"name":"n","id":5})", {"c", "n", {}, {}, {}, {}, {}, {}}},
      {R"(["c","n",null,null,null,null,null,null])", {"c", "n", {}, {}, {}, {}, {}, {}}},
      {R"(["c","n","g",1.25,7,"x",3,true])", {"c", "n", "g", 1.25, 7, "x", 3, true}},
      {R"({"code":"c","name":"n","position":9007199254740991,"pinned":false})",
       {"c", "n", {}, {}, {}, {}, 9007199254740991, false}},
  };
  for (const auto& c : cases) {
    auto read = read_create_stock_request(parse(c.json));
    ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.json;
  }
}

TEST(ReadArguments, CreateStockRequestRejected) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A wrong kind is an "invalid type", a number of the right kind but out of range an "invalid
  // value". For a quantity, 100.0 and 1e2 are both the wrong kind, and both are shown as 100.0. A
  // repeated key is refused before its value is looked at, so "code":"c" followed by "code":5 is a
  // duplicate, not a type error, and an earlier null counts as the first use. In the array form a
  // bad element is reported before a wrong length.
  const Case cases[] = {
      {"{}", "missing field `code`"},
      {R"({"name":"n"})", "missing field `code`"},
      {R"({"code":"c"})", "missing field `name`"},
      {R"({"code":"c","name":null})", "invalid type: null, expected a string"},
      {R"({"code":5,"name":"n"})", "invalid type: integer `5`, expected a string"},
      {R"({"code":"c","name":"n","quantity":100.5})", "invalid type: floating point `100.5`, expected i32"},
      {R"({"code":"c","name":"n","quantity":100.0})", "invalid type: floating point `100.0`, expected i32"},
      {R"({"code":"c","name":"n","quantity":1e2})", "invalid type: floating point `100.0`, expected i32"},
      {R"({"code":"c","name":"n","quantity":3000000000})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"code":"c","name":"n","quantity":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"code":"c","name":"n","quantity":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i32"},
      {R"({"code":"c","name":"n","quantity":"100"})", "invalid type: string \"100\", expected i32"},
      {R"({"code":"c","name":"n","cost_price":"12.5"})", "invalid type: string \"12.5\", expected f64"},
      {R"({"code":"c","name":"n","cost_price":true})", "invalid type: boolean `true`, expected f64"},
      {R"({"code":"c","name":"n","group_name":["g"]})", "invalid type: sequence, expected a string"},
      {R"({"code":"c","name":"n","notes":{}})", "invalid type: map, expected a string"},
      {R"({"code":"c","name":"n","position":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"code":"c","name":"n","position":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"code":"c","name":"n","pinned":1})", "invalid type: integer `1`, expected a boolean"},
      // The first problem in document order wins; missing keys are only looked for at the end.
      {R"({"quantity":1.5,"code":5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"notes":1})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"code":"c","name":"n","notes":null,"notes":"x"})", "duplicate field `notes`"},
      {R"({"code":"c","code":5,"name":"n"})", "duplicate field `code`"},
      {R"({"code":5,"code":"c"})", "invalid type: integer `5`, expected a string"},
      // Array form.
      {"[]", "invalid length 0, expected struct CreateStockRequest with 8 elements"},
      {R"(["c","n",null])", "invalid length 3, expected struct CreateStockRequest with 8 elements"},
      {R"(["c","n",null,null,null,null,null,null,null,null])",
       "invalid length 10, expected fewer elements in array"},
      {R"(["c","n",null,null,null,null,null,null,5])", "invalid length 9, expected fewer elements in array"},
      {R"(["c",5])", "invalid type: integer `5`, expected a string"},
      {R"(["c","n",null,null,1.5,null,null])", "invalid type: floating point `1.5`, expected i32"},
      // Anything else in place of the record.
      {"null", "invalid type: null, expected struct CreateStockRequest"},
      {R"("sh600519")", "invalid type: string \"sh600519\", expected struct CreateStockRequest"},
      {"12", "invalid type: integer `12`, expected struct CreateStockRequest"},
      {"false", "invalid type: boolean `false`, expected struct CreateStockRequest"},
  };
  // The messages are compared in full, since callers see them word for word.
  for (const auto& c : cases) {
    auto read = read_create_stock_request(parse(c.json));
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error(), c.message) << c.json;
  }
}

TEST(ReadArguments, UpdateStockRequest) {
  // An update names its stock by id and has seven fields; unlike a create request it carries
  // neither position nor pinned.
  auto read =
      read_update_stock_request(parse(R"({"id":"i","code":"c","name":"n","quantity":3,"notes":"x"})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (UpdateStockRequest{"i", "c", "n", {}, {}, 3, "x"}));
  // The cost given as the integer 0 is read as 0.0 and is a value, unlike the null notes, which
  // leave the field empty.
  read = read_update_stock_request(parse(R"(["i","c","n","g",0,0,null])"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (UpdateStockRequest{"i", "c", "n", "g", 0.0, 0, {}}));

  struct Case {
    const char* json;
    const char* message;
  };
  // Required fields that are absent are reported in the order of the struct, and null does not
  // count as absent: it is a value of the wrong type.
  const Case cases[] = {
      {R"({"code":"c","name":"n"})", "missing field `id`"},
      {R"({"id":"i","name":"n"})", "missing field `code`"},
      {R"({"id":null,"code":"c","name":"n"})", "invalid type: null, expected a string"},
      {R"(["i","c","n",null,null,null])",
       "invalid length 6, expected struct UpdateStockRequest with 7 elements"},
      {R"(["i","c","n",null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct UpdateStockRequest with 7 elements"},
      {"1.5", "invalid type: floating point `1.5`, expected struct UpdateStockRequest"},
  };
  for (const auto& c : cases) {
    auto rejected = read_update_stock_request(parse(c.json));
    ASSERT_FALSE(rejected.has_value()) << c.json;
    EXPECT_EQ(rejected.error(), c.message) << c.json;
  }
}

TEST(ReadArguments, AppSettings) {
  // The keys come in the opposite order to the struct's fields, so the expected {0, -1} shows that
  // they are matched by name. The unknown "theme" is ignored, and the reader accepts -1, as it
  // checks only that the number fits 32 bits.
  auto read = read_app_settings(parse(R"({"refresh_interval":-1,"auto_lock_minutes":0,"theme":"dark"})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (AppSettings{0, -1}));
  // In the array form position decides: lock minutes, refresh interval, rise colour, then the list
  // of columns.
  read = read_app_settings(parse(R"([10,60,"green","price,volume"])"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (AppSettings{10, 60, "green", "price,volume"}));
  // The list's settings may be left out of the object form, as an older page would.
  read = read_app_settings(parse(R"({"auto_lock_minutes":5,"refresh_interval":30,"rise_color":"green"})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  // The colour is taken from the text, and the last setting, which has no key there, comes out as
  // an empty string.
  EXPECT_EQ(*read, (AppSettings{5, 30, "green", ""}));

  struct Case {
    const char* json;
    const char* message;
  };
  // Only the object form may leave settings out; an array must hold all four. "[5,null]" is also
  // too short, but its null is met first and gives the message. A null interval or minutes is a
  // type error, not a missing field.
  const Case cases[] = {
      {R"({"auto_lock_minutes":5})", "missing field `refresh_interval`"},
      {"{}", "missing field `auto_lock_minutes`"},
      {R"({"auto_lock_minutes":null,"refresh_interval":30})", "invalid type: null, expected i32"},
      {R"({"auto_lock_minutes":5.0,"refresh_interval":30})",
       "invalid type: floating point `5.0`, expected i32"},
      {R"({"auto_lock_minutes":5,"refresh_interval":30,"refresh_interval":60})",
       "duplicate field `refresh_interval`"},
      {"[5]", "invalid length 1, expected struct AppSettings with 4 elements"},
      {R"([5,30,"red","",1])", "invalid length 5, expected fewer elements in array"},
      {R"({"auto_lock_minutes":5,"refresh_interval":30,"rise_color":1})",
       "invalid type: integer `1`, expected a string"},
      {"[5,null]", "invalid type: null, expected i32"},
      {R"("5")", "invalid type: string \"5\", expected struct AppSettings"},
  };
  // Each text is valid JSON and passes parse, so the error compared here comes from reading the
  // settings.
  for (const auto& c : cases) {
    auto rejected = read_app_settings(parse(c.json));
    ASSERT_FALSE(rejected.has_value()) << c.json;
    EXPECT_EQ(rejected.error(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace moravik

/*
 * Holds is_well_formed_json to the verdict of nlohmann::json::accept on valid and malformed texts,
 * then checks its nesting limit separately. The comparison passes the largest size_t as the limit,
 * so nesting depth cannot cause a difference there.
 */
#include "models/json_check.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace moravik {
namespace {

// Each text is judged as the JSON reader judges it; the reader itself is the other side.
TEST(JsonCheck, AcceptsExactlyWhatTheReaderAccepts) {
  // The last two strings give their length because they contain a NUL byte, which would otherwise
  // end them early. The raw byte sequences are invalid UTF-8: overlong, surrogate, beyond
  // U+10FFFF, cut short, and a stray continuation byte.
  const std::string texts[] = {
      R"({"password":"口令 1"})", " {\"a\":[1,-0.5e+3,true,false,null,{}]}\r\n", "\"x\"", "0", "-0", "[]",
      R"("\u00e9\ud83d\ude00\/\b\f\n\r\t")", "\"\xF0\x9F\x98\x80\"",
      // malformed
      "", " ", R"({"password":"pw"} x)", R"({"password":"pw")", R"({"password":"pw",})",
      R"({"confirm":"pw" x})", "[1,]", "{,}", "{\"a\" 1}", "{1:2}", "01", "1.", ".5", "1e", "+1", "-", "tru",
      "nul", "True", "\"a\tb\"", "\"\\x\"", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", "\"\\u12g4\"",
      "\"unterminated", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE4\xBD\"",
      "\"\x80\"", "[1] [2]", std::string("\"a\0b\"", 5), std::string("[1]\0", 4)};
  for (const std::string& text : texts) {
    EXPECT_EQ(is_well_formed_json(text, std::numeric_limits<std::size_t>::max()),
              nlohmann::json::accept(text))
        << text;
  }
}

TEST(JsonCheck, NestingBeyondTheLimitIsMalformed) {
  // Three nested arrays pass a limit of 3 and fail a limit of 2, so the limit itself is still
  // allowed.
  const std::string deep = std::string(3, '[') + std::string(3, ']');
  EXPECT_TRUE(is_well_formed_json(deep, 3));
  EXPECT_FALSE(is_well_formed_json(deep, 2));
  const std::string huge(1'000'000, '[');  // no recursion to run out of
  EXPECT_FALSE(is_well_formed_json(huge, std::numeric_limits<std::size_t>::max()));
}

}  // namespace
}  // namespace moravik

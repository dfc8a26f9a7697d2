/*
 * Runs decode_body over tables of raw bodies, each with a Content-Type value, and compares the
 * text it returns. The tests hand their rows to one helper, which checks them all and prints the
 * header of a failing row. The first tables show how the encoding is chosen: by the charset
 * parameter, by falling back to UTF-8, or by a byte order mark, which comes before both. The rest
 * try labels from many encodings and show what malformed bytes turn into.
 */
#include <gtest/gtest.h>

#include <string>

#include "quotes/quotes.h"

namespace moravik {
namespace {

using namespace std::string_literals;

// The bodies are std::string because some contain zero bytes; those rows need the s suffix, or the
// literal would end at the first zero.
struct DecodeCase {
  std::string content_type;
  std::string body;
  std::string expected;
};

// The table puts the content type first but decode_body takes the body first. Both are strings, so
// swapping them would still compile.
void expect_decodes(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body(c.body, c.content_type), c.expected) << "Content-Type: " << c.content_type;
  }
}

// "\xC4\xE3" is 你 in the GB encodings and two ill-formed bytes in UTF-8, so the result
// shows which encoding the Content-Type value selected.
constexpr const char* kNiGbk = "\xC4\xE3";
constexpr const char* kNi = "你";
// Two marks, because neither byte completes a character: 0xC4 is not followed by a continuation
// byte, and 0xE3 is cut off by the end.
constexpr const char* kNiAsUtf8 = "\uFFFD\uFFFD";

TEST(DecodeBody, CharsetParameterOfTheContentType) {
  // Names and labels are matched without regard to case, and an empty parameter between semicolons
  // is skipped. In the last row the escaped quote and the semicolon lie inside a quoted value, so
  // they end neither the value nor the parameter.
  expect_decodes({
      {"application/javascript; charset=GB18030", kNiGbk, kNi},
      {"application/javascript; charset=gbk", kNiGbk, kNi},
      {"text/html; charset=gb2312", kNiGbk, kNi},
      {"TEXT/HTML; CHARSET=GB2312", kNiGbk, kNi},
      {"text/plain;charset=\"gbk\"", kNiGbk, kNi},
      {"text/plain; charset=\" x-gbk \"", kNiGbk, kNi},  // the label is trimmed
      {"text/plain; format=flowed; charset=chinese ", kNiGbk, kNi},
      {"text/plain; charset=gbk; charset=utf-8", kNiGbk, kNi},  // the first one counts
      {"text/plain;;charset=gbk", kNiGbk, kNi},
      {"text/plain; q=\"a\\\"b;c\"; charset=gbk", kNiGbk, kNi},
  });
}

TEST(DecodeBody, FallsBackToUtf8) {
  // An unknown or empty label counts as none at all. A space before the equals sign, an unclosed
  // quote or a missing semicolon also leaves the charset unread.
  expect_decodes({
      {"", kNiGbk, kNiAsUtf8},
      {"text/plain", kNiGbk, kNiAsUtf8},
      {"text/plain; charset=klingon", kNiGbk, kNiAsUtf8},
      {"text/plain; charset=", kNiGbk, kNiAsUtf8},
      {"text/plain; charset=utf-8", "平安", "平安"},
      // Not a media type, or not plain visible text: the charset in it is not trusted.
      {"text; charset=gbk", kNiGbk, kNiAsUtf8},
      {"text/; charset=gbk", kNiGbk, kNiAsUtf8},
      {"text/plain; charset = gbk", kNiGbk, kNiAsUtf8},
      {"text/plain; charset=\"gbk", kNiGbk, kNiAsUtf8},
      {"text/plain charset=gbk", kNiGbk, kNiAsUtf8},
      {"text/plain; charset=gbk\x01", kNiGbk, kNiAsUtf8},
      {"text/plain; charset=gbk; x=\xE4\xBD\xA0", kNiGbk, kNiAsUtf8},
  });
}

TEST(DecodeBody, ByteOrderMarkWinsOverTheHeader) {
  // The mark picks the encoding and is not part of the result, so a body holding nothing else
  // gives empty text. After FF FE the low byte comes first, so 2D 4E is U+4E2D; after FE FF the
  // same character is 4E 2D.
  expect_decodes({
      {"text/plain; charset=gbk", "\xEF\xBB\xBF\x41平", "A平"},
      {"text/plain; charset=gbk", "\xFF\xFE\x41\x00\x2D\x4E"s, "A中"},
      {"text/plain; charset=utf-8", "\xFE\xFF\x00\x41\x4E\x2D"s, "A中"},
      {"", "\xFF\xFE", ""},
  });
}

TEST(DecodeBody, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
  // Bytes that begin a valid sequence share one mark: F0 9F 98 gives one, and the A that breaks it
  // off is kept. Bytes that cannot continue a sequence get their own: ED allows 80 to 9F next, so
  // ED A0 80 gives three, and F4 allows up to 8F, so F4 90 80 80 gives four.
  expect_decodes({
      {"", "a\x80z", "a\uFFFDz"},
      {"", "\xE4\xBD", "\uFFFD"},                            // truncated at the end
      {"", "\xF0\x9F\x98\x41", "\uFFFDA"},                   // truncated before ASCII
      {"", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"", "\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"", "\xEF\xBB\xBF", ""},
  });
}

// One label per encoding, with bytes whose meaning differs between encodings, so a
// mapping onto the wrong converter (or one that does not exist) shows.
TEST(DecodeBody, EveryEncodingFamily) {
  // The same byte, 0xE1, is used for many rows because it means something different in many of
  // these encodings. Plain "utf-16" is read as little-endian. The x-user-defined label moves 80 to
  // FF up to U+F780 to U+F7FF. The label hz-gb-2312 decodes nothing: its body becomes a single
  // mark whatever its length, while an empty body under "replacement" stays empty.
  expect_decodes({
      {"text/plain; charset=866", "\xE1", "с"},
      {"text/plain; charset=latin2", "\xE1", "á"},
      {"text/plain; charset=iso-8859-3", "\xE1", "á"},
      {"text/plain; charset=iso-8859-4", "\xE1", "á"},
      {"text/plain; charset=cyrillic", "\xE1", "с"},
      {"text/plain; charset=arabic", "\xE1", "ف"},
      {"text/plain; charset=greek", "\xE1", "α"},
      {"text/plain; charset=hebrew", "\xE1", "ב"},
      {"text/plain; charset=logical", "\xE1", "ב"},
      {"text/plain; charset=latin6", "\xE1", "á"},
      {"text/plain; charset=iso-8859-13", "\xE1", "į"},
      {"text/plain; charset=iso-8859-14", "\xA1", "Ḃ"},
      {"text/plain; charset=l9", "\xA4", "€"},
      {"text/plain; charset=iso-8859-16", "\xA4\xDE\x9F", "€Ț\u009F"},
      {"text/plain; charset=koi8-r", "\xE1", "А"},
      {"text/plain; charset=koi8-u", "\xA4", "є"},
      {"text/plain; charset=mac", "\xE1", "·"},
      {"text/plain; charset=tis-620", "\xE1", "แ"},
      {"text/plain; charset=cp1250", "\x8A", "Š"},
      {"text/plain; charset=cp1251", "\xE1", "б"},
      {"text/plain; charset=iso-8859-1", "\x80", "€"},  // read as windows-1252
      {"text/plain; charset=us-ascii", "\x80", "€"},
      {"text/plain; charset=cp1253", "\xE1", "α"},
      {"text/plain; charset=iso-8859-9", "\xF0", "ğ"},
      {"text/plain; charset=cp1255", "\xE1", "ב"},
      {"text/plain; charset=cp1256", "\xE1", "ل"},
      {"text/plain; charset=cp1257", "\xE1", "į"},
      {"text/plain; charset=cp1258", "\xD2", "\u0309"},
      {"text/plain; charset=x-mac-ukrainian", "\xE1", "б"},
      {"text/plain; charset=gb18030", "\x95\x32\x82\x36", "𠀀"},
      {"text/plain; charset=big5", "\xA4\x40", "一"},
      {"text/plain; charset=euc-jp", "\xA4\xA2", "あ"},
      {"text/plain; charset=iso-2022-jp", "\x1B$B$\"\x1B(B", "あ"},
      {"text/plain; charset=sjis", "\x82\xA0", "あ"},
      {"text/plain; charset=korean", "\xB0\xA1", "가"},
      {"text/plain; charset=utf-16be", "\x00\x41\x4E\x2D"s, "A中"},
      {"text/plain; charset=utf-16", "A\x00\x2D\x4E"s, "A中"},
      {"text/plain; charset=x-user-defined", "a\x80\xFF", "a\uF780\uF7FF"},
      {"text/plain; charset=hz-gb-2312", "abc", "\uFFFD"},
      {"text/plain; charset=replacement", "", ""},
  });
}

TEST(DecodeBody, MalformedLegacySequencesBecomeReplacements) {
  // In the second row 0x81 opens a character that the comma cannot continue, so 0x81 becomes a
  // mark and the comma is read again. 0x81 0x30 could start a four-byte character, but the next
  // comma breaks it, so the "0" and the comma both survive. In UTF-16, a single byte left at the
  // end and half of a surrogate pair give one mark each.
  expect_decodes({
      {"text/plain; charset=gbk", "A\xC4", "A\uFFFD"},                             // cut inside a character
      {"text/plain; charset=gbk", "\x81,\x81\x30,\xFF", "\uFFFD,\uFFFD0,\uFFFD"},  // ASCII survives
      {"text/plain; charset=gbk", "\x80", "€"},
      {"text/plain; charset=shift_jis", "\x82", "\uFFFD"},
      {"text/plain; charset=utf-16le", "A\x00\x42"s, "A\uFFFD"},         // odd byte count
      {"text/plain; charset=utf-16le", "\x00\xD8\x41\x00"s, "\uFFFDA"},  // lone surrogate
  });
}

}  // namespace
}  // namespace moravik

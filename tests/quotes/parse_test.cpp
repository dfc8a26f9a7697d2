/*
 * Checks how parse_quote_text turns the text of a quote answer into StockQuote values, and how
 * holds_quote_line tells such text from an error page or an empty answer. The built cases make
 * their input with line(), swap single fields by index, and compare the result with quote()
 * through expect_quotes. line() and quote() hold the same figures separately, so a change to one
 * needs the same change in the other. The recorded answers are raw GB18030 bytes and pass through
 * decode_body before they are parsed, and their expected names are UTF-8. Field numbers count from
 * 0 throughout.
 */
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "quotes/quotes.h"

namespace moravik {
namespace {

// A quote line of `count` fields: name 测试, open 10.1, reference 10, current 10.5,
// high 10.8, low 9.9, volume 123456, the rest filler; `replace` swaps single fields.
std::string line(const std::string& head, int count, const std::map<int, std::string>& replace = {}) {
  // Fields 0 to 8 in the order of an A-share line: name, open, reference, current, high, low, two
  // more prices, volume. quote() must agree with these figures.
  static const std::vector<std::string> kDefaults = {"测试",  "10.100", "10.000", "10.500", "10.800",
                                                     "9.900", "10.490", "10.500", "123456"};
  std::string value;
  for (int i = 0; i < count; ++i) {
    if (i > 0) value += ',';
    // A replacement wins over both default and filler. One whose index is not below `count` is
    // never reached, so a single map can serve lines of several lengths.
    if (auto it = replace.find(i); it != replace.end()) {
      value += it->second;
    } else if (i < static_cast<int>(kDefaults.size())) {
      value += kDefaults[static_cast<std::size_t>(i)];
    } else {
      // The filler is a plain number, so the order book at 10..29 reads as price 1 and volume 1 at
      // each level, and the texts at 30..32 become "1".
      value += "1";
    }
  }
  // No line feed is added: a caller that joins several lines puts its own separators between them.
  return head + "=\"" + value + "\";";
}

// The nine first fields of the quote such a line gives; expect_quotes compares only those.
StockQuote quote(std::string code, double current = 10.5, double change = 0.5, double percent = 5.0) {
  // The default change follows from the default prices: 10.5 - 10 = 0.5, and 0.5 / 10 * 100 = 5 %.
  // A case that swaps field 2 or 3 has to pass its own three figures.
  StockQuote q;
  q.code = std::move(code);
  q.name = "测试";
  q.current_price = current;
  q.change = change;
  q.change_percent = percent;
  q.open = 10.1;
  q.high = 10.8;
  q.low = 9.9;
  q.volume = 123456;
  return q;
}

// The fields past the first nine are left out because line() fills them with "1" while quote()
// leaves them at their defaults; comparing whole quotes would fail on that alone.
void expect_quotes(const std::vector<StockQuote>& actual, const std::vector<StockQuote>& expected,
                   const std::string& label) {
  // ASSERT leaves only this function, not the test that called it. The loop below can then index
  // both lists, but a caller that goes on to use the quotes must check the size itself.
  ASSERT_EQ(actual.size(), expected.size()) << label;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(label + " #" + std::to_string(i));
    EXPECT_EQ(actual[i].code, expected[i].code);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_DOUBLE_EQ(actual[i].current_price, expected[i].current_price);
    EXPECT_DOUBLE_EQ(actual[i].change, expected[i].change);
    EXPECT_DOUBLE_EQ(actual[i].change_percent, expected[i].change_percent);
    EXPECT_DOUBLE_EQ(actual[i].open, expected[i].open);
    EXPECT_DOUBLE_EQ(actual[i].high, expected[i].high);
    EXPECT_DOUBLE_EQ(actual[i].low, expected[i].low);
    EXPECT_DOUBLE_EQ(actual[i].volume, expected[i].volume);
  }
}

// One text and the quotes it must give, in order. The label is printed with a failure, since all
// cases of a table run in one loop.
struct ParseCase {
  std::string label;
  std::string text;
  std::vector<StockQuote> expected;
};

TEST(ParseQuoteText, LineShapes) {
  const std::string a = line("var hq_str_sh600000", 33);
  // 32 fields is the least that makes a quote: 31 give none. The "last empty" case asks for 32
  // fields but puts "1," into field 31, whose extra comma makes a 33rd, empty one. In the
  // multi-byte case substr(2) cuts the =" that line() writes after its empty head, so the three
  // bytes of a curly quote stand where the plain mark was.
  const std::vector<ParseCase> cases = {
      {"a full A-share line", a + "\n", {quote("sh600000")}},
      {"empty text", "", {}},
      {"unknown code: empty value", "var hq_str_sz999999=\"\";\n", {}},
      {"31 fields", line("var hq_str_x", 31), {}},
      {"32 fields", line("var hq_str_x", 32), {quote("x")}},
      {"33 fields, the last empty", line("var hq_str_x", 32, {{31, "1,"}}), {quote("x")}},
      {"empty name", line("var hq_str_x", 33, {{0, ""}}), {}},
      {"CRLF", a + "\r\n" + a + "\r\n", {quote("sh600000"), quote("sh600000")}},
      {"several semicolons", a + ";;;\n", {quote("sh600000")}},
      {"no semicolon", a.substr(0, a.size() - 1), {quote("sh600000")}},
      {"no underscore: the whole name is the code", line("sh600000", 33), {quote("sh600000")}},
      {"underscore last: empty code kept", line("var hq_str_", 33), {quote("")}},
      {"'=' ends a line, text follows", "var hq_str_sh600001=\n" + a, {quote("sh600000")}},
      {"lines without '='",
       "// head\n" + a + "\nnothing here\n" + a + "\ntail",
       {quote("sh600000"), quote("sh600000")}},
      {"response order, duplicates kept",
       line("v_b", 33) + "\n" + line("v_a", 33) + "\n" + line("v_b", 33),
       {quote("b"), quote("a"), quote("b")}},
      {"404 page",
       "<html><head><meta charset=\"utf-8\"><title>404 Not Found</title></head>\n"
       "<body><h1>Not Found</h1><p>a=b,c,d</p></body></html>\n",
       {}},
      {"403 text", "Forbidden", {}},
      // The character after "=" is dropped whole even when it is not a quote mark.
      {"multi-byte opening quote", "v_x=\xE2\x80\x9C" + line("", 33).substr(2), {quote("x")}},
  };
  for (const auto& c : cases) expect_quotes(parse_quote_text(c.text), c.expected, c.label);
}

TEST(ParseQuoteText, ChangeAgainstTheReferencePrice) {
  // With a reference that is 0 or unreadable the change is the price itself, 10.5 - 0 = 10.5, and
  // the percentage is 0, as there is nothing to divide by. A price that reads as 0 is still a
  // quote: 0 - 10 = -10, which is -100 %.
  const std::vector<ParseCase> cases = {
      {"reference 0", line("v_x", 33, {{2, "0"}}), {quote("x", 10.5, 10.5, 0)}},
      {"reference not a number", line("v_x", 33, {{2, "abc"}}), {quote("x", 10.5, 10.5, 0)}},
      {"reference empty", line("v_x", 33, {{2, ""}}), {quote("x", 10.5, 10.5, 0)}},
      {"price 0.000", line("v_x", 33, {{3, "0.000"}}), {quote("x", 0, -10, -100)}},
      {"price in letters", line("v_x", 33, {{3, "abc"}}), {quote("x", 0, -10, -100)}},
  };
  for (const auto& c : cases) expect_quotes(parse_quote_text(c.text), c.expected, c.label);
}

TEST(ParseQuoteText, NumbersMustFillTheWholeField) {
  // A field that is not wholly a number reads as 0, and the line still stands. "infinite" and
  // "nano" begin like inf and nan but are plain text, so they give 0 and do not get the line
  // refused as real non-finite values do in the next test. "1e-999" is too small for a double and
  // also becomes 0.
  const std::vector<std::pair<std::string, double>> cases = {
      {"12.5", 12.5}, {"+12.5", 12.5},  {"-12.5", -12.5}, {".5", 0.5}, {"5.", 5},
      {"1e2", 100},   {"1.5E-1", 0.15}, {"007", 7},       {"", 0},     {" 1", 0},
      {"1 ", 0},      {"+-1", 0},       {"--1", 0},       {"+", 0},    {".", 0},
      {"1e", 0},      {"0x10", 0},      {"infinite", 0},  {"nano", 0}, {"1e-999", 0},
  };
  for (const auto& [field, expected] : cases) {
    // Field 8 is the volume, which nothing else depends on and which may be negative.
    const auto quotes = parse_quote_text(line("v_x", 33, {{8, field}}));
    // The size is asserted first because quotes[0] on an empty vector would be undefined
    // behaviour.
    ASSERT_EQ(quotes.size(), 1u) << field;
    EXPECT_DOUBLE_EQ(quotes[0].volume, expected) << "field \"" << field << "\"";
  }
}

// A price no market gives makes the whole line suspect: the code gets no quote rather
// than a -200 % or a change that is no number. The lines around it still count.
TEST(ParseQuoteText, ImplausibleValuesAreNoQuote) {
  // Pairs of field index and value. Negative prices, prices above the bound and values that are
  // not finite are refused, also in volume (8) and turnover (9). A number too large for a double,
  // such as 1e999, counts as not finite, whereas one too small merely reads as 0.
  const std::vector<std::pair<int, std::string>> refused = {
      {3, "-1"},        {3, "-0.01"},    {1, "-10.1"}, {2, "-5"},  {4, "-0.5"},  {5, "-9.9"},
      {3, "1e308"},     {4, "1e10"},     {3, "1e999"}, {3, "NaN"}, {3, "nan"},   {3, "inf"},
      {3, "-Infinity"}, {2, "nan(123)"}, {8, "inf"},   {9, "NaN"}, {8, "1e400"},
  };
  for (const auto& [field, value] : refused) {
    // The bad line stands between two good ones, so the check shows both that it is dropped and
    // that reading resumes at the line after it.
    const std::string text =
        line("v_a", 33) + "\n" + line("v_x", 33, {{field, value}}) + "\n" + line("v_b", 33);
    const auto quotes = parse_quote_text(text);
    ASSERT_EQ(quotes.size(), 2u) << "field " << field << " = " << value;
    EXPECT_EQ(quotes[0].code, "a");
    EXPECT_EQ(quotes[1].code, "b");
  }
  // At the edges of what is plausible the line stands.
  const std::vector<std::pair<int, std::string>> kept = {
      {3, "0"}, {3, "1e9"}, {2, "0"}, {8, "-1"}, {3, "-0"}};
  // 1e9 is still accepted as a price where 1e10 was refused above. "-0" passes because negative
  // zero does not compare less than zero, and a volume, unlike a price, may be negative.
  for (const auto& [field, value] : kept) {
    EXPECT_EQ(parse_quote_text(line("v_x", 33, {{field, value}})).size(), 1u) << field << " = " << value;
  }
}

// Controls and the marks that reverse the direction of text would let a name disguise its
// row (or the next one); they go, every other character stays.
TEST(ParseQuoteText, NamesLoseControlAndDirectionCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"贵州\x01茅台\x1b[31m", "贵州茅台[31m"},
      {"\u202e台茅州贵", "台茅州贵"},
      {"A\u202aB\u202bC\u202cD\u202dE", "ABCDE"},
      {"A\u2066B\u2067C\u2068D\u2069E", "ABCDE"},
      {"\u200eA\u200fB", "AB"},
      {"\x7f\u0085\u009fX\tY\rZ", "XYZ"},
      {"万科Ａ—…\u00a0\u2014\u2070", "万科Ａ—…\u00a0\u2014\u2070"},
  };
  for (const auto& [name, expected] : cases) {
    const auto quotes = parse_quote_text(line("v_x", 33, {{0, name}}));
    ASSERT_EQ(quotes.size(), 1u) << expected;
    EXPECT_EQ(quotes[0].name, expected);
  }
}

TEST(ParseQuoteText, WhatCountsAsQuoteText) {
  // A quote line needs a name, then "=" and a quote mark. An empty value counts, since that is how
  // an unknown code is answered, although parse_quote_text makes no quote of it. The HTML row
  // contains =" inside a tag and must still be false, so searching for those two characters alone
  // would not do.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"var hq_str_sh600519=\"贵州茅台,1\";\n", true},
      {"var hq_str_sz999999=\"\";", true},
      {"\n\nvar hq_str_sh1=\"\";\r\n", true},
      {"v_x=\"a\"", true},
      {"", false},
      {"\n\n", false},
      {"<html><head><meta charset=\"utf-8\"></head><body>502</body></html>", false},
      {"FAILED", false},
      {"{\"error\":\"quota\"}", false},
      {"var hq_str_sh1=;", false},
      {"=\"a\"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(holds_quote_line(text), expected) << text;
}

// Plain decimals take a shortcut; it must give exactly the double the standard reader gives.
TEST(ParseQuoteText, PlainDecimalsReadExactly) {
  // Hand-picked edges: 9007199254740992 is 2^53, and the next integer, ending in 3, has no double
  // of its own, so it must be rounded as the standard reader rounds it. The 20-digit value is
  // beyond a signed 64-bit integer.
  std::vector<std::string> fields = {"0.1",
                                     "0.3",
                                     "1665.630",
                                     "-0.000",
                                     "9007199254740992",
                                     "9007199254740993",
                                     "1234567890123456789",
                                     "12345678901234567890",
                                     "0.0000000000000000000001",
                                     "0.00000000000000000000001",
                                     "99999999999999999.9"};
  std::uint64_t state = 88172645463325252u;  // xorshift: many shapes, same every run
  for (int i = 0; i < 2000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The remainder has at most 18 digits, of which the first 1 to 17 are kept. The longest ones
    // exceed what a double holds exactly, so both exact and rounded values come up.
    std::string digits = std::to_string(state % 1000000000000000000u).substr(0, 1 + state % 17);
    // The point may fall at any position, including both ends: "123" can become ".123", "1.23",
    // "12.3" or "123.". The high bits choose it, so it does not simply follow the length taken
    // from the remainder.
    const std::size_t point = (state >> 40) % (digits.size() + 1);
    fields.push_back(digits.insert(point, "."));
  }
  for (const auto& field : fields) {
    double expected = 0;
    std::from_chars(field.data(), field.data() + field.size(), expected);
    const auto quotes = parse_quote_text(line("v_x", 33, {{8, field}}));
    ASSERT_EQ(quotes.size(), 1u);
    // Compared with == on purpose: EXPECT_DOUBLE_EQ allows a difference of 4 units in the last
    // place and would let a wrongly rounded last bit pass.
    ASSERT_EQ(quotes[0].volume, expected) << field;
  }
}

// The fields after the first nine: the reference price, turnover and the three texts
// at 30..32, which a line of 32 fields has only two of. The nine stay as they were.
TEST(ParseQuoteText, ReferenceTurnoverDateTimeStatus) {
  struct Case {
    std::string label;
    std::string text;
    double amount;
    std::string date, time, status;
  };
  // Entries at or past a line's field count are ignored by line(), so a 32-field line ends with
  // the time at 31 and its status is empty. The empty entry at 33 turns a 34-field line into 33
  // fields plus a trailing comma.
  const std::map<int, std::string> tail = {
      {9, "145687569265.980"}, {30, "2024-05-10"}, {31, "15:00:03"}, {32, "00"}, {33, ""}};
  const auto with = [&](std::map<int, std::string> changes) {
    // emplace leaves a key that is already there alone, so the caller's changes win over `tail`.
    // Assigning the entries instead would overwrite them and every special case would test the
    // ordinary line.
    for (const auto& entry : tail) changes.emplace(entry);
    return changes;
  };
  const double turnover = 145687569265.98;
  const std::vector<Case> cases = {
      {"32 fields: no status", line("v_x", 32, tail), turnover, "2024-05-10", "15:00:03", ""},
      {"33 fields", line("v_x", 33, tail), turnover, "2024-05-10", "15:00:03", "00"},
      {"34 fields: a trailing comma", line("v_x", 34, tail), turnover, "2024-05-10", "15:00:03", "00"},
      {"35 fields", line("v_x", 35, tail), turnover, "2024-05-10", "15:00:03", "00"},
      {"halted", line("v_x", 34, with({{32, "03"}})), turnover, "2024-05-10", "15:00:03", "03"},
      {"empty texts", line("v_x", 33, with({{30, ""}, {31, ""}, {32, ""}})), turnover, "", "", ""},
      {"CRLF after 32 fields", line("v_x", 32, tail) + "\r\n", turnover, "2024-05-10", "15:00:03", ""},
      {"turnover not a number", line("v_x", 33, with({{9, "n/a"}})), 0, "2024-05-10", "15:00:03", "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto quotes = parse_quote_text(c.text);
    expect_quotes(quotes, {quote("x")}, c.label);
    // expect_quotes reports a wrong count but cannot end this test, so the loop has to skip the
    // case itself before it touches quotes[0].
    if (quotes.size() != 1) continue;
    EXPECT_DOUBLE_EQ(quotes[0].prev_close, 10.0);
    EXPECT_DOUBLE_EQ(quotes[0].amount, c.amount);
    EXPECT_EQ(quotes[0].date, c.date);
    EXPECT_EQ(quotes[0].time, c.time);
    EXPECT_EQ(quotes[0].status, c.status);
  }
  // The reference price is field 2 as read, also where the change falls back.
  EXPECT_DOUBLE_EQ(parse_quote_text(line("v_x", 33, {{2, "abc"}})).at(0).prev_close, 0.0);
  EXPECT_DOUBLE_EQ(parse_quote_text(line("v_x", 33, {{2, "0"}})).at(0).prev_close, 0.0);
}

TEST(ParseQuoteText, OrderBook) {
  struct Case {
    std::string label;
    std::string text;
    std::size_t quotes;
    int levels;
  };
  // The book takes fields 10..29 in pairs, volume at the even index and price at the odd one.
  // Field 24 is therefore the volume of asks[2], field 11 the price of bids[0] and field 27 the
  // price of asks[3]. One bad number anywhere clears both sides, while an empty field merely
  // counts as 0.
  const std::vector<Case> cases = {
      {"a full line", line("v_x", 33, {{10, "100"}, {11, "10.49"}, {29, "10.55"}}), 1, 5},
      {"32 fields: the book is all there", line("v_x", 32), 1, 5},
      // Too short to be a quote at all: no quote, and so no book made up from the tail.
      {"an older, shorter line", line("v_x", 29), 0, 0},
      {"empty book fields read as 0", line("v_x", 33, {{12, ""}, {13, ""}}), 1, 5},
      {"a negative volume drops the book", line("v_x", 33, {{24, "-5"}}), 1, 0},
      {"a price beyond reason drops the book", line("v_x", 33, {{11, "1e12"}}), 1, 0},
      {"not finite drops the book", line("v_x", 33, {{27, "nan"}}), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto quotes = parse_quote_text(c.text);
    ASSERT_EQ(quotes.size(), c.quotes);
    // The case with no quote is done once its count is checked; there is no element to look at.
    if (quotes.empty()) continue;
    EXPECT_EQ(quotes[0].book_levels, c.levels);
    EXPECT_DOUBLE_EQ(quotes[0].current_price, 10.5);  // the quote stands either way
    // A dropped book must be blank on both sides: levels read before the bad field was met must
    // not remain behind a count of 0.
    if (c.levels == 0) {
      EXPECT_EQ(quotes[0].bids, (std::array<BookLevel, 5>{}));
      EXPECT_EQ(quotes[0].asks, (std::array<BookLevel, 5>{}));
    }
  }
  // The line writes volume before price, while BookLevel is price first: fields 10 and 11, "100"
  // and "10.49", become {10.49, 100}. Field 29 is the last price of the book, 10 + 2 * 9 + 1, and
  // so belongs to asks[4]; its volume, field 28, is filler.
  const auto full = parse_quote_text(cases[0].text).at(0);
  EXPECT_EQ(full.bids[0], (BookLevel{10.49, 100}));
  EXPECT_EQ(full.bids[1], (BookLevel{1, 1}));
  EXPECT_EQ(full.asks[4], (BookLevel{10.55, 1}));
  EXPECT_EQ(parse_quote_text(cases[3].text).at(0).bids[1], (BookLevel{0, 0}));
}

// Opened in binary so that the GB18030 bytes and line ends arrive unchanged. A file that cannot be
// opened gives an empty string rather than an error, which is why the tests check for emptiness
// first.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(MORAVIK_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* kServiceContentType = "application/javascript; charset=GB18030";

TEST(ParseQuoteText, GbBodyOfManyShares) {
  const std::string body = read_fixture("quotes_ashare_gb18030.txt");
  ASSERT_FALSE(body.empty());
  // The body is passed with its content type, which names the charset, because the parser works on
  // the decoded text.
  const auto quotes = parse_quote_text(decode_body(body, kServiceContentType));

  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& q : quotes) seen.emplace_back(q.code, q.name);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"sh600519", "贵州茅台"}, {"sz000001", "平安银行"}, {"sz000858", "五粮液"},   {"sh601318", "中国平安"},
      {"sh600036", "招商银行"}, {"sz000002", "万科Ａ"},   {"sh601398", "工商银行"}, {"sz300750", "宁德时代"},
      {"sh688981", "中芯国际"}, {"sz000725", "京东方Ａ"}, {"sh000001", "上证指数"},
  };
  EXPECT_EQ(seen, expected);  // the unknown sz999999 has no entry

  const StockQuote& moutai = quotes.at(0);
  EXPECT_DOUBLE_EQ(moutai.open, 1671.82);
  EXPECT_DOUBLE_EQ(moutai.current_price, 1665.63);
  // Written as the subtraction and not as -29.87: subtracting two close prices leaves a rounding
  // error that can be larger than EXPECT_DOUBLE_EQ tolerates against the literal.
  EXPECT_DOUBLE_EQ(moutai.change, 1665.63 - 1695.5);
  EXPECT_DOUBLE_EQ(moutai.change_percent, (1665.63 - 1695.5) / 1695.5 * 100);
  EXPECT_DOUBLE_EQ(moutai.high, 1688.54);
  EXPECT_DOUBLE_EQ(moutai.low, 1648.97);
  EXPECT_DOUBLE_EQ(moutai.volume, 87466946);
  EXPECT_DOUBLE_EQ(moutai.prev_close, 1695.5);
  EXPECT_DOUBLE_EQ(moutai.amount, 145687569265.98);
  EXPECT_EQ(moutai.date, "2024-05-10");
  EXPECT_EQ(moutai.time, "15:00:03");
  EXPECT_EQ(moutai.status, "00");
  // The order book, fields 10..29: volume then price for 买一..买五, then 卖一..卖五.
  ASSERT_EQ(moutai.book_levels, 5);
  const std::array<BookLevel, 5> bids = {
      {{1665.62, 6428}, {1665.61, 9594}, {1665.60, 70339}, {1665.59, 12437}, {1665.58, 48031}}};
  const std::array<BookLevel, 5> asks = {
      {{1665.63, 76487}, {1665.64, 7702}, {1665.65, 66610}, {1665.66, 28240}, {1665.67, 5014}}};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_DOUBLE_EQ(moutai.bids[k].price, bids[k].price) << k;
    EXPECT_DOUBLE_EQ(moutai.bids[k].volume, bids[k].volume) << k;
    EXPECT_DOUBLE_EQ(moutai.asks[k].price, asks[k].price) << k;
    EXPECT_DOUBLE_EQ(moutai.asks[k].volume, asks[k].volume) << k;
  }
  for (const auto& q : quotes) EXPECT_EQ(q.book_levels, 5) << q.code;
  // An index line has the same layout.
  const StockQuote& index = quotes.back();
  EXPECT_DOUBLE_EQ(index.prev_close, 3154.55);
  EXPECT_DOUBLE_EQ(index.current_price, 3074.93);
  EXPECT_EQ(index.status, "00");
}

// A body cut anywhere, even inside a two-byte character, still gives every quote whose
// line arrived whole, unchanged, and nothing made up from the broken tail.
TEST(ParseQuoteText, BodyCutAtEveryByte) {
  const std::string body = read_fixture("quotes_ashare_gb18030.txt");
  const auto full = parse_quote_text(decode_body(body, kServiceContentType));
  ASSERT_FALSE(full.empty());
  std::vector<std::size_t> line_ends;  // where each quote's line feed is
  for (const auto& q : full) {
    // The search runs in the undecoded body, which works because the codes are ASCII. The "=" at
    // the end keeps a code from matching a longer one that starts the same way.
    const std::size_t start = body.find("hq_str_" + q.code + "=");
    line_ends.push_back(body.find('\n', start));
  }

  // The upper bound is included, so the last round parses the complete body.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    const auto quotes =
        parse_quote_text(decode_body(std::string_view(body).substr(0, cut), kServiceContentType));
    // Counts the lines whose line feed lies within the cut. A feed at index 200 is absent from the
    // first 200 bytes and present in the first 201, hence the strict "<". Stopping at the first
    // line that fails relies on line_ends ascending, which it does because quotes come in the
    // order of their lines.
    std::size_t whole = 0;
    while (whole < line_ends.size() && line_ends[whole] < cut) ++whole;
    // The line being cut still counts once it has 32 fields; then only its last texts
    // (time, status) can be short, never anything before them.
    ASSERT_TRUE(quotes.size() == whole || quotes.size() == whole + 1) << "cut at " << cut;
    // ASSERT and not EXPECT, because one fault would otherwise be reported again for thousands of
    // cuts.
    for (std::size_t i = 0; i < whole; ++i) ASSERT_EQ(quotes[i], full[i]) << "cut at " << cut;
    if (quotes.size() == whole + 1) {
      StockQuote cut_quote = quotes[whole];
      const StockQuote& whole_quote = full[whole];
      // The 32nd field exists as soon as the comma before it has arrived, so the time may be
      // empty, or "15:0" out of "15:00:03". The prefix check accepts those but no text that was
      // not in the line.
      ASSERT_TRUE(whole_quote.time.starts_with(cut_quote.time)) << "cut at " << cut;
      ASSERT_TRUE(whole_quote.status.starts_with(cut_quote.status)) << "cut at " << cut;
      // Once both texts are known to be prefixes they are filled in, so that one comparison covers
      // all other members, the order book included, without listing them.
      cut_quote.time = whole_quote.time;
      cut_quote.status = whole_quote.status;
      ASSERT_EQ(cut_quote, whole_quote) << "cut at " << cut;
    }
  }
}

// Hong Kong, US and fund lines beside an A-share in one answer, each read by its code's
// layout; a line too short for its layout is reported for its code, an empty one is not.
TEST(ParseQuoteText, LayoutsByMarket) {
  const std::string body = read_fixture("quotes_markets_gb18030.txt");
  ASSERT_FALSE(body.empty());
  const auto quotes = parse_quote_text(decode_body(body, kServiceContentType));

  std::vector<std::tuple<std::string, std::string, std::string>> seen;
  for (const auto& q : quotes) seen.emplace_back(q.code, q.name, q.error);
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"sh600519", "贵州茅台", ""},
      {"hk00700", "腾讯控股", ""},
      {"hk02588", "中银航空租赁", ""},
      {"gb_aapl", "苹果", ""},
      {"gb_brk$b", "伯克希尔哈撒韦B", ""},
      {"f_000001", "华夏成长混合", ""},
      {"gb_msft", "", "行情数据格式无法识别"},
      {"f_110022", "", "行情数据格式无法识别"},
  };
  EXPECT_EQ(seen, expected);  // the empty hk09988 line has no entry
  // The EXPECT above lets the test go on after a mismatch; this stops it before the fixed indexes
  // below could run past the end.
  ASSERT_EQ(quotes.size(), expected.size());

  const StockQuote& tencent = quotes[1];
  EXPECT_DOUBLE_EQ(tencent.open, 370.0);
  EXPECT_DOUBLE_EQ(tencent.prev_close, 366.8);
  EXPECT_DOUBLE_EQ(tencent.high, 375.4);
  EXPECT_DOUBLE_EQ(tencent.low, 368.2);
  EXPECT_DOUBLE_EQ(tencent.current_price, 372.6);
  EXPECT_DOUBLE_EQ(tencent.change, 5.8);
  // This is the line's own rounded figure and not a calculated one: 5.8 / 366.8 * 100 would be
  // about 1.5812, which EXPECT_DOUBLE_EQ would tell from 1.581.
  EXPECT_DOUBLE_EQ(tencent.change_percent, 1.581);
  EXPECT_DOUBLE_EQ(tencent.amount, 7513906530);
  EXPECT_DOUBLE_EQ(tencent.volume, 20218312);
  EXPECT_DOUBLE_EQ(tencent.week52_high, 400.8);
  EXPECT_DOUBLE_EQ(tencent.week52_low, 260.2);
  EXPECT_EQ(tencent.date, "2024-05-10");
  EXPECT_EQ(tencent.time, "16:08");
  EXPECT_EQ(tencent.book_levels, 0);

  // Halted: no last price, so it stands at the previous close, not at a 100% loss.
  const StockQuote& halted = quotes[2];
  EXPECT_DOUBLE_EQ(halted.current_price, 58.35);
  EXPECT_DOUBLE_EQ(halted.change, 0);
  EXPECT_DOUBLE_EQ(halted.change_percent, 0);
  EXPECT_DOUBLE_EQ(halted.volume, 0);

  const StockQuote& apple = quotes[3];
  EXPECT_DOUBLE_EQ(apple.current_price, 183.05);
  EXPECT_DOUBLE_EQ(apple.change_percent, 0.47);
  EXPECT_DOUBLE_EQ(apple.change, 0.86);
  EXPECT_DOUBLE_EQ(apple.open, 184.9);
  EXPECT_DOUBLE_EQ(apple.high, 185.09);
  EXPECT_DOUBLE_EQ(apple.low, 182.13);
  EXPECT_DOUBLE_EQ(apple.week52_high, 199.62);
  EXPECT_DOUBLE_EQ(apple.week52_low, 164.075);
  EXPECT_DOUBLE_EQ(apple.volume, 50759496);
  EXPECT_DOUBLE_EQ(apple.market_cap, 2826553427300);
  EXPECT_DOUBLE_EQ(apple.pe_ratio, 28.47);
  EXPECT_DOUBLE_EQ(apple.extended_price, 183.3);
  EXPECT_DOUBLE_EQ(apple.extended_change_percent, 0.14);
  // The previous close agrees with price less change, 183.05 - 0.86 = 182.19.
  EXPECT_DOUBLE_EQ(apple.prev_close, 182.19);
  EXPECT_DOUBLE_EQ(apple.amount, 0);
  EXPECT_EQ(apple.date, "2024-05-10");
  EXPECT_EQ(apple.time, "16:00:00");

  const StockQuote& fund = quotes[5];
  EXPECT_DOUBLE_EQ(fund.current_price, 1.085);
  EXPECT_DOUBLE_EQ(fund.accumulated_nav, 3.577);
  EXPECT_DOUBLE_EQ(fund.prev_close, 1.079);
  // For a fund the change and its percentage are worked out from the two net values, unlike the
  // Hong Kong and US percentages, so the same arithmetic is repeated here.
  EXPECT_DOUBLE_EQ(fund.change, 1.085 - 1.079);
  EXPECT_DOUBLE_EQ(fund.change_percent, (1.085 - 1.079) / 1.079 * 100);
  EXPECT_DOUBLE_EQ(fund.open, 0);
  EXPECT_EQ(fund.date, "2024-05-10");

  for (const auto& q : quotes) {
    if (q.error.empty()) continue;
    SCOPED_TRACE(q.code);
    // Everything but code and error keeps its default, so comparing whole quotes shows that a
    // refused line leaves no name, price or date behind.
    StockQuote bare;
    bare.code = q.code;
    bare.error = q.error;
    EXPECT_EQ(q, bare);  // no half-read figures
  }
}

// One number no market gives makes the whole line unreadable, for its code alone.
TEST(ParseQuoteText, OtherLayoutsRefuseImplausibleFigures) {
  const std::string hk =
      "var hq_str_hk00005=\"HSBC,汇丰控股,1,1,1,1,1e12,0,0,0,0,0,0,0,0,0,0,2024/05/10,16:08\";";
  const std::string fund = "var hq_str_f_000002=\"基金,nan,1,1,2024-05-10\";";
  const auto quotes = parse_quote_text(hk + "\n" + fund);
  // Both lines come back as entries carrying an error. An A-share line with such a number is
  // instead left out without an entry, as ImplausibleValuesAreNoQuote checks.
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(quotes[0].error, "行情数据格式无法识别");
  EXPECT_EQ(quotes[1].error, "行情数据格式无法识别");
  // The code itself contains an underscore, so it cannot be taken as whatever follows the last
  // one; that would give "000002".
  EXPECT_EQ(quotes[1].code, "f_000002");
}

}  // namespace
}  // namespace moravik

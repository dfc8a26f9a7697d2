// The writer's fixed forms: number layout, string escapes, every record's compact form and
// the pretty export document.
#include "models/json_write.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

namespace moravik {
namespace {

// append_json_number adds to the end of the string it is given, so starting from an empty one
// returns the number's text alone.
std::string number(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

// The rows sit on both sides of each change of layout: 1e-5 is still written out as 0.00001 while
// 9.99e-6 takes an exponent, and 9999999999999998.0 is still written in full while 1e16 takes one.
// Whole numbers keep ".0", the sign of -0.0 is kept, and NaN and the infinities become null
// because JSON has no spelling for them.
TEST(JsonWrite, NumberForms) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1500.0, "1500.0"},
      {-3.0, "-3.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {-123.456, "-123.456"},
      {1e-5, "0.00001"},
      {1.2345e-5, "0.000012345"},
      {9.99e-6, "9.99e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1234567.125, "1234567.125"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {1.5e300, "1.5e+300"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // Decimal output could hide which double failed, so the value is printed in hex as well; EXPECT
  // lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(number(c.value), c.expected) << std::hexfloat << c.value;
}

// Whatever the layout, the text must read back as the very same double and stay valid JSON.
TEST(JsonWrite, NumbersReadBackExactly) {
  // A fixed seed gives the same sequence on every run, so a failing value turns up again.
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bits reach every exponent, subnormals included, which a uniform range of values would
    // hardly touch. About one pattern in 2048 has all exponent bits set and is a NaN or an
    // infinity; those are skipped because they are written as null and cannot read back.
    const auto value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = number(value);
    // The bits are compared because == treats 0.0 and -0.0 as equal and would miss a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(value))
        << text;
    // strtod takes forms that JSON refuses, such as "1." or ".5", so reading back correctly is not
    // enough.
    ASSERT_TRUE(nlohmann::json::accept(text)) << text;
  }
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"贵州茅台 🚀", "\"贵州茅台 🚀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.expected) << c.text;
}

// The values are matched to Stock's fields by position, so reordering the struct breaks this.
// Position and pinned are not given and are expected as 0 and false. The notes hold a newline and
// quotes, so each test using this record also covers escaping.
Stock sample_stock() {
  return {"0b8f4c1e-9a7d-4f2e-8c3b-5d6e7f8a9b0c",
          "sh600519",
          "贵州茅台",
          "自选",
          1500.0,
          100,
          "line1\n\"quoted\"",
          "2024-01-02T03:04:05+00:00",
          "2024-01-02T03:04:05.123+00:00"};
}

// Whole texts are compared, so a field that moves, goes missing or is added fails the test.
// Adjacent raw strings join into one literal.
TEST(JsonWrite, RecordsInFieldOrder) {
  EXPECT_EQ(
      to_json(sample_stock()),
      R"({"id":"0b8f4c1e-9a7d-4f2e-8c3b-5d6e7f8a9b0c","code":"sh600519","name":"贵州茅台","group_name":"自选",)"
      R"("cost_price":1500.0,"quantity":100,"notes":"line1\n\"quoted\"","created_at":"2024-01-02T03:04:05+00:00",)"
      R"("updated_at":"2024-01-02T03:04:05.123+00:00","position":0,"pinned":false})");

  // Zero values are written, not skipped.
  EXPECT_EQ(to_json(Stock{}),
            R"({"id":"","code":"","name":"","group_name":"","cost_price":0.0,"quantity":0,"notes":"",)"
            R"("created_at":"","updated_at":"","position":0,"pinned":false})");

  // The nine first fields as they always were, then the five that came later, then the
  // order book (empty when the line carried none).
  const StockQuote quote{"sh600519", "贵州茅台", 1688.5, -11.5,  -0.68,        1700.0,     1710.25,
                         1680.0,     2.5e7,      1700.0, 4.2e10, "2024-05-10", "15:00:03", "00"};
  // Large amounts are still written in full: 2.5e7 becomes 25000000.0 and 4.2e10 becomes
  // 42000000000.0, both below the 1e16 where exponents start.
  EXPECT_EQ(
      to_json(quote),
      R"({"code":"sh600519","name":"贵州茅台","current_price":1688.5,"change":-11.5,"change_percent":-0.68,)"
      R"("open":1700.0,"high":1710.25,"low":1680.0,"volume":25000000.0,"prev_close":1700.0,)"
      R"("amount":42000000000.0,"date":"2024-05-10","time":"15:00:03","status":"00","bids":[],"asks":[]})");
  StockQuote with_book = quote;
  with_book.bids = {{{1688.5, 100}, {1688.0, 200}, {1687.5, 0}, {0.0, 0}, {1.25, 5e6}}};
  with_book.asks = {{{1689.0, 300}, {}, {}, {}, {}}};
  // With book_levels not given, the lists above come out empty; set to 5, both sides write five
  // levels, and the ones left at zero are written too.
  with_book.book_levels = 5;
  const std::string written = to_json(with_book);
  // Only the tail is compared, as the fields before it were checked on `quote`.
  EXPECT_TRUE(written.ends_with(
      R"("status":"00","bids":[{"price":1688.5,"volume":100.0},{"price":1688.0,"volume":200.0},)"
      R"({"price":1687.5,"volume":0.0},{"price":0.0,"volume":0.0},{"price":1.25,"volume":5000000.0}],)"
      R"("asks":[{"price":1689.0,"volume":300.0},{"price":0.0,"volume":0.0},{"price":0.0,"volume":0.0},)"
      R"({"price":0.0,"volume":0.0},{"price":0.0,"volume":0.0}]})"))
      << written;
  // Figures only some markets give, and a line's error, follow the book when set.
  StockQuote other_market;
  other_market.code = "gb_aapl";
  other_market.week52_high = 199.5;
  other_market.extended_price = 183.25;
  StockQuote unreadable;
  unreadable.code = "hk00700";
  unreadable.error = "行情数据格式无法识别";
  // A figure that is not set leaves no key behind, unlike the zero values above: here nothing
  // stands between asks and week52_high.
  EXPECT_TRUE(to_json(other_market).ends_with(R"("asks":[],"week52_high":199.5,"extended_price":183.25})"));
  EXPECT_TRUE(to_json(unreadable).ends_with(R"("asks":[],"error":"行情数据格式无法识别"})"));
  // NaN and both infinities are spread over five fields, to show that each becomes null while the
  // zeros beside them stay numbers.
  const StockQuote broken{"sz000001", "x", std::nan(""), INFINITY, -INFINITY, 0.0, 0.0,
                          0.0,        0.0, NAN,          INFINITY, "",        "",  ""};
  EXPECT_EQ(to_json(broken),
            R"({"code":"sz000001","name":"x","current_price":null,"change":null,"change_percent":null,)"
            R"("open":0.0,"high":0.0,"low":0.0,"volume":0.0,"prev_close":null,"amount":null,)"
            R"("date":"","time":"","status":"","bids":[],"asks":[]})");

  EXPECT_EQ(to_json(DashboardStats{}),
            R"({"total_stocks":0,"total_groups":0,"total_cost":0.0,"group_stats":[]})");
  // A group with an empty name is listed like the others, not dropped.
  const DashboardStats stats{3, 2, -50.5, {{"", 1, 0.0}, {"自选", 2, -50.5}}};
  EXPECT_EQ(
      to_json(stats),
      R"({"total_stocks":3,"total_groups":2,"total_cost":-50.5,"group_stats":[)"
      R"({"group_name":"","stock_count":1,"total_cost":0.0},{"group_name":"自选","stock_count":2,"total_cost":-50.5}]})");

  EXPECT_EQ(to_json(AppSettings{}),
            R"({"auto_lock_minutes":5,"refresh_interval":30,"rise_color":"red","watchlist_columns":""})");
  // The smallest and largest int. The smallest is spelled as a subtraction because 2147483648 by
  // itself does not fit an int.
  EXPECT_EQ(to_json(AppSettings{-2147483647 - 1, 2147483647}),
            R"({"auto_lock_minutes":-2147483648,"refresh_interval":2147483647,"rise_color":"red",)"
            R"("watchlist_columns":""})");

  EXPECT_EQ(to_json(std::vector<Stock>{}), "[]");
  EXPECT_EQ(to_json(std::vector<StockQuote>{}), "[]");
  // A list is the single records' texts joined by commas, so the expectation is built from to_json
  // itself.
  const std::string two = to_json(std::vector<Stock>{sample_stock(), Stock{}});
  EXPECT_EQ(two, "[" + to_json(sample_stock()) + "," + to_json(Stock{}) + "]");
}

TEST(JsonWrite, ExportDocumentEmpty) {
  // An empty list stays on one line instead of opening a block.
  EXPECT_EQ(export_document({}), "{\n  \"stocks\": []\n}");
}

TEST(JsonWrite, ExportDocumentOneEntryLineByLine) {
  std::vector<std::string> lines;
  std::istringstream in(export_document({sample_stock()}));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Keys are in alphabetical order here, not in the field order that to_json uses. nlohmann::json
  // sorts its keys, and the dump comparison in the next test relies on both orders being the same.
  const std::vector<std::string> expected = {
      "{",
      R"(  "stocks": [)",
      "    {",
      R"(      "code": "sh600519",)",
      R"(      "cost_price": 1500.0,)",
      R"(      "created_at": "2024-01-02T03:04:05+00:00",)",
      R"(      "group_name": "自选",)",
      R"(      "id": "0b8f4c1e-9a7d-4f2e-8c3b-5d6e7f8a9b0c",)",
      R"(      "name": "贵州茅台",)",
      R"(      "notes": "line1\n\"quoted\"",)",
      R"(      "pinned": false,)",
      R"(      "position": 0,)",
      R"(      "quantity": 100,)",
      R"(      "updated_at": "2024-01-02T03:04:05.123+00:00")",
      "    }",
      "  ]",
      "}",
  };
  EXPECT_EQ(lines, expected);
  // getline gives the same lines with or without a final newline, so its absence needs a check of
  // its own.
  EXPECT_NE(export_document({sample_stock()}).back(), '\n');
}

TEST(JsonWrite, ExportDocumentSeveralEntriesReadBack) {
  Stock odd = sample_stock();
  // The explicit length of 24 carries the text past the NUL at index 8; without it the note would
  // end after "tab\there".
  odd.notes = std::string("tab\there\0nul \x1b esc \\ end", 24);
  odd.cost_price = std::nan("");
  const std::vector<Stock> stocks = {sample_stock(), odd, Stock{}};
  const std::string document = export_document(stocks);
  EXPECT_NE(document.find("    },\n    {\n"), std::string::npos);

  const auto parsed = nlohmann::json::parse(document);
  ASSERT_EQ(parsed.size(), 1U);
  // A shorter list must stop the test here, because the loop would index past its end.
  ASSERT_EQ(parsed["stocks"].size(), stocks.size());
  for (std::size_t i = 0; i < stocks.size(); ++i) {
    const auto& entry = parsed["stocks"][i];
    // Eleven keys, one per Stock field. The cost is not compared in the loop, since the NaN in
    // `odd` comes back as null and is checked after it.
    EXPECT_EQ(entry.size(), 11U);
    EXPECT_EQ(entry["id"], stocks[i].id);
    EXPECT_EQ(entry["notes"], stocks[i].notes);
    EXPECT_EQ(entry["quantity"], stocks[i].quantity);
  }
  EXPECT_TRUE(parsed["stocks"][1]["cost_price"].is_null());
  // Reformatting the parsed document with the same layout gives our text back, apart from
  // the number forms that library writes its own way; all our numbers here are its forms too.
  EXPECT_EQ(parsed.dump(2), document);
}

}  // namespace
}  // namespace moravik

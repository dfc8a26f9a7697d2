// The CSV for spreadsheets: what is written, and what is read back from what spreadsheet
// programs write.
#include "models/csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace moravik {
namespace {

// The first field and the last two stay empty, and the read tests compare whole records against
// these, so a reader that filled any of those three would show up as a mismatch.
Stock stock(std::string code, std::string name, std::string group, double cost, std::int32_t quantity,
            std::string notes) {
  return Stock{"", std::move(code), std::move(name), std::move(group), cost, quantity, std::move(notes), "",
               ""};
}

TEST(Csv, WritesBomHeaderCrlfAndQuotesWhatNeedsIt) {
  // The second stock holds a comma, quotes and a CRLF, the third a lone LF and a lone CR, because
  // each of these alone must put a cell in quotes.
  const std::vector<Stock> stocks = {
      stock("sh600519", "贵州茅台", "自选", 1500, 100, ""),
      stock("sz000001", "平安,银行", "重仓", 12.5, -3, "说\"好\"的\r\n第二行"),
      stock("sh600000", "浦发\n银行", "", std::numeric_limits<double>::quiet_NaN(), 0, "a\rb"),
  };
  // A whole cost still gets a decimal (1500 becomes 1500.0), a NaN cost becomes an empty cell, and
  // a quantity of 0 is written out. Quotes inside a cell are doubled, and line breaks inside it
  // stay as they were, while each record ends in CRLF.
  EXPECT_EQ(stocks_csv(stocks),
            "\xEF\xBB\xBF代码,名称,分组,成本价,数量,备注\r\n"
            "sh600519,贵州茅台,自选,1500.0,100,\r\n"
            "sz000001,\"平安,银行\",重仓,12.5,-3,\"说\"\"好\"\"的\r\n第二行\"\r\n"
            "sh600000,\"浦发\n银行\",,,0,\"a\rb\"\r\n");
  EXPECT_EQ(stocks_csv({}), "\xEF\xBB\xBF代码,名称,分组,成本价,数量,备注\r\n");
}

TEST(Csv, WhatIsWrittenReadsBack) {
  // These values survive the trip exactly. A NaN cost could not be compared, since NaN never
  // equals itself, and an empty group would come back as 自选, so neither appears here.
  const std::vector<Stock> stocks = {
      stock("sz000001", "平安,银行", "重仓", 12.5, -3, "说\"好\"的\r\n第二行"),
      stock("sh600000", "浦发\n银行", "观察", 1e-7, std::numeric_limits<std::int32_t>::max(), "\"\""),
      stock("sh600519", "茅台", "自选", -0.25, std::numeric_limits<std::int32_t>::min(), ",,,"),
  };
  auto read = read_stocks_csv(stocks_csv(stocks));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->stocks, stocks);
}

TEST(Csv, ReadsWhatSpreadsheetProgramsWrite) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Each text must give the same single record. The last one leaves the group empty, pads the cost
  // with spaces and puts a plus sign on the quantity.
  const Case cases[] = {
      {"LF line ends and a trailing empty line, no BOM",
       "代码,名称,分组,成本价,数量,备注\nsh600519,贵州茅台,自选,1500,100,\n\n"},
      {"every cell quoted, CRLF, trailing empty cells past the last column",
       "\"代码\",\"名称\",\"分组\",\"成本价\",\"数量\",\"备注\"\r\n"
       "\"sh600519\",\"贵州茅台\",\"自选\",\"1500.00\",\"100\",\"\",,\r\n"},
      {"BOM, empty lines and a row of empty cells between rows, no final line end",
       "\xEF\xBB\xBF代码,名称,分组,成本价,数量,备注\r\n\r\n,,,,,\r\nsh600519,贵州茅台,, 1500 ,+100,"},
  };
  for (const Case& c : cases) {
    auto read = read_stocks_csv(c.text);
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    ASSERT_EQ(read->stocks.size(), 1U) << c.what;
    EXPECT_EQ(read->stocks[0], stock("sh600519", "贵州茅台", "自选", 1500, 100, "")) << c.what;
  }
  // With only code and name filled in, the group falls back to 自选 and both numbers to zero; an
  // empty number cell is no error.
  auto empty_cells = read_stocks_csv("代码,名称,分组,成本价,数量,备注\r\nsz000001,n,,,,\r\n");
  ASSERT_TRUE(empty_cells);
  EXPECT_EQ(empty_cells->stocks[0], stock("sz000001", "n", "自选", 0.0, 0, ""));
}

TEST(Csv, BadRowsNameTheirLine) {
  const std::string header = "代码,名称,分组,成本价,数量,备注\r\n";
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"code,name,group,cost,quantity,notes\r\n",
       "文件既不是 CSV 也不是有效的 JSON: 第 1 行没有代码列（列名应为 代码、证券代码 或 股票代码）"},
      {"", "文件既不是 CSV 也不是有效的 JSON: 文件是空的"},
      {"\xEF\xBB\xBF代码,分组\r\n", "第 1 行的表头缺少名称列（列名应为 名称、证券名称 或 股票名称）"},
      // A brokerage's own header names the column in the message.
      {"证券代码\t证券名称\t股票余额\r\n600900\t长江电力\t1.5\r\n",
       "第 2 行的股票余额无效: \"1.5\" 不是整数"},
      {header + "1234,b,c,1,2,\r\n", "第 2 行: 股票代码格式不正确: 1234"},
      {header + "sh600519,b,,,,\r\n 600519.HK ,b,,,,\r\n", "第 3 行: 股票代码格式不正确: 600519.HK"},
      {header + "600519,b,c\r\n", "第 2 行应有 6 列，实有 3 列"},
      {header + "600519,b,c,1,2,x,extra\r\n", "第 2 行应有 6 列，实有 7 列"},
      // The line counts the line break inside the quoted note above it.
      {header + "600519,b,c,1,2,\"x\r\ny\"\r\n600519,b,c,abc,2,\r\n",
       "第 4 行的成本价无效: \"abc\" 不是数字"},
      {header + "600519,b,c,nan,2,\r\n", "第 2 行的成本价无效: \"nan\" 不是有限的数字"},
      {header + "600519,b,c,1e999,2,\r\n", "第 2 行的成本价无效: \"1e999\" 不是数字"},
      // A plus sign before a minus is two signs, not a negative number.
      {header + "600519,b,c,+-1.5,2,\r\n", "第 2 行的成本价无效: \"+-1.5\" 不是数字"},
      {header + "600519,b,c,1,2.5,\r\n", "第 2 行的数量无效: \"2.5\" 不是整数"},
      {header + "600519,b,c,1,+-5,\r\n", "第 2 行的数量无效: \"+-5\" 不是整数"},
      {header + "600519,b,c,1,2147483648,\r\n", "第 2 行的数量无效: \"2147483648\" 超出 32 位整数范围"},
      {header + "600519,b,c,1,99999999999999999999,\r\n",
       "第 2 行的数量无效: \"99999999999999999999\" 超出 32 位整数范围"},
      {header + "600519,,c,1,2,\r\n", "第 2 行的名称无效: 不能为空"},
      {header + "a,\"b\r\n", "第 2 行的引号没有闭合"},
      {header + "a,\"b\"x,c,1,2,\r\n", "第 2 行的引号之后应为逗号或行尾"},
      {header + "600519,b,c,1,2,\r\n\r\na,\xE8\xB4,c,1,2,\r\n",
       "第 4 行不是有效的 UTF-8 文本（请以 UTF-8 编码保存 CSV）"},
  };
  for (const Case& c : cases) {
    auto read = read_stocks_csv(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.expected) << c.text;
  }
}

TEST(Csv, TellsCsvFromJson) {
  // Text that is neither kind, and even empty text, goes to the CSV reader, which has the message
  // that mentions both formats.
  for (const char* csv : {"代码,名称", "\"代码\",\"名称\"", "\xEF\xBB\xBF", "\xEF\xBB\xBF code",
                          "证券代码\t证券名称", "not json", ""}) {
    EXPECT_TRUE(looks_like_stocks_csv(csv)) << csv;
  }
  // A BOM, a line break or a space before the opening brace or bracket must not hide that the text
  // is JSON.
  for (const char* json : {"\xEF\xBB\xBF\n{\"stocks\": []}", "{\"stocks\": []}", " [1]"}) {
    EXPECT_FALSE(looks_like_stocks_csv(json)) << json;
  }
}

TEST(Csv, ReadsBrokeragePositionListsInAnyColumnOrder) {
  struct Case {
    const char* what;
    std::string text;
  };
  // One holding and a totals line, as brokerages write them: their own header names,
  // columns we do not keep, quantities with decimals.
  const Case cases[] = {
      {"commas",
       "证券名称,证券代码,市值,股票余额,参考成本价\r\n长江电力,600900,23100.00,1000.000,22.35\r\n"
       "合计,,23100.00,,\r\n"},
      {"tabs and quoted cells",
       "\"股票代码\"\t\"股票名称\"\t\"当前持仓\"\t\"成本均价\"\t\"盈亏\"\n"
       "\"600900\"\t\"长江电力\"\t\"1000\"\t\"22.35\"\t\"750,00\"\n\t合计\t\t\t750,00\n"},
      {"spaces around headers, extra empty cells",
       " 代码 ,名称,实际数量,买入均价,,\n600900.SH,长江电力,1000,22.35,,\n合计,,,,,\n"},
      {"cells written as spreadsheet text",
       "证券代码\t证券名称\t股票余额\t成本价\n=\"600900\"\t长江电力\t=\"1000\"\t=\"22.35\"\n\t合计\t\t\n"},
  };
  // The totals line has no code, so it is left out of the stocks but still counted. The code
  // counts as rewritten because 600900, or 600900.SH, is stored as sh600900.
  for (const Case& c : cases) {
    auto read = read_stocks_csv(c.text);
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    ASSERT_EQ(read->stocks.size(), 1U) << c.what;
    EXPECT_EQ(read->stocks[0], stock("sh600900", "长江电力", "自选", 22.35, 1000, "")) << c.what;
    EXPECT_EQ(read->rows_without_code, 1) << c.what;
    EXPECT_EQ(read->codes_rewritten, 1) << c.what;
  }
  // The columns are reported in the file's order, each with the field it fills and the header as
  // the file spells it; 市值 fills no field and is missing from the list.
  auto read = read_stocks_csv(cases[0].text);
  ASSERT_TRUE(read);
  const std::vector<ImportColumn> columns = {
      {"name", "证券名称"}, {"code", "证券代码"}, {"quantity", "股票余额"}, {"cost_price", "参考成本价"}};
  EXPECT_EQ(read->columns, columns);
}

TEST(Csv, FormulaLikeTextIsGuardedAndComesBackByteForByte) {
  // The first two stocks start their texts with the characters that get a guard: equals, plus,
  // minus, at sign, tab and carriage return. The third starts with apostrophes of its own, which
  // the reader must not mistake for the guard.
  const std::vector<Stock> stocks = {
      stock("sh600519", "=HYPERLINK(\"http://x\")", "+组", 1, -3, "-备注"),
      stock("sh600000", "@名", "\t分组", -0.5, 0, "\r行"),
      stock("sz000001", "'=已有引号", "''+两个", 0, 0, "'不动"),
  };
  const std::string csv = stocks_csv(stocks);
  // The guard is one apostrophe put in front of the text before the usual quoting. The quantity -3
  // is a number, so its minus stays bare.
  EXPECT_NE(csv.find("sh600519,\"'=HYPERLINK(\"\"http://x\"\")\",'+组,1.0,-3,'-备注\r\n"), std::string::npos)
      << csv;
  EXPECT_NE(csv.find("sh600000,'@名,'\t分组,-0.5,0,\"'\r行\"\r\n"), std::string::npos) << csv;
  // Text that already has apostrophes before a formula character gets one more: '= becomes ''= and
  // reading takes one off again. The note '不动 has an ordinary character after its apostrophe, so
  // it is written and read unchanged.
  EXPECT_NE(csv.find("sz000001,''=已有引号,'''+两个,0.0,0,'不动\r\n"), std::string::npos) << csv;
  auto read = read_stocks_csv(csv);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->stocks, stocks);
}

}  // namespace
}  // namespace moravik

// The CSV for spreadsheets: what is written, and what is read back from what spreadsheet
// programs write.
#include "models/csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace moravik {
namespace {

Stock stock(std::string code, std::string name, std::string group, double cost, std::int32_t quantity,
            std::string notes) {
  return Stock{"", std::move(code), std::move(name), std::move(group), cost, quantity, std::move(notes), "",
               ""};
}

TEST(Csv, WritesBomHeaderCrlfAndQuotesWhatNeedsIt) {
  const std::vector<Stock> stocks = {
      stock("sh600519", "贵州茅台", "自选", 1500, 100, ""),
      stock("sz000001", "平安,银行", "重仓", 12.5, -3, "说\"好\"的\r\n第二行"),
      stock("sh600000", "浦发\n银行", "", std::numeric_limits<double>::quiet_NaN(), 0, "a\rb"),
  };
  EXPECT_EQ(stocks_csv(stocks),
            "\xEF\xBB\xBF代码,名称,分组,成本价,数量,备注\r\n"
            "sh600519,贵州茅台,自选,1500.0,100,\r\n"
            "sz000001,\"平安,银行\",重仓,12.5,-3,\"说\"\"好\"\"的\r\n第二行\"\r\n"
            "sh600000,\"浦发\n银行\",,,0,\"a\rb\"\r\n");
  EXPECT_EQ(stocks_csv({}), "\xEF\xBB\xBF代码,名称,分组,成本价,数量,备注\r\n");
}

TEST(Csv, WhatIsWrittenReadsBack) {
  const std::vector<Stock> stocks = {
      stock("sz000001", "平安,银行", "重仓", 12.5, -3, "说\"好\"的\r\n第二行"),
      stock("sh600000", "浦发\n银行", "观察", 1e-7, std::numeric_limits<std::int32_t>::max(), "\"\""),
      stock("sh600519", "茅台", "自选", -0.25, std::numeric_limits<std::int32_t>::min(), ",,,"),
  };
  auto read = read_stocks_csv(stocks_csv(stocks));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, stocks);
}

TEST(Csv, ReadsWhatSpreadsheetProgramsWrite) {
  struct Case {
    const char* what;
    std::string text;
  };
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
    ASSERT_EQ(read->size(), 1U) << c.what;
    EXPECT_EQ((*read)[0], stock("sh600519", "贵州茅台", "自选", 1500, 100, "")) << c.what;
  }
  auto empty_cells = read_stocks_csv("代码,名称,分组,成本价,数量,备注\r\nc,n,,,,\r\n");
  ASSERT_TRUE(empty_cells);
  EXPECT_EQ((*empty_cells)[0], stock("c", "n", "自选", 0.0, 0, ""));
}

TEST(Csv, BadRowsNameTheirLine) {
  const std::string header = "代码,名称,分组,成本价,数量,备注\r\n";
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"code,name,group,cost,quantity,notes\r\n", "第 1 行应为表头 代码,名称,分组,成本价,数量,备注"},
      {"\xEF\xBB\xBF代码,名称,分组\r\n", "第 1 行应为表头 代码,名称,分组,成本价,数量,备注"},
      {header + "a,b,c\r\n", "第 2 行应有 6 列，实有 3 列"},
      {header + "a,b,c,1,2,x,extra\r\n", "第 2 行应有 6 列，实有 7 列"},
      // The line counts the line break inside the quoted note above it.
      {header + "a,b,c,1,2,\"x\r\ny\"\r\na,b,c,abc,2,\r\n", "第 4 行的成本价无效: \"abc\" 不是数字"},
      {header + "a,b,c,nan,2,\r\n", "第 2 行的成本价无效: \"nan\" 不是有限的数字"},
      {header + "a,b,c,1e999,2,\r\n", "第 2 行的成本价无效: \"1e999\" 不是数字"},
      // A plus sign before a minus is two signs, not a negative number.
      {header + "a,b,c,+-1.5,2,\r\n", "第 2 行的成本价无效: \"+-1.5\" 不是数字"},
      {header + "a,b,c,1,2.5,\r\n", "第 2 行的数量无效: \"2.5\" 不是整数"},
      {header + "a,b,c,1,+-5,\r\n", "第 2 行的数量无效: \"+-5\" 不是整数"},
      {header + "a,b,c,1,2147483648,\r\n", "第 2 行的数量无效: \"2147483648\" 超出 32 位整数范围"},
      {header + "a,b,c,1,99999999999999999999,\r\n",
       "第 2 行的数量无效: \"99999999999999999999\" 超出 32 位整数范围"},
      {header + ",b,c,1,2,\r\n", "第 2 行的代码无效: 不能为空"},
      {header + "a,,c,1,2,\r\n", "第 2 行的名称无效: 不能为空"},
      {header + "a,\"b\r\n", "第 2 行的引号没有闭合"},
      {header + "a,\"b\"x,c,1,2,\r\n", "第 2 行的引号之后应为逗号或行尾"},
      {header + "a,b,c,1,2,\r\n\r\na,\xE8\xB4,c,1,2,\r\n",
       "第 4 行不是有效的 UTF-8 文本（请以 UTF-8 编码保存 CSV）"},
  };
  for (const Case& c : cases) {
    auto read = read_stocks_csv(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.expected) << c.text;
  }
}

TEST(Csv, TellsCsvFromJson) {
  EXPECT_TRUE(looks_like_stocks_csv("代码,名称"));
  EXPECT_TRUE(looks_like_stocks_csv("\"代码\",\"名称\""));
  EXPECT_TRUE(looks_like_stocks_csv("\xEF\xBB\xBF"));
  EXPECT_TRUE(looks_like_stocks_csv("\xEF\xBB\xBF code"));
  EXPECT_FALSE(looks_like_stocks_csv("\xEF\xBB\xBF\n{\"stocks\": []}"));
  EXPECT_FALSE(looks_like_stocks_csv("{\"stocks\": []}"));
  EXPECT_FALSE(looks_like_stocks_csv("代码;名称"));
}

}  // namespace
}  // namespace moravik

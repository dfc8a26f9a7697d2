// Stock codes as people type them: the same table as the page's add dialog, so that an
// import and the dialog store one code the same way.
#include "models/codes.h"

#include <gtest/gtest.h>

namespace moravik {
namespace {

TEST(Codes, NormalizeLikeTheAddDialog) {
  struct Case {
    const char* text;
    const char* code;  // nullptr: refused
  };
  const Case cases[] = {
      // the forms people type for one stock
      {"600519", "sh600519"},
      {"SH600519", "sh600519"},
      {" sh600519 ", "sh600519"},
      {"600519.SH", "sh600519"},
      {"600519.ss", "sh600519"},
      {"sh.600519", "sh600519"},
      {"SZ-000001", "sz000001"},
      {"000001 sz", "sz000001"},
      {"000001_SZ", "sz000001"},
      {"\xEF\xBC\x96\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x95\xEF\xBC\x91\xEF\xBC\x99", "sh600519"},  // full width
      {"600519\xE3\x80\x82SH", "sh600519"},  // ideographic full stop
      {"\xE3\x80\x80"
       "600519\t",
       "sh600519"},  // ideographic space
      {"\xEF\xBC\xB3\xEF\xBC\xA8"
       "600519",
       "sh600519"},  // full-width letters
      {"600900", "sh600900"},
      {"000651.SZ", "sz000651"},
      // bare digits, Shanghai
      {"601318", "sh601318"},
      {"603288", "sh603288"},
      {"605499", "sh605499"},
      {"688981", "sh688981"},
      {"689009", "sh689009"},
      {"900901", "sh900901"},
      {"510300", "sh510300"},
      {"588000", "sh588000"},
      // bare digits, Shenzhen: a bare 000001 is the Shenzhen stock
      {"000001", "sz000001"},
      {"001979", "sz001979"},
      {"002594", "sz002594"},
      {"003816", "sz003816"},
      {"300750", "sz300750"},
      {"301236", "sz301236"},
      {"302132", "sz302132"},
      {"200002", "sz200002"},
      {"201872", "sz201872"},
      {"159915", "sz159915"},
      {"161725", "sz161725"},
      {"399001", "sz399001"},
      // Beijing: 920 comes before any 9xx rule
      {"920118", "bj920118"},
      {"BJ920118", "bj920118"},
      {"920118.BJ", "bj920118"},
      // an explicit prefix is kept as given: the Shanghai index needs it
      {"sh000001", "sh000001"},
      {"sz600519", "sz600519"},
      {"sh399001", "sh399001"},
      // Hong Kong: five digits, zero-padded after "hk"
      {"00700", "hk00700"},
      {"700.HK", "hk00700"},
      {"0700.hk", "hk00700"},
      {"HK00700", "hk00700"},
      {"hk00700", "hk00700"},
      {"hk700", "hk00700"},
      {"HK.9988", "hk09988"},
      {"12345", "hk12345"},
      {"60051", "hk60051"},
      // US: lower case after "gb_", a share class kept as the service is asked for it
      {"AAPL", "gb_aapl"},
      {"aapl", "gb_aapl"},
      {"AAPL.US", "gb_aapl"},
      {"gb_aapl", "gb_aapl"},
      {"GB_AAPL", "gb_aapl"},
      {"BRK.B", "gb_brk$b"},
      {"brk.b.us", "gb_brk$b"},
      {"gb_brk$b", "gb_brk$b"},
      {"gb_brk.b", "gb_brk$b"},
      {"\xEF\xBC\xA1\xEF\xBC\xA1\xEF\xBC\xB0\xEF\xBC\xAC", "gb_aapl"},  // full width
      // open-end funds; six digits alone stay an exchange code
      {"f_000001", "f_000001"},
      {"F_110022", "f_110022"},
      {"000001.OF", "f_000001"},
      // refused
      {"00000", nullptr},
      {"hk123456", nullptr},
      {"123456.hk", nullptr},
      {"hk-7a0", nullptr},
      {"abcdef", nullptr},
      {"brk.", nullptr},
      {"brk.bcd", nullptr},
      {"brk.b.c", nullptr},
      {"gb_", nullptr},
      {"gb_aa1", nullptr},
      {".us", nullptr},
      {"f_00001", nullptr},
      {"f_0000011", nullptr},
      {"f_abcdef", nullptr},
      {"000001.ofx", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"1234", nullptr},
      {"6005", nullptr},
      {"6005190", nullptr},
      {"sh60051", nullptr},
      {"sh6005190", nullptr},
      {"sh..600519", nullptr},
      {"sh/600519", nullptr},
      {"600519/sh", nullptr},
      {"ss600519", nullptr},
      {"600519.HK", nullptr},
      {"430047", nullptr},  // the old Beijing range moved to 920
      {"830799", nullptr},
      {"910001", nullptr},
      {"700001", nullptr},
      {"590001", nullptr},
      {"140001", nullptr},
      {"sh 600519 x", nullptr},
      {"\xE8\x8C\x85\xE5\x8F\xB0", nullptr},  // 茅台
      {"sh60051\xE9", nullptr},               // not UTF-8
  };
  for (const Case& c : cases) {
    const auto code = normalize_stock_code(c.text);
    if (c.code == nullptr) {
      EXPECT_FALSE(code) << '"' << c.text << "\" gave " << *code;
    } else {
      EXPECT_EQ(code.value_or("(refused)"), c.code) << '"' << c.text << '"';
    }
  }
}

}  // namespace
}  // namespace moravik

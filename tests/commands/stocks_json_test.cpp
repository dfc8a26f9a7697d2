// The list written straight from the rows must be byte for byte what writing the
// records gives, and must refuse the same bad rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "commands/commands.h"
#include "models/json_write.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using testing::exec_sql;
using testing::TempDir;

AppState open_state(const TempDir& dir) {
  auto database = open_database(dir.file("moravik.db"));
  EXPECT_TRUE(database) << (database ? "" : database.error().message());
  return AppState(database ? std::move(*database) : nullptr);
}

TEST(StocksJson, MatchesTheWrittenRecords) {
  TempDir dir;
  AppState state = open_state(dir);
  EXPECT_EQ(*get_stocks_json(state), "[]");

  // Rows that differ in every way the writer cares about: escapes, long and short
  // texts (a reused buffer must not keep a longer earlier value), integer and odd
  // costs, negative quantities, sort order across groups.
  exec_sql(dir.file("moravik.db"),
           "INSERT INTO stocks VALUES "
           "('id-1','sz000001','平安银行','银行',10.5,100,'a \"quoted\"\\ note\n\t' || char(1),'t1','t2'),"
           "('id-2','sh600519','贵州茅台','白酒',1500,-3,'','2024-05-10T08:00:00.123456+00:00','t'),"
           "('id-3','sh600000','n','银行',1e-7,0,'x','t','t'),"
           "('id-4','c','一个很长很长很长很长的名字','自选',12345678901234567.0,2147483647,'','t','t')");
  auto records = state.database().get_stocks();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 4u);
  auto direct = get_stocks_json(state);
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, to_json(*records));
}

TEST(StocksJson, RefusesTheRowsTheRecordsRefuse) {
  const char* rows[] = {
      "('a','c','n',NULL,0,0,'','t','t')",
      "('a','c','n','g','1.5x',0,'','t','t')",
      "('a','c','n','g',1.0,3000000000,'','t','t')",
      "('a',CAST(X'C328' AS TEXT),'n','g',1.0,1,'','t','t')",
  };
  for (const char* row : rows) {
    TempDir dir;
    AppState state = open_state(dir);
    // Beside a good row: one bad row fails the whole list, in either form.
    exec_sql(dir.file("moravik.db"),
             std::string("INSERT INTO stocks VALUES ('0','c','n','g',1.0,1,'','t','t'),") + row);
    auto records = state.database().get_stocks();
    auto direct = get_stocks_json(state);
    ASSERT_FALSE(records) << row;
    ASSERT_FALSE(direct) << row;
    EXPECT_EQ(direct.error(), records.error()) << row;
  }
}

}  // namespace
}  // namespace moravik

// The list written straight from the rows must be byte for byte what writing the
// records gives, and must refuse the same bad rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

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
  EXPECT_EQ(get_stocks_json(state).error(), AppError::app_locked());

  // Rows that differ in every way the writer cares about: escapes, long and short
  // texts (a reused buffer must not keep a longer earlier value), integer and odd
  // costs, negative quantities, sort order across groups. Written plain, as an older
  // build wrote them, and sealed by the unlock.
  exec_sql(dir.file("moravik.db"),
           "INSERT INTO stocks VALUES "
           "('id-1','sz000001','平安银行','银行',10.5,100,'a \"quoted\"\\ note\n\t' || char(1),'t1','t2'),"
           "('id-2','sh600519','贵州茅台','白酒',1500,-3,'','2024-05-10T08:00:00.123456+00:00','t'),"
           "('id-3','sh600000','n','银行',1e-7,0,'x','t','t'),"
           "('id-4','c','一个很长很长很长很长的名字','自选',12345678901234567.0,2147483647,'','t','t'),"
           // Longer than a block of the reader's buffer, between two that share one.
           "('id-5','sh600001','n','银行',1,1,replace(hex(zeroblob(700000)),'0','x'),'t','t'),"
           "('id-6','sh600002','n','银行',1,1,'y','t','t'),"
           // Codes alike in their first eight bytes or shorter, and one twice in a group,
           // where the order written decides.
           "('id-0','sh6000001','n','银行',1,1,'','t','t'),('id-9','sh60000','n','银行',1,1,'','t','t'),"
           "('id-8','sh600000','second','银行',1,1,'','t','t')");
  ASSERT_TRUE(state.open_vault(SecretBytes(32)));
  exec_sql(dir.file("moravik.db"),
           "UPDATE sealed_stocks SET position = 9007199254740991, pinned = 1 "
           "WHERE id = 'id-2'");
  auto records = state.database().get_stocks((*state.keys())->sealer);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 9u);
  EXPECT_EQ(std::ranges::find(*records, "id-5", &Stock::id)->notes.size(), 1400000u);
  auto direct = get_stocks_json(state);
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, to_json(*records));
}

// A row whose blob does not open fails the whole list, in either form, with the same
// text; no row is dropped from the file.
TEST(StocksJson, RefusesTheRowsThatDoNotOpen) {
  for (const char* change : {
           "UPDATE sealed_stocks SET record = record || X'00' WHERE id = '1'",
           "UPDATE sealed_stocks SET record = substr(record, 1, 20) WHERE id = '1'",
           "UPDATE sealed_stocks SET record = 'text' WHERE id = '1'",
           "UPDATE sealed_stocks SET record = (SELECT record FROM sealed_stocks WHERE id = '2') WHERE id = "
           "'1'",
       }) {
    SCOPED_TRACE(change);
    TempDir dir;
    AppState state = open_state(dir);
    exec_sql(
        dir.file("moravik.db"),
        "INSERT INTO stocks VALUES ('0','c','n','g',1.0,1,'','t','t'), ('1','c','n','g',2.0,1,'','t','t'),"
        "('2','c','n','g',3.0,1,'','t','t')");
    ASSERT_TRUE(state.open_vault(SecretBytes(32)));
    exec_sql(dir.file("moravik.db"), change);
    auto records = state.database().get_stocks((*state.keys())->sealer);
    auto direct = get_stocks_json(state);
    ASSERT_FALSE(records);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message(), "加密错误: 1 条记录无法解密");
    EXPECT_EQ(direct.error(), records.error());
    EXPECT_EQ(*state.database().count_stocks(), 3);
  }
}

}  // namespace
}  // namespace moravik

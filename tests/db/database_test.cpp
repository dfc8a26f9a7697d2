/*
 * Drives a Database against real SQLite files in temporary directories, checking what it stores,
 * what it refuses and which error text comes back. Stock calls take one shared sealer, so rows
 * sealed through one handle can be read through a later one. A database is ready for them only
 * after two steps in order: open the file, then seal its stored rows. Tests that must see or
 * disturb the file itself go past Database with a second raw SQL connection to the same path.
 */
#include "db/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "base/clock.h"
#include "support/test_support.h"

namespace moravik {
namespace {

using testing::SqlConnection;
using testing::TempDir;

// The sealer of a fixed data key: what an unlock would hand the database.
const RecordSealer& sealer() {
  // Built on the first call and kept for the whole run. The tests rely on getting the same key
  // each time: rows written before a reopen could not be opened with a sealer of another key.
  static const RecordSealer kSealer = [] {
    const std::vector<std::uint8_t> data_key(32, 0x5a);
    return std::move(*RecordSealer::create(data_key));
  }();
  return kSealer;
}

// The watchlist's ceiling, as the command passes it.
constexpr std::int64_t kCeiling = 100000;

// A database as a set-up leaves it: opened, and its rows sealed (none, for a new file).
std::unique_ptr<Database> open_in(const TempDir& dir) {
  auto db = open_database(dir.file("moravik.db"));
  // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions returning void.
  // The explicit null return does the stopping here, so callers get nullptr after a failed open.
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
  if (!db) return nullptr;
  // Opening alone leaves a new file at version 2, where the sealed tables do not exist yet.
  // Without this step the stock calls in the tests would have no table to work on.
  auto sealed = (*db)->seal_stored_rows(sealer());
  EXPECT_TRUE(sealed.has_value()) << (sealed ? "" : sealed.error().message());
  return std::move(*db);
}

// Opened only: a version-2 file's rows stay plain until seal_stored_rows.
std::unique_ptr<Database> open_plain(const TempDir& dir) {
  // Tests that insert into the plain `stocks` table need this form, since sealing the rows also
  // removes that table.
  auto db = open_database(dir.file("moravik.db"));
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
  return db ? std::move(*db) : nullptr;
}

// Whether `text` has the shape of `pattern`: 'h' stands for a lowercase hex digit, 'd'
// for a decimal digit, 'v' for one of 8, 9, a, b; every other character for itself.
bool has_shape(std::string_view text, std::string_view pattern) {
  // Equal lengths are settled first, so indexing the pattern by the text's position stays in
  // range. An empty text matches only an empty pattern.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    switch (pattern[i]) {
      case 'h':
        if (!digit && !(c >= 'a' && c <= 'f')) return false;
        break;
      case 'd':
        if (!digit) return false;
        break;
      case 'v':
        if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
        break;
      default:
        // Separators and fixed characters land here, such as '-', ':', 'T' or the '4' in an id.
        // The letters h, d and v cannot be asked for literally.
        if (c != pattern[i]) return false;
    }
  }
  return true;
}

// Notes and the two fields after it are left unset, as is whatever the caller omits, so Database
// has to supply the defaults for them.
CreateStockRequest request(std::string code, std::string name,
                           std::optional<std::string> group = std::nullopt,
                           std::optional<double> cost = std::nullopt,
                           std::optional<int> quantity = std::nullopt) {
  return {std::move(code), std::move(name), std::move(group), cost,
          quantity,        std::nullopt,    std::nullopt,     std::nullopt};
}

TEST(Database, NewFileHasSchemaInWalModeAndNoKey) {
  TempDir dir;
  auto db = open_in(dir);
  // The star applies to the returned result and not to `db`, as -> binds tighter. Having no key is
  // a successful answer of false here, while asking for the key itself is an error.
  EXPECT_EQ(*db->has_master_key(), false);
  EXPECT_EQ(db->get_master_key().error(), AppError::master_password_not_set());
  SqlConnection raw(dir.file("moravik.db"));
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  // The inner ORDER BY fixes the order in which names are joined, and the filter drops SQLite's
  // own internal objects. The list is exact, so a migration that adds or removes a table or index
  // has to change it too. The plain `stocks` and `alerts` tables are absent because sealing has
  // already run.
  EXPECT_EQ(
      raw.text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE name NOT "
               "LIKE 'sqlite_%' ORDER BY name)"),
      "idx_sealed_alerts_code,idx_sealed_stocks_code,idx_sealed_stocks_code_group,idx_sealed_stocks_group,"
      "idx_sealed_stocks_position,master_key,sealed_alert_log,sealed_alerts,sealed_groups,sealed_stocks,"
      "settings");
  EXPECT_TRUE(db->get_stocks(sealer())->empty());
}

TEST(Database, MasterKeyIsSavedReplacedAndWiped) {
  TempDir dir;
  auto db = open_in(dir);
  ASSERT_TRUE(db->save_master_key("s1", "v1", "k1"));
  // The second save must replace the first as a whole. All three fields are read back below, so a
  // mix of old and new values would show.
  ASSERT_TRUE(db->save_master_key("s2", "v2", "k2"));
  EXPECT_EQ(*db->has_master_key(), true);
  auto row = db->get_master_key();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->salt, "s2");
  EXPECT_EQ(row->verifier, "v2");
  EXPECT_EQ(row->encrypted_data_key, "k2");

  // The wipe needs something to remove in each place checked afterwards: a stock, a settings row
  // and the key. Settings then read as 5 and 30 again, the values given when none are stored.
  ASSERT_TRUE(db->create_stock(sealer(), request("sh600519", "贵州茅台"), kCeiling));
  ASSERT_TRUE(db->save_settings({10, 60}));
  ASSERT_TRUE(db->wipe_all());
  EXPECT_EQ(*db->has_master_key(), false);
  EXPECT_TRUE(db->get_stocks(sealer())->empty());
  EXPECT_EQ(db->get_settings(), (AppSettings{5, 30}));
}

TEST(Database, ReopeningKeepsRows) {
  TempDir dir;
  {
    // This handle is destroyed at the end of the block, so the checks below read what reached the
    // file and not what a live object still holds.
    auto db = open_in(dir);
    ASSERT_TRUE(db->create_stock(sealer(), request("sz000001", "平安银行"), kCeiling));
    ASSERT_TRUE(db->save_master_key("s", "v", "k"));
  }
  auto db = open_in(dir);
  EXPECT_EQ(db->get_stocks(sealer())->size(), 1u);
  EXPECT_TRUE(*db->has_master_key());
}

TEST(Database, OpenFailsOnFileThatIsNoDatabaseAndOnMissingDirectory) {
  TempDir dir;
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // open.
  std::ofstream(dir.file("moravik.db")) << "this is not a database, just some text that is long enough";
  auto db = open_database(dir.file("moravik.db"));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "数据库文件已损坏: file is not a database");

  // SQLite creates a missing file but not missing directories. This failure carries the general
  // prefix, while a file that is no database gets a message of its own.
  auto missing = open_database(dir.file("no/such/dir/moravik.db"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "数据库错误: unable to open database file");
}

TEST(Database, CreateResolvesDefaultsAndKeepsGivenValues) {
  TempDir dir;
  auto db = open_in(dir);
  auto plain = db->create_stock(sealer(), request("sh600519", "贵州茅台"), kCeiling);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->group_name, "自选");
  EXPECT_EQ(plain->cost_price, 0.0);
  EXPECT_EQ(plain->quantity, 0);
  EXPECT_EQ(plain->notes, "");
  EXPECT_EQ(plain->created_at, plain->updated_at);
  // The fixed 4 is the version digit of a random UUID, and 'v' is the digit holding its variant
  // bits, which can only be 8, 9, a or b.
  EXPECT_TRUE(has_shape(plain->id, "hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh")) << plain->id;

  // Database stores what it is given: the blanks around the code, the empty name and the negative
  // numbers are neither trimmed nor refused. An empty group is a given value and stays empty,
  // unlike an omitted one, which becomes "自选".
  CreateStockRequest full{
      " x ", "", std::string(""), -12.5, -100, std::string("备注\n第二行"), std::nullopt, std::nullopt};
  auto stored = db->create_stock(sealer(), full, kCeiling);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->code, " x ");
  EXPECT_EQ(stored->group_name, "");
  EXPECT_EQ(stored->quantity, -100);
  auto all = db->get_stocks(sealer());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0], *stored);  // "" sorts before "自选"
  EXPECT_EQ((*all)[1], *plain);
}

// The ceiling is read from the largest row id while that is below it; deletes leave the
// largest id above the count, and then the count decides.
TEST(Database, CreateStopsAtTheCeilingAndWritesNothingThen) {
  TempDir dir;
  auto db = open_in(dir);
  constexpr std::int64_t kSmall = 3;
  std::vector<std::string> ids;
  for (const char* code : {"sh600000", "sh600001", "sh600002"}) {
    auto created = db->create_stock(sealer(), request(code, "n"), kSmall);
    ASSERT_TRUE(created) << created.error().message();
    ids.push_back(created->id);
  }
  auto refused = db->create_stock(sealer(), request("sh600003", "n"), kSmall);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::StockLimitReached);
  // The number in the text is fixed at 100000 and does not follow the ceiling of 3 passed in this
  // call.
  EXPECT_EQ(refused.error().message(), "自选股数量已达上限 (100000)");
  EXPECT_EQ(*db->count_stocks(), kSmall);

  // With row ids 2 and 3 left, the largest id no longer lies below the ceiling of 3, so the count
  // of 2 decides and one more stock fits. That brings the count back to 3, and the create after it
  // is refused.
  ASSERT_TRUE(db->delete_stock(ids.front()));  // the largest row id stays 3
  auto after_delete = db->create_stock(sealer(), request("sh600003", "n"), kSmall);
  ASSERT_TRUE(after_delete) << after_delete.error().message();
  EXPECT_EQ(after_delete->position, 4);  // below the last, not in the freed place
  EXPECT_FALSE(db->create_stock(sealer(), request("sh600004", "n"), kSmall));
  EXPECT_EQ(*db->count_stocks(), kSmall);
}

TEST(Database, StocksComeOrderedByGroupThenCodeInByteOrder) {
  TempDir dir;
  auto db = open_in(dir);
  // Inserted out of order, so insertion order cannot pass for the sorted one. In bytes "" comes
  // first, 'L' (0x4C) precedes 'l' (0x6C), and the UTF-8 bytes of "自选" lie above ASCII. A
  // case-insensitive collation would not tell "Long" from "long".
  for (const auto& [code, group] : std::vector<std::pair<std::string, std::string>>{{"sh600519", "自选"},
                                                                                    {"sh600000", "自选"},
                                                                                    {"sz000001", "Long"},
                                                                                    {"sh601318", "long"},
                                                                                    {"sz300750", ""}}) {
    ASSERT_TRUE(db->create_stock(sealer(), request(code, "n", group), kCeiling));
  }
  std::vector<std::string> order;
  auto stocks = db->get_stocks(sealer());
  for (const auto& s : *stocks) order.push_back(s.group_name + "/" + s.code);
  EXPECT_EQ(order, (std::vector<std::string>{"/sz300750", "Long/sz000001", "long/sh601318", "自选/sh600000",
                                             "自选/sh600519"}));
}

TEST(Database, UpdateRewritesFieldsAndResetsOmittedOnes) {
  TempDir dir;
  auto db = open_in(dir);
  CreateStockRequest full{"sh600519", "贵州茅台",          std::string("重仓"), 1500.0,
                          100,        std::string("note"), std::nullopt,        std::nullopt};
  auto created = db->create_stock(sealer(), full, kCeiling);
  ASSERT_TRUE(created);
  // The fields left out had values in the created stock. An update is a full rewrite, so they must
  // come back as the defaults and not keep 1500.0, 100 or "note".
  UpdateStockRequest update{created->id,  "sh600000",   "浦发银行",  std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(db->update_stock(sealer(), update));
  auto after = (*db->get_stocks(sealer()))[0];
  EXPECT_EQ(after.id, created->id);
  EXPECT_EQ(after.created_at, created->created_at);
  // Two clock readings may be equal, hence not strictly greater. Comparing the texts follows time
  // because both are UTC in one layout, and '+' sorts below '.' and the digits, so a shorter
  // fraction comes before its longer continuation.
  EXPECT_GE(after.updated_at, created->updated_at);
  EXPECT_EQ(after.code, "sh600000");
  EXPECT_EQ(after.group_name, "自选");
  EXPECT_EQ(after.cost_price, 0.0);
  EXPECT_EQ(after.quantity, 0);
  EXPECT_EQ(after.notes, "");

  ASSERT_TRUE(db->delete_stock(created->id));
  // The same request succeeded above; with the row gone it is an error that names the id, and no
  // row is created in its place.
  EXPECT_EQ(db->update_stock(sealer(), update).error().message(), "未找到记录: " + created->id);
  EXPECT_TRUE(db->delete_stock(created->id));  // deleting what is gone is no failure
}

TEST(Database, DashboardSumsAsSqliteDoes) {
  TempDir dir;
  auto db = open_in(dir);
  auto empty = db->get_dashboard(sealer());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (DashboardStats{0, 0, 0.0, {}}));

  // The costs are 10.5 × 100 = 1050, 2.0 × -50 = -100, -1.0 × 3 = -3 and 0 for the stock without
  // cost or quantity. The first two share a code yet count as two stocks, and the empty group
  // counts as a group.
  ASSERT_TRUE(db->create_stock(sealer(), request("sh600519", "a", std::string("自选"), 10.5, 100), kCeiling));
  ASSERT_TRUE(db->create_stock(sealer(), request("sh600519", "b", std::string("自选"), 2.0, -50), kCeiling));
  ASSERT_TRUE(db->create_stock(sealer(), request("sz000001", "c", std::string(""), -1.0, 3), kCeiling));
  ASSERT_TRUE(db->create_stock(sealer(), request("sz000002", "d", std::string("A")), kCeiling));
  auto stats = db->get_dashboard(sealer());
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_stocks, 4);
  EXPECT_EQ(stats->total_groups, 3);
  EXPECT_DOUBLE_EQ(stats->total_cost, 1050.0 - 100.0 - 3.0);
  ASSERT_EQ(stats->group_stats.size(), 3u);
  EXPECT_EQ(stats->group_stats[0], (GroupStat{"", 1, -3.0}));
  EXPECT_EQ(stats->group_stats[1], (GroupStat{"A", 1, 0.0}));
  EXPECT_EQ(stats->group_stats[2], (GroupStat{"自选", 2, 950.0}));
}

TEST(Database, SettingsDefaultUntilSavedAndFallBackWhenUnreadable) {
  TempDir dir;
  auto db = open_in(dir);
  EXPECT_EQ(db->get_settings(), (AppSettings{5, 30}));
  ASSERT_TRUE(db->save_settings({0, -7}));
  EXPECT_EQ(db->get_settings(), (AppSettings{0, -7}));
  ASSERT_TRUE(db->save_settings({90, 600}));
  EXPECT_EQ(db->get_settings(), (AppSettings{90, 600}));

  SqlConnection raw(dir.file("moravik.db"));
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM settings"), "1");
  // The value fits SQLite's 64-bit integer but not a 32-bit int. One unreadable column discards
  // the row as a whole: the stored 90 minutes are given up too, and both defaults come back
  // without an error.
  raw.exec("UPDATE settings SET refresh_interval = 5000000000");
  EXPECT_EQ(db->get_settings(), (AppSettings{5, 30}));
  raw.exec("UPDATE settings SET refresh_interval = NULL");
  EXPECT_EQ(db->get_settings(), (AppSettings{5, 30}));
}

// Plain rows written by other tools may hold what this program never writes; sealing
// them must fail the whole upgrade with a clear error instead of inventing values, and
// leave the file as it was.
TEST(Database, StrictColumnReadingRejectsForeignRows) {
  struct Case {
    const char* insert;
    const char* expected_fragment;
  };
  // Each value gets past SQLite's column typing. An explicit NULL overrides the column default;
  // '1.5x' is no complete number and stays text; 2.5 cannot become an integer without loss;
  // 3000000000 exceeds 2147483647; a blob is not converted. In X'C328' the byte C3 opens a
  // two-byte sequence that 28 cannot continue.
  const Case cases[] = {
      {"INSERT INTO stocks (id, code, name, group_name, created_at, updated_at) VALUES "
       "('a','c','n',NULL,'t','t')",
       "NULL"},
      {"INSERT INTO stocks VALUES ('a','c','n','g','1.5x',0,'', 't','t')", "TEXT"},
      {"INSERT INTO stocks VALUES ('a','c','n','g',1.0,2.5,'', 't','t')", "REAL"},
      {"INSERT INTO stocks VALUES ('a','c','n','g',1.0,3000000000,'', 't','t')", "32"},
      {"INSERT INTO stocks VALUES ('a',X'FF','n','g',1.0,1,'', 't','t')", "BLOB"},
      {"INSERT INTO stocks VALUES ('a',CAST(X'C328' AS TEXT),'n','g',1.0,1,'', 't','t')", "UTF-8"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, as a bad row left from the previous one could fail the
    // upgrade in place of the row under test.
    TempDir dir;
    auto db = open_plain(dir);
    SqlConnection(dir.file("moravik.db")).exec(c.insert);
    auto sealed = db->seal_stored_rows(sealer());
    ASSERT_FALSE(sealed) << c.insert;
    EXPECT_TRUE(sealed.error().message().starts_with("数据库错误: 升级数据库到第 3 版失败: "))
        << sealed.error().message();
    EXPECT_NE(sealed.error().message().find(c.expected_fragment), std::string::npos)
        << sealed.error().message();
    SqlConnection raw(dir.file("moravik.db"));
    // Still version 2 with the row in its plain table: the failed step was rolled back, so sealing
    // can be tried again once the row is corrected.
    EXPECT_EQ(raw.text("PRAGMA user_version"), "2");
    EXPECT_EQ(raw.text("SELECT COUNT(*) FROM stocks"), "1");
  }
  // An integer cost is widened to a double.
  TempDir dir;
  auto db = open_plain(dir);
  SqlConnection(dir.file("moravik.db")).exec("INSERT INTO stocks VALUES ('a','c','n','g',7,1,'', 't','t')");
  ASSERT_TRUE(db->seal_stored_rows(sealer()));
  EXPECT_EQ((*db->get_stocks(sealer()))[0].cost_price, 7.0);
}

// The wipe is one transaction: refused at the key, it keeps the stocks deleted before it.
TEST(Database, WipeThatFailsReportsSqliteMessageAndKeepsEverything) {
  TempDir dir;
  auto db = open_in(dir);
  ASSERT_TRUE(db->save_master_key("s", "v", "k"));
  ASSERT_TRUE(db->create_stock(sealer(), request("sh600000", "kept"), kCeiling));
  SqlConnection raw(dir.file("moravik.db"));
  // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction open.
  // Stocks deleted earlier in the wipe come back only if wipe_all rolls back, which the count of 1
  // at the end checks.
  raw.exec(
      "CREATE TRIGGER keep_key BEFORE DELETE ON master_key BEGIN SELECT RAISE(ABORT, 'refused by test'); "
      "END");
  auto wiped = db->wipe_all();
  ASSERT_FALSE(wiped);
  EXPECT_EQ(wiped.error().message(), "数据库错误: refused by test");
  EXPECT_TRUE(*db->has_master_key());
  EXPECT_EQ(*db->count_stocks(), 1);
}

TEST(Database, TimestampsUseOffsetAndFractionRule) {
  struct Case {
    long long seconds;
    long nanos;
    const char* expected;
  };
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 123000000 ns gives .123,
  // 1000 ns needs six digits and 1 ns needs nine.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1765766400, 123000000, "2025-12-15T02:40:00.123+00:00"},
      {1765766400, 123456000, "2025-12-15T02:40:00.123456+00:00"},
      {1765766400, 123456789, "2025-12-15T02:40:00.123456789+00:00"},
      {1765766400, 1000, "2025-12-15T02:40:00.000001+00:00"},
      {1765766400, 1, "2025-12-15T02:40:00.000000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.seconds, c.nanos), c.expected);
  const std::string now = rfc3339_utc_now();
  // The date and time take 19 characters and the offset 6, so the fraction is what remains of the
  // size after 25. A text of 29 characters leaves 4, as in ".123"; one of 25 leaves none.
  const std::string_view fraction = std::string_view(now).substr(19, now.size() - 25);
  EXPECT_TRUE(has_shape(std::string_view(now).substr(0, 19), "dddd-dd-ddTdd:dd:dd")) << now;
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_TRUE(fraction.empty() || has_shape(fraction, ".ddd") || has_shape(fraction, ".dddddd") ||
              has_shape(fraction, ".ddddddddd"))
      << now;
}

TEST(Database, LockedFileGivesSqliteBusyMessageAfterTimeout) {
  TempDir dir;
  auto db = open_in(dir);
  SqlConnection other(dir.file("moravik.db"));
  // This takes the write lock without changing anything. The file is in WAL mode, where a reader
  // would still get through, so the blocked call has to be a write.
  other.exec("BEGIN IMMEDIATE");
  auto saved = db->save_settings({1, 2});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "数据库错误: database is locked");
  other.exec("ROLLBACK");
  // The same handle works again once the lock is released, so the refused save left nothing behind
  // that blocks later writes.
  EXPECT_TRUE(db->save_settings({1, 2}));
}

}  // namespace
}  // namespace moravik

// How a database file grows from one build to the next: the versions recorded in
// user_version, each migration in one transaction, and what stays when one fails.
#include "db/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <string>

#include "db/database.h"
#include "support/test_support.h"

namespace moravik {
namespace {

const RecordSealer& sealer() {
  static const RecordSealer kSealer = [] {
    const std::vector<std::uint8_t> data_key(32, 0x17);
    return std::move(*RecordSealer::create(data_key));
  }();
  return kSealer;
}

using testing::SqlConnection;
using testing::TempDir;

// The schema as every build made it before versions were recorded, word for word, and
// a few rows of each table in the forms those builds wrote.
constexpr const char* kUnversionedSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS master_key (id INTEGER PRIMARY KEY CHECK (id = 1), salt TEXT NOT NULL, "
    "verifier TEXT NOT NULL, encrypted_data_key TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS stocks (id TEXT PRIMARY KEY, code TEXT NOT NULL, name TEXT NOT NULL, "
    "group_name TEXT DEFAULT '自选', cost_price REAL DEFAULT 0, quantity INTEGER DEFAULT 0, notes TEXT "
    "DEFAULT "
    "'', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settings (id INTEGER PRIMARY KEY CHECK (id = 1), auto_lock_minutes INTEGER "
    "DEFAULT 5, refresh_interval INTEGER DEFAULT 30);"
    "CREATE INDEX IF NOT EXISTS idx_stocks_code ON stocks(code);"
    "CREATE INDEX IF NOT EXISTS idx_stocks_group ON stocks(group_name);";
constexpr const char* kUnversionedRows =
    "INSERT INTO master_key VALUES (1, 'c2FsdA==', '$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA', 'sealed');"
    "INSERT INTO stocks VALUES ('11111111-1111-4111-8111-111111111111', 'sh600519', '贵州茅台', '白酒', "
    "1680.5, 100, '长线', '2026-01-02T03:04:05+00:00', '2026-01-02T03:04:05+00:00');"
    "INSERT INTO stocks VALUES ('22222222-2222-4222-8222-222222222222', 'sz000001', '平安银行', '自选', 0.0, "
    "0, '', '2026-02-03T04:05:06.5+00:00', '2026-03-04T05:06:07+00:00');"
    "INSERT INTO settings VALUES (1, 15, 60);";

// Everything a user would miss, as one text: the rows of the three first tables.
std::string stored_rows(SqlConnection& raw) {
  return raw.text(
      "SELECT group_concat(r, '|') FROM (SELECT id||salt||verifier||encrypted_data_key AS r FROM "
      "master_key UNION ALL SELECT * FROM (SELECT id||code||name||group_name||cost_price||quantity||"
      "notes||created_at||updated_at FROM stocks ORDER BY id) UNION ALL SELECT "
      "auto_lock_minutes||','||refresh_interval FROM settings)");
}

std::string table_names(SqlConnection& raw) {
  return raw.text(
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type <> 'trigger' AND name "
      "NOT LIKE "
      "'sqlite_%' ORDER BY name)");
}

void make_unversioned_database(const std::string& path) {
  SqlConnection raw(path);
  raw.exec(kUnversionedSchema);
  raw.exec(kUnversionedRows);
}

TEST(Schema, UnversionedDatabaseGainsAlertsAndKeepsEveryRow) {
  TempDir dir;
  const std::string path = dir.file("moravik.db");
  make_unversioned_database(path);
  std::string before;
  {
    SqlConnection raw(path);
    ASSERT_EQ(raw.text("PRAGMA user_version"), "0");
    before = stored_rows(raw);
  }
  ASSERT_NE(before, "");

  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ((*db)->get_settings(), (AppSettings{15, 60}));
  EXPECT_EQ((*db)->get_master_key()->encrypted_data_key, "sealed");
  {
    // Opening takes it as far as a key is not needed: the rows wait, plain, for one.
    SqlConnection raw(path);
    EXPECT_EQ(raw.text("PRAGMA user_version"), "2");
    EXPECT_EQ(stored_rows(raw), before);
    EXPECT_EQ(table_names(raw),
              "alerts,idx_alerts_code,idx_stocks_code,idx_stocks_group,master_key,settings,stocks");
  }
  ASSERT_TRUE((*db)->seal_stored_rows(sealer()));
  EXPECT_EQ((*db)->get_stocks(sealer())->size(), 2u);
  EXPECT_TRUE((*db)->create_alert(sealer(), "sh600519", "price_above", 1800));
  db->reset();

  SqlConnection raw(path);
  EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(latest_schema_version()));
  EXPECT_EQ(latest_schema_version(), 6);
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM sealed_alerts"), "1");
  EXPECT_EQ(
      table_names(raw),
      "idx_sealed_alerts_code,idx_sealed_stocks_code,idx_sealed_stocks_code_group,idx_sealed_stocks_group,"
      "idx_sealed_stocks_position,master_key,sealed_alert_log,sealed_alerts,sealed_groups,sealed_stocks,"
      "settings");
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
}

// A version-3 database, as this build's first three migrations leave it, with a row in
// every table: the list settings arrive as new columns with their defaults, and every
// row stays as it was.
TEST(Schema, AVersionThreeDatabaseGainsListSettingsAndKeepsEveryRow) {
  TempDir dir;
  const std::string path = dir.file("moravik.db");
  constexpr const char* kRows =
      "INSERT INTO master_key VALUES (1, 'c2FsdA==', 'verifier', 'sealed');"
      "INSERT INTO sealed_stocks VALUES ('s1', x'01', x'02', x'03', x'0405');"
      "INSERT INTO sealed_alerts VALUES ('a1', x'01', x'0607');"
      "INSERT INTO settings VALUES (1, 15, 60);";
  constexpr const char* kEveryRow =
      "SELECT group_concat(r, '|') FROM (SELECT id||salt||verifier||encrypted_data_key AS r FROM master_key "
      "UNION ALL SELECT id||hex(code_index)||hex(group_index)||hex(code_group_index)||hex(record) FROM "
      "sealed_stocks UNION ALL SELECT id||hex(code_index)||hex(record) FROM sealed_alerts UNION ALL SELECT "
      "auto_lock_minutes||','||refresh_interval FROM settings)";
  std::string before;
  {
    SqlConnection raw(path);
    for (const Migration& migration : schema_migrations()) {
      if (migration.version > 3) break;
      raw.exec(migration.sql);
      if (migration.after != nullptr) raw.exec(migration.after);
    }
    raw.exec("PRAGMA user_version = 3");
    raw.exec(kRows);
    before = raw.text(kEveryRow);
  }
  ASSERT_NE(before, "");

  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ((*db)->get_settings(), (AppSettings{15, 60, "red", ""}));
  const AppSettings chosen{15, 60, "green", "volume,price"};
  ASSERT_TRUE((*db)->save_settings(chosen));
  EXPECT_EQ((*db)->get_settings(), chosen);
  db->reset();

  SqlConnection raw(path);
  EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(latest_schema_version()));
  EXPECT_EQ(raw.text(kEveryRow), before);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
}

// A database of version 4 (rows sealed, list settings, no alert log) gains the log when it
// opens, before any unlock, and keeps every row as it was.
TEST(Schema, AVersionFourDatabaseGainsTheAlertLogAndKeepsEveryRow) {
  TempDir dir;
  const std::string path = dir.file("moravik.db");
  {
    auto db = open_database(path);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE((*db)->seal_stored_rows(sealer()));
    ASSERT_TRUE((*db)->save_master_key("s", "v", "k"));
    ASSERT_TRUE((*db)->create_stock(
        sealer(),
        {"sh600519", "贵州茅台", std::string("白酒"), 1.5, 100, std::nullopt, std::nullopt, std::nullopt},
        100000));
    ASSERT_TRUE((*db)->create_alert(sealer(), "sh600519", "price_above", 1800));
  }
  // What a build of version 4 left: the same file without the log and the order.
  const std::string dump =
      "SELECT group_concat(r, '|') FROM (SELECT id || hex(code_index) || hex(record) AS r FROM sealed_stocks "
      "UNION ALL SELECT id || hex(code_index) || hex(record) FROM sealed_alerts UNION ALL SELECT "
      "salt || verifier || encrypted_data_key FROM master_key)";
  std::string before;
  {
    SqlConnection raw(path);
    raw.exec(
        "DROP TABLE sealed_alert_log; DROP TABLE sealed_groups; DROP INDEX idx_sealed_stocks_position; "
        "ALTER TABLE sealed_stocks DROP COLUMN position; ALTER TABLE sealed_stocks DROP COLUMN pinned; "
        "PRAGMA user_version = 4;");
    before = raw.text(dump);
  }
  ASSERT_NE(before, "");
  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error().message();
  SqlConnection raw(path);
  EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(latest_schema_version()));
  EXPECT_EQ(raw.text(dump), before);
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM sealed_alert_log"), "0");
  EXPECT_EQ((*db)->get_alerts(sealer())->size(), 1u);
  EXPECT_TRUE((*db)->get_alert_log(sealer())->empty());
}

// A keyed migration waits for the key, and the plain ones after it wait with it; given
// the key, it runs its row work between its statements, in its one transaction.
TEST(Schema, AKeyedMigrationAndThoseAfterItWaitForTheKey) {
  TempDir dir;
  const std::string path = dir.file("moravik.db");
  SqlConnection raw(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::array<Migration, 3> migrations = {{
      {1, "CREATE TABLE plain (x); INSERT INTO plain VALUES ('row');"},
      {2, "CREATE TABLE sealed (x);", true, "DROP TABLE plain;"},
      {3, "ALTER TABLE sealed ADD COLUMN y;"},
  }};
  EXPECT_EQ(migrate(db, migrations), false);
  EXPECT_EQ(raw.text("PRAGMA user_version"), "1");
  EXPECT_EQ(table_names(raw), "plain");

  int runs = 0;
  const KeyedStep step = [&runs](sqlite3* handle, int version) -> Result<void> {
    ++runs;
    EXPECT_EQ(version, 2);
    EXPECT_FALSE(sqlite3_get_autocommit(handle));  // inside the migration's transaction
    return exec_batch(handle, "INSERT INTO sealed SELECT 'moved ' || x FROM plain;");
  };
  EXPECT_EQ(migrate(db, migrations, &step), true);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(raw.text("PRAGMA user_version"), "3");
  EXPECT_EQ(table_names(raw), "sealed");
  EXPECT_EQ(raw.text("SELECT x FROM sealed"), "moved row");
  EXPECT_EQ(migrate(db, migrations, &step), false);  // done once
  EXPECT_EQ(runs, 1);

  // A step that fails rolls its migration back whole.
  TempDir other;
  const std::string other_path = other.file("moravik.db");
  SqlConnection other_raw(other_path);
  sqlite3* other_db = nullptr;
  ASSERT_EQ(sqlite3_open(other_path.c_str(), &other_db), SQLITE_OK);
  const KeyedStep refuse = [](sqlite3*, int) -> Result<void> { return fail(AppError::crypto("no")); };
  auto refused = migrate(other_db, migrations, &refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "数据库错误: 升级数据库到第 2 版失败: no");
  EXPECT_EQ(other_raw.text("PRAGMA user_version"), "1");
  EXPECT_EQ(table_names(other_raw), "plain");
  sqlite3_close(other_db);
  sqlite3_close(db);
}

// The version never goes down, and a database at or beyond this build's version is
// only read when it opens.
// A database that a newer build has taken further may hold what this build would damage
// (a column it fills, a table it keeps in step): it is refused before anything is written,
// and the file stays byte for byte as it was.
TEST(Schema, ADatabaseNewerThanThisBuildIsRefusedAndLeftAsItIs) {
  TempDir dir;
  const std::string path = dir.file("moravik.db");
  make_unversioned_database(path);
  {
    SqlConnection raw(path);
    raw.exec("PRAGMA journal_mode=DELETE; PRAGMA user_version = 99; CREATE TABLE newer (x);");
  }
  const std::string before = testing::read_text(path);
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(),
            "数据库错误: 数据库文件来自更新版本的 Moravik（数据库版本 99，本程序只认识到第 " +
                std::to_string(latest_schema_version()) +
                " 版），为免损坏数据拒绝打开，文件未作任何改动；请使用新版本的 Moravik");
  EXPECT_EQ(testing::read_text(path), before);

  // Once it says a version this build knows, it opens and is brought up to date.
  SqlConnection(path).exec("PRAGMA user_version = 0");
  auto known = open_database(path);
  ASSERT_TRUE(known) << known.error().message();
  EXPECT_TRUE((*known)->get_master_key());
  // The plain migrations run at once; the sealing one waits for the key.
  ASSERT_TRUE((*known)->seal_stored_rows(sealer()));
  EXPECT_EQ(SqlConnection(path).text("PRAGMA user_version"), std::to_string(latest_schema_version()));
}

// Each migration is one transaction: one that fails part-way, here at a write a trigger
// refuses after its first statement has run, is rolled back whole and keeps its version
// unrecorded, while the migration before it stays done.
TEST(Schema, AMigrationThatFailsPartWayLeavesNoTrace) {
  TempDir dir;
  const std::string path = dir.file("moravik.db");
  SqlConnection raw(path);
  raw.exec(
      "CREATE TABLE log (entry TEXT); INSERT INTO log VALUES ('kept');"
      "CREATE TRIGGER refuse BEFORE INSERT ON log BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::array<Migration, 3> migrations = {{
      {1, "CREATE TABLE first (x);"},
      {2, "CREATE TABLE second (x); ALTER TABLE first ADD COLUMN y; INSERT INTO log VALUES ('second');"},
      {3, "CREATE TABLE third (x);"},
  }};
  auto migrated = migrate(db, migrations);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().message(), "数据库错误: 升级数据库到第 2 版失败: refused by test");
  EXPECT_TRUE(sqlite3_get_autocommit(db));  // no transaction left open

  EXPECT_EQ(raw.text("PRAGMA user_version"), "1");
  EXPECT_EQ(table_names(raw), "first,log");
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM pragma_table_info('first')"), "1");
  EXPECT_EQ(raw.text("SELECT group_concat(entry) FROM log"), "kept");

  // Once the cause is gone, the next start takes it from where it stopped.
  raw.exec("DROP TRIGGER refuse");
  ASSERT_TRUE(migrate(db, migrations));
  EXPECT_EQ(raw.text("PRAGMA user_version"), "3");
  EXPECT_EQ(table_names(raw), "first,log,second,third");
  sqlite3_close(db);
}

// The alerts migration itself, stopped part-way by an index already holding its
// index's name: the start fails with the reason, and the old database is untouched.
TEST(Schema, AFailedAlertsMigrationStopsTheStartAndKeepsTheOldDatabase) {
  TempDir dir;
  const std::string path = dir.file("moravik.db");
  make_unversioned_database(path);
  std::string before;
  {
    SqlConnection raw(path);
    raw.exec("CREATE INDEX idx_alerts_code ON stocks(name)");
    before = stored_rows(raw);
  }
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(),
            "数据库错误: 升级数据库到第 2 版失败: index idx_alerts_code already exists");

  SqlConnection raw(path);
  EXPECT_EQ(raw.text("PRAGMA user_version"), "1");  // the first migration changed no table
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM sqlite_master WHERE name = 'alerts'"), "0");
  EXPECT_EQ(stored_rows(raw), before);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace moravik

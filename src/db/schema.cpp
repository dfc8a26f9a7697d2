#include "db/schema.h"

#include <sqlite3.h>

#include <array>
#include <string>
#include <utility>

#include "db/statement.h"

namespace moravik {

namespace {

// Version 1: the tables as they were before versions were recorded. IF NOT EXISTS,
// because a database of that time already has them and says version 0.
constexpr const char* kBaseTables =
    "CREATE TABLE IF NOT EXISTS master_key ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "salt TEXT NOT NULL, "
    "verifier TEXT NOT NULL, "
    "encrypted_data_key TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS stocks ("
    "id TEXT PRIMARY KEY, "
    "code TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "group_name TEXT DEFAULT '自选', "
    "cost_price REAL DEFAULT 0, "
    "quantity INTEGER DEFAULT 0, "
    "notes TEXT DEFAULT '', "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settings ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "auto_lock_minutes INTEGER DEFAULT 5, "
    "refresh_interval INTEGER DEFAULT 30);"
    "CREATE INDEX IF NOT EXISTS idx_stocks_code ON stocks(code);"
    "CREATE INDEX IF NOT EXISTS idx_stocks_group ON stocks(group_name);";

// Version 2: price alerts. No IF NOT EXISTS: a version-1 database cannot have them, and
// a table of that name made by anything else is not ours to take over.
constexpr const char* kAlerts =
    "CREATE TABLE alerts ("
    "id TEXT PRIMARY KEY, "
    "code TEXT NOT NULL, "
    "kind TEXT NOT NULL, "
    "threshold REAL NOT NULL, "
    "enabled INTEGER NOT NULL DEFAULT 1, "
    "armed INTEGER NOT NULL DEFAULT 1, "
    "created_at TEXT NOT NULL, "
    "last_fired_at TEXT);"
    "CREATE INDEX idx_alerts_code ON alerts(code);";

// Version 3: every entry and alert sealed with the data key. The id stays in the clear;
// the rest of a row is one AES-256-GCM blob, and the values the backend looks rows up by
// are blind indexes (HMAC under a key derived from the data key). New tables, filled by
// the keyed step; the plain ones go in the same transaction. (An older build then finds
// no `stocks` and fails to read, rather than misreading.)
constexpr const char* kSealedTables =
    "CREATE TABLE sealed_stocks ("
    "id TEXT PRIMARY KEY, "
    "code_index BLOB NOT NULL, "
    "group_index BLOB NOT NULL, "
    "code_group_index BLOB NOT NULL, "
    "record BLOB NOT NULL);"
    "CREATE INDEX idx_sealed_stocks_code ON sealed_stocks(code_index);"
    "CREATE INDEX idx_sealed_stocks_group ON sealed_stocks(group_index);"
    "CREATE INDEX idx_sealed_stocks_code_group ON sealed_stocks(code_group_index);"
    "CREATE TABLE sealed_alerts ("
    "id TEXT PRIMARY KEY, "
    "code_index BLOB NOT NULL, "
    "record BLOB NOT NULL);"
    "CREATE INDEX idx_sealed_alerts_code ON sealed_alerts(code_index);";
constexpr const char* kDropPlainTables = "DROP TABLE alerts; DROP TABLE stocks;";

// Version 4: the list's colour convention and its chosen columns, with the other settings.
// A database without a settings row keeps none; one with a row gains the defaults.
constexpr const char* kListSettings =
    "ALTER TABLE settings ADD COLUMN rise_color TEXT NOT NULL DEFAULT 'red';"
    "ALTER TABLE settings ADD COLUMN watchlist_columns TEXT NOT NULL DEFAULT '';";

// Version 5: the alert log, the most recent firings. Sealed like the alerts from the
// start (a database only gets here once its rows are sealed). `id` orders the log: an
// INTEGER PRIMARY KEY keeps its values through a VACUUM, which a plain rowid need not.
// `seen` is left in the clear: whether the log was shown says nothing the user typed.
constexpr const char* kAlertLog =
    "CREATE TABLE sealed_alert_log ("
    "id INTEGER PRIMARY KEY, "
    "seen INTEGER NOT NULL DEFAULT 0, "
    "record BLOB NOT NULL);";

// Version 6: the user's own order. An entry's place (its position, and whether it is
// pinned above the rest) lies in plain columns beside its sealed record: it says nothing
// the user typed, and a move is then one small UPDATE rather than every row sealed again.
// Every entry starts at 0, so that the list keeps its old order until one is moved. The
// groups the user made or ordered have rows of their own: the name sealed like a record,
// found by its blind index, which is the entries' group index (same key, same label), so
// that the two can be compared without the key. The index on the place: a new entry
// goes below the last, and finding the last must not read every row.
constexpr const char* kOrderAndGroups =
    "ALTER TABLE sealed_stocks ADD COLUMN position INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE sealed_stocks ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX idx_sealed_stocks_position ON sealed_stocks(position);"
    "CREATE TABLE sealed_groups ("
    "id INTEGER PRIMARY KEY, "
    "position INTEGER NOT NULL, "
    "name_index BLOB NOT NULL UNIQUE, "
    "record BLOB NOT NULL);";

constexpr std::array kMigrations = {
    Migration{1, kBaseTables},   Migration{2, kAlerts},   Migration{3, kSealedTables, true, kDropPlainTables},
    Migration{4, kListSettings}, Migration{5, kAlertLog}, Migration{6, kOrderAndGroups},
};

Result<void> apply(sqlite3* db, const Migration& migration, const KeyedStep* keyed) {
  // IMMEDIATE: the version read below must still hold when the migration writes, even
  // if a second process opened the same file at the same moment.
  RETURN_IF_ERROR(exec_batch(db, "BEGIN IMMEDIATE"));
  Result<void> done = [&]() -> Result<void> {
    ASSIGN_OR_RETURN(const int version, schema_version(db));
    if (version >= migration.version) return {};  // the other process was first
    RETURN_IF_ERROR(exec_batch(db, migration.sql));
    if (migration.keyed) {
      RETURN_IF_ERROR((*keyed)(db, migration.version));
      RETURN_IF_ERROR(exec_batch(db, migration.after));
    }
    // A pragma takes no bound parameters; the version is our own number.
    const std::string record = "PRAGMA user_version = " + std::to_string(migration.version);
    RETURN_IF_ERROR(exec_batch(db, record.c_str()));
    return exec_batch(db, "COMMIT");
  }();
  if (!done) {
    roll_back_if_open(db);
    // A file that cannot be read is named as such, whatever step found it.
    if (done.error().kind() == AppError::Kind::DatabaseCorrupt) return fail(done.error());
    return fail(AppError::database("升级数据库到第 " + std::to_string(migration.version) +
                                   " 版失败: " + done.error().detail()));
  }
  if (!sqlite3_get_autocommit(db)) return exec_batch(db, "COMMIT");  // nothing was left to do
  return {};
}

}  // namespace

Result<void> exec_batch(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return fail(sqlite_error(sqlite3_extended_errcode(db), std::move(text)));
  }
  return {};
}

void roll_back_if_open(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) static_cast<void>(exec_batch(db, "ROLLBACK"));
}

std::span<const Migration> schema_migrations() {
  return kMigrations;
}

int latest_schema_version() {
  return kMigrations.back().version;
}

int sealed_schema_version() {
  for (const Migration& migration : kMigrations) {
    if (migration.keyed) return migration.version;
  }
  return 0;
}

Result<int> schema_version(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error(db));
  }
  const bool row = sqlite3_step(stmt) == SQLITE_ROW;
  const int version = row ? sqlite3_column_int(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (!row) return fail(sqlite_error(db));
  return version;
}

Result<bool> migrate(sqlite3* db, std::span<const Migration> migrations, const KeyedStep* keyed) {
  ASSIGN_OR_RETURN(const int version, schema_version(db));
  bool keyed_ran = false;
  // An up-to-date database is only read: it may sit in a folder that is read-only now.
  for (const Migration& migration : migrations) {
    if (migration.version <= version) continue;
    if (migration.keyed && keyed == nullptr) break;  // waits for the key; so do the ones after it
    RETURN_IF_ERROR(apply(db, migration, keyed));
    keyed_ran = keyed_ran || migration.keyed;
  }
  return keyed_ran;
}

}  // namespace moravik

#include "db/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/uuid.h"
#include "db/schema.h"
#include "db/statement.h"
#include "models/record_bytes.h"

namespace moravik {

namespace {

constexpr const char* kSelectSettings =
    "SELECT auto_lock_minutes, refresh_interval, rise_color, watchlist_columns FROM settings WHERE id = 1";
// A database whose upgrade waits for the key has the first two columns alone; the idle
// lock must still read its minutes before the unlock.
constexpr const char* kSelectOlderSettings =
    "SELECT auto_lock_minutes, refresh_interval FROM settings WHERE id = 1";
constexpr const char* kSaveSettings =
    "INSERT OR REPLACE INTO settings "
    "(id, auto_lock_minutes, refresh_interval, rise_color, watchlist_columns) VALUES (1, ?1, ?2, ?3, ?4)";
constexpr const char* kSelectMasterKey =
    "SELECT salt, verifier, encrypted_data_key FROM master_key WHERE id = 1";
constexpr const char* kCountMasterKey = "SELECT COUNT(*) FROM master_key";
constexpr const char* kSaveMasterKey =
    "INSERT OR REPLACE INTO master_key (id, salt, verifier, encrypted_data_key) VALUES (1, ?1, ?2, ?3)";
// One transaction (see wipe_all), alerts first all the same, as their stocks' dependants.
// The rows are plain in a database that no unlock has upgraded yet.
constexpr const char* kWipe =
    "DELETE FROM sealed_alert_log; DELETE FROM sealed_alerts; DELETE FROM sealed_stocks; "
    "DELETE FROM sealed_groups; DELETE FROM master_key; DELETE FROM settings;";
constexpr const char* kWipePlain =
    "DELETE FROM alerts; DELETE FROM stocks; DELETE FROM master_key; DELETE FROM settings;";

// Sealed rows: the id in the clear, the record in one blob, and the blind indexes the
// lookups by value use; an entry's place in the list in plain columns beside them. Read
// in the order they were written; the lists are sorted in memory, where the values are.
constexpr const char* kSelectStocks = "SELECT id, record, position, pinned FROM sealed_stocks ORDER BY rowid";
constexpr const char* kSelectStock = "SELECT id, record, position, pinned FROM sealed_stocks WHERE id = ?1";
constexpr const char* kSelectStocksOfGroup =
    "SELECT id, record, position, pinned FROM sealed_stocks WHERE group_index = ?1 ORDER BY rowid";
constexpr const char* kInsertStock =
    "INSERT INTO sealed_stocks (id, code_index, group_index, code_group_index, record, position, pinned) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// The keyed upgrade's insert: its table has no place columns yet (they come later).
constexpr const char* kInsertUnplacedStock =
    "INSERT INTO sealed_stocks (id, code_index, group_index, code_group_index, record) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kLastStockPosition = "SELECT COALESCE(MAX(position), 0) FROM sealed_stocks";
// The last place and the largest row id, each read from the end of its index. Row ids
// are distinct and positive, so while the largest is below a ceiling the count is too and
// need not be taken (a count reads every row, which each new entry would pay for).
constexpr const char* kLastStockPlaceAndRowid =
    "SELECT (SELECT COALESCE(MAX(position), 0) FROM sealed_stocks), "
    "(SELECT COALESCE(MAX(rowid), 0) FROM sealed_stocks)";
constexpr const char* kPlaceStock = "UPDATE sealed_stocks SET position = ?2 WHERE id = ?1";
constexpr const char* kPinStock = "UPDATE sealed_stocks SET pinned = ?2 WHERE id = ?1";
constexpr const char* kUpdateStock =
    "UPDATE sealed_stocks SET code_index = ?2, group_index = ?3, code_group_index = ?4, record = ?5 "
    "WHERE id = ?1";
constexpr const char* kDeleteStock = "DELETE FROM sealed_stocks WHERE id = ?1";
constexpr const char* kCountStocks = "SELECT COUNT(*) FROM sealed_stocks";
constexpr const char* kDeleteAllStocks = "DELETE FROM sealed_stocks";
constexpr const char* kSelectStockIds = "SELECT id FROM sealed_stocks";
constexpr const char* kSelectStockCodeGroups = "SELECT code_group_index FROM sealed_stocks";
constexpr const char* kHasStockCode = "SELECT EXISTS (SELECT 1 FROM sealed_stocks WHERE code_index = ?1)";

// An alert belongs to a code of the watchlist: once no entry has the code, it goes. The
// two tables index a code under the same label, so this needs no key.
constexpr const char* kPruneAlerts =
    "DELETE FROM sealed_alerts WHERE NOT EXISTS "
    "(SELECT 1 FROM sealed_stocks WHERE sealed_stocks.code_index = sealed_alerts.code_index)";
constexpr const char* kHasOrphanAlerts =
    "SELECT EXISTS (SELECT 1 FROM sealed_alerts WHERE NOT EXISTS "
    "(SELECT 1 FROM sealed_stocks WHERE sealed_stocks.code_index = sealed_alerts.code_index))";
constexpr const char* kPrunePlainAlerts =
    "DELETE FROM alerts WHERE NOT EXISTS (SELECT 1 FROM stocks WHERE stocks.code = alerts.code)";
constexpr const char* kHasPlainOrphanAlerts =
    "SELECT EXISTS (SELECT 1 FROM alerts WHERE NOT EXISTS "
    "(SELECT 1 FROM stocks WHERE stocks.code = alerts.code))";
constexpr const char* kSelectAlerts = "SELECT id, record FROM sealed_alerts ORDER BY rowid";
constexpr const char* kSelectAlert = "SELECT id, record FROM sealed_alerts WHERE id = ?1";
constexpr const char* kInsertAlert = "INSERT INTO sealed_alerts (id, code_index, record) VALUES (?1, ?2, ?3)";
constexpr const char* kUpdateAlert = "UPDATE sealed_alerts SET record = ?2 WHERE id = ?1";
constexpr const char* kDeleteAlert = "DELETE FROM sealed_alerts WHERE id = ?1";

// The alert log, newest first. The ids only grow: a new entry takes one above the
// highest, and the trim removes the lowest.
constexpr const char* kSelectAlertLog = "SELECT id, seen, record FROM sealed_alert_log ORDER BY id DESC";
constexpr const char* kNextAlertLogId = "SELECT COALESCE(MAX(id), 0) + 1 FROM sealed_alert_log";
constexpr const char* kInsertAlertLog = "INSERT INTO sealed_alert_log (id, record) VALUES (?1, ?2)";
constexpr const char* kTrimAlertLog =
    "DELETE FROM sealed_alert_log WHERE id <= (SELECT MAX(id) FROM sealed_alert_log) - ?1";
constexpr const char* kMarkAlertLogSeen = "UPDATE sealed_alert_log SET seen = 1 WHERE id <= ?1 AND seen = 0";
constexpr const char* kSelectStocksOfCode =
    "SELECT id, record, position, pinned FROM sealed_stocks WHERE code_index = ?1 ORDER BY rowid";

// The groups the user made or ordered, in their order. A group's name index is the one
// its entries have as group_index.
constexpr const char* kSelectGroups = "SELECT id, record FROM sealed_groups ORDER BY position, id";
constexpr const char* kGroupOfIndex =
    "SELECT COALESCE((SELECT id FROM sealed_groups WHERE name_index = ?1), 0)";
constexpr const char* kNextGroupId = "SELECT COALESCE(MAX(id), 0) + 1 FROM sealed_groups";
constexpr const char* kLastGroupPosition = "SELECT COALESCE(MAX(position), 0) FROM sealed_groups";
constexpr const char* kInsertGroup =
    "INSERT INTO sealed_groups (id, position, name_index, record) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kRenameGroupRow = "UPDATE sealed_groups SET name_index = ?2, record = ?3 WHERE id = ?1";
constexpr const char* kPlaceGroup = "UPDATE sealed_groups SET position = ?2 WHERE id = ?1";
constexpr const char* kDeleteGroupRow = "DELETE FROM sealed_groups WHERE id = ?1";
constexpr const char* kDeleteAllGroups = "DELETE FROM sealed_groups";
// The groups only entries name: one index for each, in no particular order.
constexpr const char* kUnstoredGroupIndexes =
    "SELECT DISTINCT group_index FROM sealed_stocks WHERE group_index NOT IN "
    "(SELECT name_index FROM sealed_groups)";
constexpr const char* kFirstStockOfGroup =
    "SELECT id, record, position, pinned FROM sealed_stocks WHERE group_index = ?1 ORDER BY rowid LIMIT 1";

// The plain rows of a version-2 database, which the keyed upgrade seals, in the order
// they were written.
constexpr const char* kSelectPlainStocks =
    "SELECT id,code,name,group_name,cost_price,quantity,notes,created_at,updated_at FROM stocks ORDER BY "
    "rowid";
constexpr const char* kSelectPlainAlerts =
    "SELECT id,code,kind,threshold,enabled,armed,created_at,last_fired_at FROM alerts ORDER BY rowid";

// A transaction whose BEGIN and COMMIT are kept prepared, for the commands run most often;
// otherwise as in_transaction.
constexpr const char* kBeginImmediate = "BEGIN IMMEDIATE";
constexpr const char* kCommit = "COMMIT";

template <typename Work>
auto in_kept_transaction(StatementCache& statements, sqlite3* db, const char* begin, Work&& work)
    -> decltype(work()) {
  {
    ASSIGN_OR_RETURN(auto start, statements.get(begin));
    RETURN_IF_ERROR(start->run());
  }
  auto result = work();
  if (result) {
    auto commit = statements.get(kCommit);
    if (!commit) {
      result = fail(commit.error());
    } else if (auto committed = (*commit)->run(); !committed) {
      result = fail(committed.error());
    }
  }
  if (!result) roll_back_if_open(db);
  return result;
}

// The names the associated data binds a blob to, and the labels of the blind indexes.
// The code label is shared by both tables: the alerts of a code are found by it.
constexpr std::string_view kStocksTable = "stocks";
constexpr std::string_view kAlertsTable = "alerts";
constexpr std::string_view kAlertLogTable = "alert_log";
constexpr std::string_view kGroupsTable = "groups";
constexpr std::string_view kCodeLabel = "code";
constexpr std::string_view kGroupLabel = "group";
constexpr std::string_view kCodeGroupLabel = "code+group";

AppError undecryptable(std::size_t count) {
  return AppError::crypto(std::to_string(count) + " 条记录无法解密");
}

// Reads the current plain row into `stock`, in column order, so that the first bad
// column is the one reported.
Result<void> read_plain_stock(const Statement& stmt, Stock& stock) {
  using Text = std::pair<int, std::string*>;
  for (auto [column, text] :
       {Text{0, &stock.id}, Text{1, &stock.code}, Text{2, &stock.name}, Text{3, &stock.group_name}}) {
    RETURN_IF_ERROR(stmt.text_into(column, *text));
  }
  ASSIGN_OR_RETURN(stock.cost_price, stmt.real(4));
  ASSIGN_OR_RETURN(stock.quantity, stmt.int32(5));
  for (auto [column, text] :
       {Text{6, &stock.notes}, Text{7, &stock.created_at}, Text{8, &stock.updated_at}}) {
    RETURN_IF_ERROR(stmt.text_into(column, *text));
  }
  return {};
}

Result<Alert> read_plain_alert(const Statement& stmt) {
  Alert alert;
  using Text = std::pair<int, std::string*>;
  for (auto [column, text] : {Text{0, &alert.id}, Text{1, &alert.code}, Text{2, &alert.kind}}) {
    RETURN_IF_ERROR(stmt.text_into(column, *text));
  }
  ASSIGN_OR_RETURN(alert.threshold, stmt.real(3));
  ASSIGN_OR_RETURN(const std::int64_t enabled, stmt.int64(4));
  alert.enabled = enabled != 0;
  ASSIGN_OR_RETURN(const std::int64_t armed, stmt.int64(5));
  alert.armed = armed != 0;
  RETURN_IF_ERROR(stmt.text_into(6, alert.created_at));
  if (!stmt.is_null(7)) {
    ASSIGN_OR_RETURN(alert.last_fired_at, stmt.text(7));
  }
  return alert;
}

template <typename Record>
constexpr std::uint8_t record_format() {
  if constexpr (std::is_same_v<Record, Stock>) {
    return kStockRecordFormat;
  } else if constexpr (std::is_same_v<Record, Alert>) {
    return kAlertRecordFormat;
  } else {
    return kAlertLogRecordFormat;
  }
}

template <typename Record>
constexpr std::string_view table_of() {
  if constexpr (std::is_same_v<Record, Stock>) {
    return kStocksTable;
  } else if constexpr (std::is_same_v<Record, Alert>) {
    return kAlertsTable;
  } else {
    return kAlertLogTable;
  }
}

// Opens the current row (id, record) into `record`; false when its blob does not open
// or holds no whole record.
template <typename Record>
Result<bool> open_row(const Statement& stmt, const RecordSealer& sealer, Record& record) {
  ASSIGN_OR_RETURN(const std::string_view id, stmt.text_view(0));
  // A record that is no blob (a row changed by hand) does not open either.
  auto blob = stmt.blob(1);
  if (!blob) return false;
  const std::optional<SecretBytes> bytes =
      sealer.open(table_of<Record>(), id, record_format<Record>(), *blob);
  if (!bytes || !read_record_bytes(bytes->span(), record)) return false;
  record.id.assign(id);
  if constexpr (std::is_same_v<Record, Stock>) {
    ASSIGN_OR_RETURN(record.position, stmt.int64(2));
    ASSIGN_OR_RETURN(const std::int64_t pinned, stmt.int64(3));
    record.pinned = pinned != 0;
  }
  return true;
}

// Every row the statement answers, opened, in the order read. One that does not open
// fails the whole read with the number of such rows; nothing is changed.
template <typename Record>
Result<std::vector<Record>> open_rows(Statement& stmt, const RecordSealer& sealer, std::size_t expected = 0) {
  std::vector<Record> records;
  records.reserve(expected);
  std::size_t failed = 0;
  RETURN_IF_ERROR(stmt.for_each_row([&]() -> Result<void> {
    ASSIGN_OR_RETURN(const bool opened, open_row(stmt, sealer, records.emplace_back()));
    if (!opened) {
      records.pop_back();
      ++failed;
    }
    return {};
  }));
  if (failed > 0) return fail(undecryptable(failed));
  return records;
}

template <typename Record, typename... Values>
Result<std::vector<Record>> query_records(sqlite3* db, const RecordSealer& sealer, const char* sql,
                                          const Values&... values) {
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(db, sql));
  RETURN_IF_ERROR(stmt.bind_all(values...));
  return open_rows<Record>(stmt, sealer);
}

// The one row of that id: nothing when there is none, an error when it does not open.
template <typename Record>
Result<std::optional<Record>> query_record(sqlite3* db, const RecordSealer& sealer, const char* sql,
                                           std::string_view id) {
  ASSIGN_OR_RETURN(auto records, query_records<Record>(db, sealer, sql, id));
  if (records.empty()) return std::optional<Record>();
  return std::optional<Record>(std::move(records.front()));
}

// The lists in the order the plain tables were queried in: entries by group, then code;
// alerts by code, then age, then id. Bytewise, as SQLite's BINARY collation compares; a
// stable sort keeps equal entries in the order they were written.
void sort_stocks(std::vector<Stock>& stocks) {
  std::ranges::stable_sort(stocks, [](const Stock& a, const Stock& b) {
    if (const int group = a.group_name.compare(b.group_name); group != 0) return group < 0;
    return a.code < b.code;
  });
}

void sort_alerts(std::vector<Alert>& alerts) {
  std::ranges::sort(alerts, [](const Alert& a, const Alert& b) {
    return std::tie(a.code, a.created_at, a.id) < std::tie(b.code, b.created_at, b.id);
  });
}

template <typename Record>
Result<std::vector<std::uint8_t>> seal_record(const RecordSealer& sealer, const Record& record) {
  std::vector<std::uint8_t> bytes;
  append_record_bytes(bytes, record);
  auto sealed = sealer.seal(table_of<Record>(), record.id, record_format<Record>(), bytes);
  wipe_memory(bytes.data(), bytes.size());
  return sealed;
}

// Binds and runs an update of a stock row's record (kUpdateStock's parameters), or an
// insert of one: with its place (kInsertStock) or without (kInsertUnplacedStock).
enum class Place { Written, Left };
Result<void> write_stock(Statement& stmt, const RecordSealer& sealer, const Stock& stock,
                         Place place = Place::Left) {
  ASSIGN_OR_RETURN(const Digest code, sealer.index(kCodeLabel, {stock.code}));
  ASSIGN_OR_RETURN(const Digest group, sealer.index(kGroupLabel, {stock.group_name}));
  ASSIGN_OR_RETURN(const Digest code_group, sealer.index(kCodeGroupLabel, {stock.code, stock.group_name}));
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> record, seal_record(sealer, stock));
  if (place == Place::Written) {
    RETURN_IF_ERROR(
        stmt.bind_all_unowned(stock.id, code, group, code_group, record, stock.position, stock.pinned));
  } else {
    RETURN_IF_ERROR(stmt.bind_all_unowned(stock.id, code, group, code_group, record));
  }
  auto ran = stmt.run();
  stmt.reset();
  return ran;
}

// --- Groups ----------------------------------------------------------------------------

Result<Digest> group_index(const RecordSealer& sealer, std::string_view name) {
  return sealer.index(kGroupLabel, {name});
}

Result<std::vector<std::uint8_t>> seal_group(const RecordSealer& sealer, std::int64_t id,
                                             std::string_view name) {
  const GroupRecord group{id, std::string(name)};
  std::vector<std::uint8_t> bytes;
  append_record_bytes(bytes, group);
  auto sealed = sealer.seal(kGroupsTable, std::to_string(id), kGroupRecordFormat, bytes);
  wipe_memory(bytes.data(), bytes.size());
  return sealed;
}

// The stored groups in their order, with their row ids. A row that does not open fails
// the read, as for the entries.
struct StoredGroup {
  std::int64_t id = 0;
  std::string name;
};

Result<std::vector<StoredGroup>> stored_groups(sqlite3* db, const RecordSealer& sealer) {
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(db, kSelectGroups));
  std::vector<StoredGroup> groups;
  std::size_t failed = 0;
  RETURN_IF_ERROR(stmt.for_each_row([&]() -> Result<void> {
    ASSIGN_OR_RETURN(const std::int64_t id, stmt.int64(0));
    auto blob = stmt.blob(1);
    const std::optional<SecretBytes> bytes =
        blob ? sealer.open(kGroupsTable, std::to_string(id), kGroupRecordFormat, *blob) : std::nullopt;
    GroupRecord group;
    if (!bytes || !read_record_bytes(bytes->span(), group)) {
      ++failed;
      return {};
    }
    groups.push_back({id, std::move(group.name)});
    return {};
  }));
  if (failed > 0) return fail(undecryptable(failed));
  return groups;
}

// The row id of the stored group of that name, 0 when none is stored.
Result<std::int64_t> stored_group_id(sqlite3* db, const RecordSealer& sealer, std::string_view name) {
  ASSIGN_OR_RETURN(const Digest index, group_index(sealer, name));
  return query_int64(db, kGroupOfIndex, index);
}

// The entries of a group, found by its index and told apart by their name (an index
// collision is as unlikely as it is, but costs nothing to rule out).
Result<std::vector<Stock>> stocks_of_group(sqlite3* db, const RecordSealer& sealer, std::string_view name) {
  ASSIGN_OR_RETURN(const Digest index, group_index(sealer, name));
  ASSIGN_OR_RETURN(std::vector<Stock> stocks, query_records<Stock>(db, sealer, kSelectStocksOfGroup, index));
  std::erase_if(stocks, [&](const Stock& stock) { return stock.group_name != name; });
  return stocks;
}

// The names of the groups only entries name, in text order (bytewise, as the entries'
// groups are ordered). One entry of each is opened to learn its name.
Result<std::vector<std::string>> unstored_group_names(sqlite3* db, const RecordSealer& sealer) {
  ASSIGN_OR_RETURN(auto indexes, Statement::prepare(db, kUnstoredGroupIndexes));
  ASSIGN_OR_RETURN(auto entries, Statement::prepare(db, kFirstStockOfGroup));
  std::set<std::string> names;
  RETURN_IF_ERROR(indexes.for_each_row([&]() -> Result<void> {
    ASSIGN_OR_RETURN(const auto index, indexes.blob(0));
    RETURN_IF_ERROR(entries.bind_all(index));
    ASSIGN_OR_RETURN(const std::vector<Stock> stocks, open_rows<Stock>(entries, sealer));
    entries.reset();
    for (const Stock& stock : stocks) names.insert(stock.group_name);
    return {};
  }));
  return std::vector<std::string>(names.begin(), names.end());
}

// get_groups' answer, read inside the caller's lock.
Result<std::vector<std::string>> group_names(sqlite3* db, const RecordSealer& sealer) {
  ASSIGN_OR_RETURN(const std::vector<StoredGroup> stored, stored_groups(db, sealer));
  ASSIGN_OR_RETURN(const std::vector<std::string> unstored, unstored_group_names(db, sealer));
  std::vector<std::string> names;
  names.reserve(stored.size() + unstored.size());
  for (const StoredGroup& group : stored) names.push_back(group.name);
  names.insert(names.end(), unstored.begin(), unstored.end());
  return names;
}

// Stores a group at `position`, under the next row id.
Result<void> insert_group(sqlite3* db, const RecordSealer& sealer, std::string_view name,
                          std::int64_t position) {
  ASSIGN_OR_RETURN(const std::int64_t id, query_int64(db, kNextGroupId));
  ASSIGN_OR_RETURN(const Digest index, group_index(sealer, name));
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> record, seal_group(sealer, id, name));
  return execute(db, kInsertGroup, id, position, index, record);
}

Result<void> insert_alert(sqlite3* db, const RecordSealer& sealer, const Alert& alert) {
  ASSIGN_OR_RETURN(const Digest code, sealer.index(kCodeLabel, {alert.code}));
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> record, seal_record(sealer, alert));
  return execute(db, kInsertAlert, alert.id, code, record);
}

Result<void> rewrite_alert(Statement& stmt, const RecordSealer& sealer, const Alert& alert) {
  ASSIGN_OR_RETURN(const std::vector<std::uint8_t> record, seal_record(sealer, alert));
  RETURN_IF_ERROR(stmt.bind_all(alert.id, record));
  auto ran = stmt.run();
  stmt.reset();
  return ran;
}

// The name an entry of the code has (the first one stored, when several groups hold it),
// empty when none does. The index may match another code's rows only by a collision,
// which the code itself then tells apart.
Result<std::string> name_of_code(sqlite3* db, const RecordSealer& sealer, const std::string& code) {
  ASSIGN_OR_RETURN(const Digest index, sealer.index(kCodeLabel, {code}));
  ASSIGN_OR_RETURN(const std::vector<Stock> stocks,
                   query_records<Stock>(db, sealer, kSelectStocksOfCode, index));
  for (const Stock& stock : stocks) {
    if (stock.code == code) return stock.name;
  }
  return std::string();
}

// Adds the firings to the log, oldest first, and trims it to its size.
Result<void> log_firings(sqlite3* db, const RecordSealer& sealer, const std::vector<FiredAlert>& fired) {
  if (fired.empty()) return {};
  ASSIGN_OR_RETURN(std::int64_t id, query_int64(db, kNextAlertLogId));
  ASSIGN_OR_RETURN(auto insert, Statement::prepare(db, kInsertAlertLog));
  std::vector<std::uint8_t> bytes;
  for (const FiredAlert& firing : fired) {
    AlertLogEntry entry{id,
                        firing.fired_at,
                        firing.id,
                        firing.code,
                        std::string(),
                        firing.kind,
                        firing.threshold,
                        firing.current_price,
                        firing.change_percent,
                        false};
    ASSIGN_OR_RETURN(entry.name, name_of_code(db, sealer, firing.code));
    bytes.clear();
    append_record_bytes(bytes, entry);
    auto sealed = sealer.seal(kAlertLogTable, std::to_string(id), kAlertLogRecordFormat, bytes);
    wipe_memory(bytes.data(), bytes.size());
    if (!sealed) return fail(sealed.error());
    RETURN_IF_ERROR(insert.bind_all(id, *sealed));
    RETURN_IF_ERROR(insert.run());
    insert.reset();
    ++id;
  }
  return execute(db, kTrimAlertLog, Database::kAlertLogSize);
}

// The keyed upgrade's row work: every plain row sealed into the new tables, in the order
// it was written. A plain row that today's reads would refuse stops the upgrade whole.
Result<void> seal_plain_rows(sqlite3* db, const RecordSealer& sealer) {
  ASSIGN_OR_RETURN(auto insert, Statement::prepare(db, kInsertUnplacedStock));
  ASSIGN_OR_RETURN(auto stocks, Statement::prepare(db, kSelectPlainStocks));
  Stock stock;
  RETURN_IF_ERROR(stocks.for_each_row([&]() -> Result<void> {
    RETURN_IF_ERROR(read_plain_stock(stocks, stock));
    return write_stock(insert, sealer, stock);
  }));
  ASSIGN_OR_RETURN(auto alerts, Statement::prepare(db, kSelectPlainAlerts));
  return alerts.for_each_row([&]() -> Result<void> {
    ASSIGN_OR_RETURN(const Alert alert, read_plain_alert(alerts));
    return insert_alert(db, sealer, alert);
  });
}

// The stored form of a request's fields: absent optional fields take their defaults.
struct ResolvedFields {
  std::string_view group_name;
  double cost_price;
  std::int32_t quantity;
  std::string_view notes;
};

template <typename Request>
ResolvedFields resolve(const Request& req) {
  return {req.group_name ? std::string_view(*req.group_name) : kDefaultGroupName,
          req.cost_price.value_or(0.0), req.quantity.value_or(0),
          req.notes ? std::string_view(*req.notes) : std::string_view()};
}

}  // namespace

Database::~Database() {
  statements_.clear();
  sqlite3_close(connection_);
}

void Database::prune_orphan_alerts() {
  // Only read unless there is one, so that a database in a read-only folder still opens.
  auto version = schema_version(connection_);
  if (!version) return;
  const bool sealed = *version >= sealed_schema_version();
  auto orphans = query_int64(connection_, sealed ? kHasOrphanAlerts : kHasPlainOrphanAlerts);
  if (orphans && *orphans > 0) {
    static_cast<void>(exec_batch(connection_, sealed ? kPruneAlerts : kPrunePlainAlerts));
  }
}

Result<void> Database::seal_stored_rows(const RecordSealer& sealer) {
  std::lock_guard lock(mutex_);
  const KeyedStep step = [&sealer](sqlite3* db, int /*version*/) { return seal_plain_rows(db, sealer); };
  ASSIGN_OR_RETURN(const bool sealed_now, migrate(connection_, schema_migrations(), &step));
  if (!sealed_now) return {};
  // The plain rows are gone from the tables, and secure_delete has overwritten the pages
  // they freed; the log still holds the pages written before, and the file may keep
  // freed pages. Copying the log back and emptying it, then rebuilding the file, leaves
  // nothing of them. Each step can only fail for lack of room or a busy reader; the rows
  // are sealed all the same, and the next clean close checkpoints the log.
  sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  static_cast<void>(exec_batch(connection_, "VACUUM"));
  sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return {};
}

Result<MasterKeyRow> Database::get_master_key() {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(connection_, kSelectMasterKey));
  // Only a missing row is the state "not set"; a file that cannot be read says so.
  ASSIGN_OR_RETURN(const bool found, stmt.next_row());
  if (!found) return fail(AppError::master_password_not_set());
  // A row whose columns are no texts holds no key material either, as before.
  MasterKeyRow row;
  if (!stmt.text_into(0, row.salt) || !stmt.text_into(1, row.verifier) ||
      !stmt.text_into(2, row.encrypted_data_key)) {
    return fail(AppError::master_password_not_set());
  }
  return row;
}

Result<bool> Database::has_master_key() {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(const std::int64_t count, query_int64(connection_, kCountMasterKey));
  return count > 0;
}

Result<void> Database::save_master_key(std::string_view salt, std::string_view verifier,
                                       std::string_view encrypted_data_key) {
  std::lock_guard lock(mutex_);
  return execute(connection_, kSaveMasterKey, salt, verifier, encrypted_data_key);
}

Result<void> Database::wipe_all() {
  std::lock_guard lock(mutex_);
  // All or nothing: a process killed part-way through a long wipe must not leave the
  // password and settings of a watchlist that is gone (or the reverse).
  ASSIGN_OR_RETURN(const int version, schema_version(connection_));
  const char* wipe = version >= sealed_schema_version() ? kWipe : kWipePlain;
  RETURN_IF_ERROR(
      in_transaction(connection_, "BEGIN IMMEDIATE", [&] { return exec_batch(connection_, wipe); }));
  // The log still holds the pages as they were before the wipe until a checkpoint copies
  // them back; TRUNCATE then empties the log file too. A checkpoint that cannot finish
  // now leaves the data wiped all the same, and the next clean close finishes it.
  sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return {};
}

Result<std::vector<Stock>> Database::get_stocks(const RecordSealer& sealer) {
  std::lock_guard lock(mutex_);
  // Sized once up front: growing a list of 100,000 entries by doubling moves every
  // entry several times into freshly faulted memory.
  ASSIGN_OR_RETURN(const std::int64_t count, query_int64(connection_, kCountStocks));
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(connection_, kSelectStocks));
  ASSIGN_OR_RETURN(std::vector<Stock> stocks,
                   open_rows<Stock>(stmt, sealer, static_cast<std::size_t>(count)));
  sort_stocks(stocks);
  return stocks;
}

namespace {

// The opened records of a whole list, in a few large blocks rather than a string of
// their own for each text: a list of 100,000 entries is answered without a million
// small allocations. The blocks are wiped when freed, as the record bytes hold the
// user's values.
class RecordArena {
 public:
  RecordArena() = default;
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;
  ~RecordArena() {
    for (Block& block : blocks_) wipe_memory(block.bytes.get(), block.size);
  }

  // `size` bytes that stay where they are until the arena goes.
  std::span<std::uint8_t> take(std::size_t size) {
    if (blocks_.empty() || blocks_.back().size - used_ < size) {
      // Growing from a small first block: a short list takes no more than it needs.
      const std::size_t block_size =
          std::max(blocks_.empty() ? kFirstBlockSize : std::min(2 * blocks_.back().size, kBlockSize), size);
      // Not zeroed first: every byte taken is written before it is read.
      blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(block_size), block_size});
      used_ = 0;
    }
    const std::span<std::uint8_t> taken(blocks_.back().bytes.get() + used_, size);
    used_ += size;
    return taken;
  }
  // Gives back the last `size` bytes taken (a record that did not open).
  void give_back(std::size_t size) { used_ -= size; }

 private:
  static constexpr std::size_t kFirstBlockSize = std::size_t{1} << 14;
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::size_t used_ = 0;
};

// A row of the list read in place (its id and then its record, opened, in the arena)
// and its place in the list order: group, then code, then the order read. The group is
// its rank among the list's groups and the code's first bytes an integer, so that most
// comparisons compare integers; the order read last makes every key distinct, so that an
// unstable sort keeps equal entries in the order read, as the stable sort of the records.
struct OpenedRow {
  std::uint32_t group = 0;
  std::uint32_t read = 0;
  std::uint64_t code_prefix = 0;
  const std::uint8_t* bytes = nullptr;
  std::uint32_t id_size = 0;
  std::uint32_t record_size = 0;
  std::int64_t position = 0;
  bool pinned = false;

  std::span<const std::uint8_t> record() const { return {bytes + id_size, record_size}; }
  // The record's first field (read whole when the row was read).
  std::string_view code() const {
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = (size << 8) | bytes[id_size + static_cast<std::size_t>(i)];
    return {reinterpret_cast<const char*>(bytes) + id_size + 4, size};
  }

  bool operator<(const OpenedRow& other) const {
    if (group != other.group) return group < other.group;
    if (code_prefix != other.code_prefix) return code_prefix < other.code_prefix;
    if (const int code_order = code().compare(other.code()); code_order != 0) return code_order < 0;
    return read < other.read;
  }
};

// The first 8 bytes, big-endian, zero-padded: ordered as the texts are bytewise, except
// that texts equal in it are told apart by the whole text.
std::uint64_t prefix_of(std::string_view text) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0U);
  }
  return prefix;
}

// Numbers the groups in the order first seen, then ranks them bytewise.
class GroupRanks {
 public:
  std::uint32_t number(std::string_view group) {
    const auto [at, added] = numbers_.try_emplace(group, static_cast<std::uint32_t>(groups_.size()));
    if (added) groups_.push_back(group);
    return at->second;
  }
  // The rank of each number.
  std::vector<std::uint32_t> ranks() const {
    std::vector<std::uint32_t> by_name(groups_.size());
    for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
    std::ranges::sort(by_name, [this](std::uint32_t a, std::uint32_t b) { return groups_[a] < groups_[b]; });
    std::vector<std::uint32_t> rank(groups_.size());
    for (std::uint32_t i = 0; i < by_name.size(); ++i) rank[by_name[i]] = i;
    return rank;
  }

 private:
  std::unordered_map<std::string_view, std::uint32_t> numbers_;
  std::vector<std::string_view> groups_;
};

}  // namespace

Result<void> Database::for_each_stock(const RecordSealer& sealer,
                                      const std::function<void(const StockView&)>& visit) {
  RecordArena arena;
  std::vector<OpenedRow> rows;
  GroupRanks groups;
  {
    std::lock_guard lock(mutex_);
    {
      ASSIGN_OR_RETURN(auto count, statements_.get(kCountStocks));
      RETURN_IF_ERROR(count->first_row());
      ASSIGN_OR_RETURN(const std::int64_t stored, count->int64(0));
      rows.reserve(static_cast<std::size_t>(stored));
    }
    ASSIGN_OR_RETURN(auto select, statements_.get(kSelectStocks));
    Statement& stmt = *select;
    std::size_t failed = 0;
    RETURN_IF_ERROR(stmt.for_each_row([&]() -> Result<void> {
      ASSIGN_OR_RETURN(const std::string_view id, stmt.text_view(0));
      auto blob = stmt.blob(1);
      const std::optional<std::size_t> size = blob ? RecordSealer::opened_size(*blob) : std::nullopt;
      if (!size) {
        ++failed;
        return {};
      }
      // The id first (SQLite's copy goes with the next step), the record after it.
      const std::span<std::uint8_t> bytes = arena.take(id.size() + *size);
      std::ranges::copy(id, bytes.begin());
      const std::span<std::uint8_t> record = bytes.subspan(id.size());
      StockView stock;
      if (!sealer.open_into(kStocksTable, id, kStockRecordFormat, *blob, record) ||
          !read_record_bytes(record, stock)) {
        arena.give_back(bytes.size());
        ++failed;
        return {};
      }
      ASSIGN_OR_RETURN(const std::int64_t position, stmt.int64(2));
      ASSIGN_OR_RETURN(const std::int64_t pinned, stmt.int64(3));
      rows.push_back({groups.number(stock.group_name), static_cast<std::uint32_t>(rows.size()),
                      prefix_of(stock.code), bytes.data(), static_cast<std::uint32_t>(id.size()),
                      static_cast<std::uint32_t>(*size), position, pinned != 0});
      return {};
    }));
    if (failed > 0) return fail(undecryptable(failed));
  }
  const std::vector<std::uint32_t> rank = groups.ranks();
  for (OpenedRow& row : rows) row.group = rank[row.group];
  std::sort(rows.begin(), rows.end());
  // The list order visits the arena out of the order it was filled: asking for the
  // records a little ahead hides most of the wait for memory.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + kAhead < rows.size()) {
      const std::uint8_t* ahead = rows[i + kAhead].bytes;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
      __builtin_prefetch(ahead + 128);
    }
    const OpenedRow& row = rows[i];
    StockView stock;
    // Read once already: the bytes are whole.
    read_record_bytes(row.record(), stock);
    stock.id = {reinterpret_cast<const char*>(row.bytes), row.id_size};
    stock.position = row.position;
    stock.pinned = row.pinned;
    visit(stock);
  }
  return {};
}

Result<std::int64_t> Database::count_stocks() {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(auto count, statements_.get(kCountStocks));
  RETURN_IF_ERROR(count->first_row());
  return count->int64(0);
}

Result<Stock> Database::create_stock(const RecordSealer& sealer, const CreateStockRequest& req,
                                     std::int64_t ceiling) {
  ASSIGN_OR_RETURN(std::string id, new_uuid_v4());
  std::string now = rfc3339_utc_now();
  ResolvedFields fields = resolve(req);
  Stock stock{std::move(id),
              req.code,
              req.name,
              std::string(fields.group_name),
              fields.cost_price,
              fields.quantity,
              std::string(fields.notes),
              now,
              now,
              req.position.value_or(0),
              req.pinned.value_or(false)};

  std::lock_guard lock(mutex_);
  // IMMEDIATE: the count and the last place read still hold when the entry goes in.
  return in_kept_transaction(statements_, connection_, kBeginImmediate, [&]() -> Result<Stock> {
    std::int64_t last_rowid = 0;
    {
      ASSIGN_OR_RETURN(auto last, statements_.get(kLastStockPlaceAndRowid));
      RETURN_IF_ERROR(last->first_row());
      ASSIGN_OR_RETURN(const std::int64_t position, last->int64(0));
      ASSIGN_OR_RETURN(last_rowid, last->int64(1));
      if (!req.position) stock.position = position + 1;
    }
    if (last_rowid >= ceiling) {
      ASSIGN_OR_RETURN(auto count, statements_.get(kCountStocks));
      RETURN_IF_ERROR(count->first_row());
      ASSIGN_OR_RETURN(const std::int64_t stored, count->int64(0));
      if (stored >= ceiling) return fail(AppError::stock_limit_reached());
    }
    ASSIGN_OR_RETURN(auto insert, statements_.get(kInsertStock));
    RETURN_IF_ERROR(write_stock(*insert, sealer, stock, Place::Written));
    return stock;
  });
}

Result<void> Database::update_stock(const RecordSealer& sealer, const UpdateStockRequest& req) {
  std::string now = rfc3339_utc_now();
  ResolvedFields fields = resolve(req);

  std::lock_guard lock(mutex_);
  // IMMEDIATE: the creation time read is the one written back. A new code leaves the
  // old one's alerts without an entry when it was the last.
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    ASSIGN_OR_RETURN(std::optional<Stock> stored,
                     query_record<Stock>(connection_, sealer, kSelectStock, req.id));
    if (!stored) return fail(AppError::not_found(req.id));
    Stock& stock = *stored;
    stock.code = req.code;
    stock.name = req.name;
    stock.group_name.assign(fields.group_name);
    stock.cost_price = fields.cost_price;
    stock.quantity = fields.quantity;
    stock.notes.assign(fields.notes);
    stock.updated_at = now;
    ASSIGN_OR_RETURN(auto update, Statement::prepare(connection_, kUpdateStock));
    RETURN_IF_ERROR(write_stock(update, sealer, stock));
    return exec_batch(connection_, kPruneAlerts);
  });
}

Result<void> Database::delete_stock(std::string_view id) {
  std::lock_guard lock(mutex_);
  return in_transaction(connection_, "BEGIN", [&]() -> Result<void> {
    RETURN_IF_ERROR(execute(connection_, kDeleteStock, id));
    return exec_batch(connection_, kPruneAlerts);
  });
}

namespace {

// Moves every entry of group `from` into `to`, each with a new updated_at: opened and
// sealed again with its new group. Answers how many moved.
Result<std::int64_t> move_entries(sqlite3* db, const RecordSealer& sealer, std::string_view from,
                                  std::string_view to) {
  const std::string now = rfc3339_utc_now();
  ASSIGN_OR_RETURN(std::vector<Stock> stocks, stocks_of_group(db, sealer, from));
  ASSIGN_OR_RETURN(auto update, Statement::prepare(db, kUpdateStock));
  for (Stock& stock : stocks) {
    stock.group_name.assign(to);
    stock.updated_at = now;
    RETURN_IF_ERROR(write_stock(update, sealer, stock));
  }
  return static_cast<std::int64_t>(stocks.size());
}

}  // namespace

Result<void> Database::rename_group(const RecordSealer& sealer, std::string_view from, std::string_view to) {
  std::lock_guard lock(mutex_);
  // An entry that does not open stops the rename before anything is written.
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    RETURN_IF_ERROR(move_entries(connection_, sealer, from, to));
    // The stored group keeps its place under its new name; merged into a stored group,
    // it goes, and the one it joined keeps its own place.
    ASSIGN_OR_RETURN(const std::int64_t from_id, stored_group_id(connection_, sealer, from));
    if (from_id == 0) return {};
    ASSIGN_OR_RETURN(const std::int64_t to_id, stored_group_id(connection_, sealer, to));
    if (to_id != 0) return execute(connection_, kDeleteGroupRow, from_id);
    ASSIGN_OR_RETURN(const Digest index, group_index(sealer, to));
    ASSIGN_OR_RETURN(const std::vector<std::uint8_t> record, seal_group(sealer, from_id, to));
    return execute(connection_, kRenameGroupRow, from_id, index, record);
  });
}

Result<void> Database::set_stock_order(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    ASSIGN_OR_RETURN(auto place, Statement::prepare(connection_, kPlaceStock));
    std::int64_t position = 0;
    for (const std::string& id : ids) {
      RETURN_IF_ERROR(place.bind_all_unowned(id, ++position));
      RETURN_IF_ERROR(place.run());
      place.reset();
      if (sqlite3_changes(connection_) == 0) return fail(AppError::stock_missing());
    }
    return {};
  });
}

Result<Stock> Database::pin_stock(const RecordSealer& sealer, std::string_view id, bool pinned) {
  std::lock_guard lock(mutex_);
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<Stock> {
    RETURN_IF_ERROR(execute(connection_, kPinStock, id, pinned));
    if (sqlite3_changes(connection_) == 0) return fail(AppError::stock_missing());
    ASSIGN_OR_RETURN(std::optional<Stock> stock, query_record<Stock>(connection_, sealer, kSelectStock, id));
    if (!stock) return fail(AppError::stock_missing());
    return std::move(*stock);
  });
}

Result<std::vector<std::string>> Database::get_groups(const RecordSealer& sealer) {
  std::lock_guard lock(mutex_);
  return group_names(connection_, sealer);
}

Result<std::vector<std::string>> Database::create_group(const RecordSealer& sealer, std::string_view name) {
  std::lock_guard lock(mutex_);
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<std::vector<std::string>> {
    ASSIGN_OR_RETURN(std::vector<std::string> names, group_names(connection_, sealer));
    if (std::ranges::find(names, name) != names.end()) return fail(AppError::group_exists());
    ASSIGN_OR_RETURN(const std::int64_t last, query_int64(connection_, kLastGroupPosition));
    RETURN_IF_ERROR(insert_group(connection_, sealer, name, last + 1));
    return group_names(connection_, sealer);
  });
}

Result<GroupDeletion> Database::delete_group(const RecordSealer& sealer, std::string_view name,
                                             bool delete_entries) {
  std::lock_guard lock(mutex_);
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<GroupDeletion> {
    ASSIGN_OR_RETURN(const std::int64_t id, stored_group_id(connection_, sealer, name));
    ASSIGN_OR_RETURN(const std::vector<Stock> stocks, stocks_of_group(connection_, sealer, name));
    if (id == 0 && stocks.empty()) return fail(AppError::group_missing());
    GroupDeletion done;
    if (delete_entries) {
      ASSIGN_OR_RETURN(auto remove, Statement::prepare(connection_, kDeleteStock));
      for (const Stock& stock : stocks) {
        RETURN_IF_ERROR(remove.bind_all_unowned(stock.id));
        RETURN_IF_ERROR(remove.run());
        remove.reset();
      }
      done.deleted = static_cast<std::int64_t>(stocks.size());
      RETURN_IF_ERROR(exec_batch(connection_, kPruneAlerts));
    } else {
      if (name == kDefaultGroupName) return fail(AppError::default_group_kept());
      ASSIGN_OR_RETURN(done.moved, move_entries(connection_, sealer, name, kDefaultGroupName));
    }
    if (id != 0) RETURN_IF_ERROR(execute(connection_, kDeleteGroupRow, id));
    return done;
  });
}

Result<std::vector<std::string>> Database::set_group_order(const RecordSealer& sealer,
                                                           const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<std::vector<std::string>> {
    ASSIGN_OR_RETURN(const std::vector<std::string> known, group_names(connection_, sealer));
    ASSIGN_OR_RETURN(const std::vector<StoredGroup> stored, stored_groups(connection_, sealer));
    std::int64_t position = 0;
    for (const std::string& name : names) {
      if (std::ranges::find(known, name) == known.end()) return fail(AppError::group_missing());
      const auto at = std::ranges::find(stored, name, &StoredGroup::name);
      if (at == stored.end()) {
        RETURN_IF_ERROR(insert_group(connection_, sealer, name, ++position));
      } else {
        RETURN_IF_ERROR(execute(connection_, kPlaceGroup, at->id, ++position));
      }
    }
    // The stored groups not listed follow, in the order they had.
    for (const StoredGroup& group : stored) {
      if (std::ranges::find(names, group.name) != names.end()) continue;
      RETURN_IF_ERROR(execute(connection_, kPlaceGroup, group.id, ++position));
    }
    return group_names(connection_, sealer);
  });
}

Result<DashboardStats> Database::get_dashboard(const RecordSealer& sealer) {
  ASSIGN_OR_RETURN(const std::vector<Stock> stocks, [&] {
    std::lock_guard lock(mutex_);
    return query_records<Stock>(connection_, sealer, kSelectStocks);
  }());
  // Summed in the order the rows were written, as SQLite summed them, so the totals
  // are the same doubles to the last bit.
  DashboardStats stats;
  stats.total_stocks = static_cast<std::int64_t>(stocks.size());
  std::map<std::string, GroupStat> groups;
  for (const Stock& stock : stocks) {
    const double cost = stock.cost_price * static_cast<double>(stock.quantity);
    stats.total_cost += cost;
    GroupStat& group = groups[stock.group_name];
    ++group.stock_count;
    group.total_cost += cost;
  }
  stats.total_groups = static_cast<std::int64_t>(groups.size());
  for (auto& [name, group] : groups) {
    group.group_name = name;
    stats.group_stats.push_back(std::move(group));
  }
  return stats;
}

AppSettings Database::get_settings() {
  std::lock_guard lock(mutex_);
  const bool older = !Statement::prepare(connection_, kSelectSettings);
  auto stmt = Statement::prepare(connection_, older ? kSelectOlderSettings : kSelectSettings);
  if (!stmt || !stmt->first_row()) return AppSettings{};
  auto auto_lock = stmt->int32(0);
  auto refresh = stmt->int32(1);
  if (!auto_lock || !refresh) return AppSettings{};
  AppSettings settings{*auto_lock, *refresh};
  if (older) return settings;
  // A text that cannot be read leaves its default; the numbers above still count.
  if (std::string text; stmt->text_into(2, text)) settings.rise_color = std::move(text);
  if (std::string text; stmt->text_into(3, text)) settings.watchlist_columns = std::move(text);
  return settings;
}

Result<void> Database::save_settings(const AppSettings& settings) {
  std::lock_guard lock(mutex_);
  return execute(connection_, kSaveSettings, settings.auto_lock_minutes, settings.refresh_interval,
                 settings.rise_color, settings.watchlist_columns);
}

namespace {

// The key a merge compares: the id, or the blind index of the code and the group.
Result<std::string> match_key(const RecordSealer& sealer, Database::ImportMatch match, const Stock& stock) {
  if (match == Database::ImportMatch::Id) return stock.id;
  ASSIGN_OR_RETURN(const Digest index, sealer.index(kCodeGroupLabel, {stock.code, stock.group_name}));
  return std::string(index.begin(), index.end());
}

// Fills `keys` (an out-parameter: GCC 12 misreads a Result holding a set and warns).
Result<void> stored_keys(sqlite3* db, Database::ImportMatch match, std::unordered_set<std::string>& keys) {
  const bool by_id = match == Database::ImportMatch::Id;
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(db, by_id ? kSelectStockIds : kSelectStockCodeGroups));
  return stmt.for_each_row([&]() -> Result<void> {
    if (by_id) {
      ASSIGN_OR_RETURN(const std::string_view id, stmt.text_view(0));
      keys.emplace(id);
    } else {
      ASSIGN_OR_RETURN(const auto index, stmt.blob(0));
      keys.emplace(index.begin(), index.end());
    }
    return {};
  });
}

// An export's alerts, after its entries (see import_stocks).
Result<void> import_alerts(sqlite3* db, const RecordSealer& sealer, const std::vector<Alert>& alerts,
                           ImportMode mode) {
  if (mode == ImportMode::Replace) RETURN_IF_ERROR(exec_batch(db, "DELETE FROM sealed_alerts"));
  for (const Alert& alert : alerts) {
    if (mode == ImportMode::Merge) {
      ASSIGN_OR_RETURN(
          const std::int64_t stored,
          query_int64(db, "SELECT EXISTS (SELECT 1 FROM sealed_alerts WHERE id = ?1)", alert.id));
      if (stored != 0) continue;
    }
    ASSIGN_OR_RETURN(const Digest code_index, sealer.index(kCodeLabel, {alert.code}));
    ASSIGN_OR_RETURN(const std::int64_t has_code, query_int64(db, kHasStockCode, code_index));
    if (has_code == 0) continue;
    RETURN_IF_ERROR(insert_alert(db, sealer, alert));
  }
  return {};
}

// An export's groups, after its entries (see import_stocks).
Result<void> import_groups(sqlite3* db, const RecordSealer& sealer, const std::vector<std::string>& groups,
                           ImportMode mode) {
  std::int64_t position = 0;
  if (mode == ImportMode::Replace) {
    RETURN_IF_ERROR(exec_batch(db, kDeleteAllGroups));
  } else {
    ASSIGN_OR_RETURN(position, query_int64(db, kLastGroupPosition));
  }
  for (const std::string& name : groups) {
    if (mode == ImportMode::Merge) {
      ASSIGN_OR_RETURN(const std::int64_t stored, stored_group_id(db, sealer, name));
      if (stored != 0) continue;
    }
    RETURN_IF_ERROR(insert_group(db, sealer, name, ++position));
  }
  return {};
}

Result<ImportCounts> import_rows(sqlite3* db, const RecordSealer& sealer, const std::vector<Stock>& stocks,
                                 ImportMode mode, Database::ImportMatch match, bool dry_run) {
  ImportCounts counts;
  std::unordered_set<std::string> stored;
  // The last place taken: entries without a place of their own go after it.
  std::int64_t last = 0;
  if (mode == ImportMode::Merge) {
    RETURN_IF_ERROR(stored_keys(db, match, stored));
    ASSIGN_OR_RETURN(last, query_int64(db, kLastStockPosition));
  } else if (!dry_run) {
    RETURN_IF_ERROR(exec_batch(db, kDeleteAllStocks));
  }
  for (const Stock& stock : stocks) last = std::max(last, stock.position);
  ASSIGN_OR_RETURN(auto insert, Statement::prepare(db, kInsertStock));
  for (const Stock& stock : stocks) {
    if (!stored.empty()) {
      ASSIGN_OR_RETURN(const std::string key, match_key(sealer, match, stock));
      if (stored.contains(key)) {
        ++counts.skipped;
        continue;
      }
    }
    ++counts.imported;
    if (dry_run) continue;
    if (stock.position == kUnplacedPosition) {
      Stock placed = stock;
      placed.position = ++last;
      RETURN_IF_ERROR(write_stock(insert, sealer, placed, Place::Written));
    } else {
      RETURN_IF_ERROR(write_stock(insert, sealer, stock, Place::Written));
    }
  }
  // A code the new entries no longer have takes its alerts with it, in the same
  // transaction; those of the codes still there stay.
  if (mode == ImportMode::Replace && !dry_run) {
    RETURN_IF_ERROR(exec_batch(db, kPruneAlerts));
  }
  return counts;
}

}  // namespace

Result<ImportCounts> Database::import_stocks(const RecordSealer& sealer, const std::vector<Stock>& stocks,
                                             ImportMode mode, ImportMatch match, bool dry_run,
                                             const std::vector<Alert>* alerts,
                                             const std::vector<std::string>* groups) {
  std::lock_guard lock(mutex_);
  if (dry_run) return import_rows(connection_, sealer, stocks, mode, match, true);
  // Taken for writing at once: the keys read for a merge must still hold when the rows go in.
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<ImportCounts> {
    ASSIGN_OR_RETURN(ImportCounts counts, import_rows(connection_, sealer, stocks, mode, match, false));
    if (alerts != nullptr) RETURN_IF_ERROR(import_alerts(connection_, sealer, *alerts, mode));
    if (groups != nullptr) RETURN_IF_ERROR(import_groups(connection_, sealer, *groups, mode));
    return counts;
  });
}

Result<std::vector<std::string>> Database::get_stored_groups(const RecordSealer& sealer) {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(const std::vector<StoredGroup> stored, stored_groups(connection_, sealer));
  std::vector<std::string> names;
  names.reserve(stored.size());
  for (const StoredGroup& group : stored) names.push_back(group.name);
  return names;
}

Result<std::vector<Alert>> Database::get_alerts(const RecordSealer& sealer) {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(std::vector<Alert> alerts, query_records<Alert>(connection_, sealer, kSelectAlerts));
  sort_alerts(alerts);
  return alerts;
}

Result<Alert> Database::get_alert(const RecordSealer& sealer, std::string_view id) {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(std::optional<Alert> alert, query_record<Alert>(connection_, sealer, kSelectAlert, id));
  if (!alert) return fail(AppError::not_found(std::string(id)));
  return std::move(*alert);
}

Result<Alert> Database::create_alert(const RecordSealer& sealer, std::string_view code, std::string_view kind,
                                     double threshold) {
  ASSIGN_OR_RETURN(std::string id, new_uuid_v4());
  std::string now = rfc3339_utc_now();
  ASSIGN_OR_RETURN(const Digest code_index, sealer.index(kCodeLabel, {code}));
  Alert alert{std::move(id), std::string(code), std::string(kind), threshold, true, true, now, std::nullopt};

  std::lock_guard lock(mutex_);
  // The code is looked for and the alert stored in one transaction, so that no delete
  // can come between them and leave an alert without its entry.
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<Alert> {
    ASSIGN_OR_RETURN(const std::int64_t found, query_int64(connection_, kHasStockCode, code_index));
    if (found == 0) return fail(AppError::alert_refused("自选股中没有代码 " + std::string(code)));
    RETURN_IF_ERROR(insert_alert(connection_, sealer, alert));
    return alert;
  });
}

Result<void> Database::update_alert(const RecordSealer& sealer, std::string_view id, double threshold,
                                    bool enabled) {
  std::lock_guard lock(mutex_);
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    ASSIGN_OR_RETURN(std::optional<Alert> alert, query_record<Alert>(connection_, sealer, kSelectAlert, id));
    if (!alert) return fail(AppError::not_found(std::string(id)));
    // Any change re-arms: a new threshold, or an alert switched back on, is a new
    // condition to watch from here on.
    alert->threshold = threshold;
    alert->enabled = enabled;
    alert->armed = true;
    ASSIGN_OR_RETURN(auto update, Statement::prepare(connection_, kUpdateAlert));
    return rewrite_alert(update, sealer, *alert);
  });
}

Result<void> Database::delete_alert(std::string_view id) {
  std::lock_guard lock(mutex_);
  return execute(connection_, kDeleteAlert, id);
}

Result<void> Database::check_enabled_alerts(const RecordSealer& sealer,
                                            const std::function<bool(Alert&)>& check,
                                            std::vector<FiredAlert>& fired) {
  std::lock_guard lock(mutex_);
  const auto enabled_alerts = [&]() -> Result<std::vector<Alert>> {
    ASSIGN_OR_RETURN(std::vector<Alert> alerts, query_records<Alert>(connection_, sealer, kSelectAlerts));
    std::erase_if(alerts, [](const Alert& alert) { return !alert.enabled; });
    sort_alerts(alerts);
    return alerts;
  };
  // Most checks find no alert switched on: they only read, and never wait for the lock
  // that writing takes (nor fail in a read-only folder).
  {
    ASSIGN_OR_RETURN(const std::vector<Alert> any, enabled_alerts());
    if (any.empty()) return {};
  }
  // IMMEDIATE: the states read are the ones written back, whatever else opens the file.
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    ASSIGN_OR_RETURN(std::vector<Alert> alerts, enabled_alerts());
    ASSIGN_OR_RETURN(auto update, Statement::prepare(connection_, kUpdateAlert));
    const std::size_t earlier = fired.size();
    for (Alert& alert : alerts) {
      if (!check(alert)) continue;
      RETURN_IF_ERROR(rewrite_alert(update, sealer, alert));
    }
    return log_firings(
        connection_, sealer,
        std::vector<FiredAlert>(fired.begin() + static_cast<std::ptrdiff_t>(earlier), fired.end()));
  });
}

Result<std::vector<AlertLogEntry>> Database::get_alert_log(const RecordSealer& sealer) {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(connection_, kSelectAlertLog));
  std::vector<AlertLogEntry> entries;
  std::size_t failed = 0;
  RETURN_IF_ERROR(stmt.for_each_row([&]() -> Result<void> {
    ASSIGN_OR_RETURN(const std::int64_t id, stmt.int64(0));
    ASSIGN_OR_RETURN(const std::int64_t seen, stmt.int64(1));
    auto blob = stmt.blob(2);
    const std::optional<SecretBytes> bytes =
        blob ? sealer.open(kAlertLogTable, std::to_string(id), kAlertLogRecordFormat, *blob) : std::nullopt;
    AlertLogEntry& entry = entries.emplace_back();
    if (!bytes || !read_record_bytes(bytes->span(), entry)) {
      entries.pop_back();
      ++failed;
      return {};
    }
    entry.id = id;
    entry.seen = seen != 0;
    return {};
  }));
  if (failed > 0) return fail(undecryptable(failed));
  return entries;
}

Result<void> Database::mark_alert_log_seen(std::int64_t through) {
  std::lock_guard lock(mutex_);
  return execute(connection_, kMarkAlertLogSeen, through);
}

}  // namespace moravik

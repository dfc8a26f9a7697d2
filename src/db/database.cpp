#include "db/database.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/uuid.h"
#include "db/schema.h"
#include "db/statement.h"

namespace moravik {

namespace {

constexpr const char* kSelectStocks =
    "SELECT id,code,name,group_name,cost_price,quantity,notes,created_at,updated_at FROM stocks "
    "ORDER BY group_name, code";
constexpr const char* kInsertStock =
    "INSERT INTO stocks (id,code,name,group_name,cost_price,quantity,notes,created_at,updated_at) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)";
constexpr const char* kUpdateStock =
    "UPDATE stocks SET code=?1,name=?2,group_name=?3,cost_price=?4,quantity=?5,notes=?6,updated_at=?7 "
    "WHERE id=?8";
constexpr const char* kDeleteStock = "DELETE FROM stocks WHERE id = ?1";
constexpr const char* kRenameGroup = "UPDATE stocks SET group_name=?1, updated_at=?2 WHERE group_name=?3";
constexpr const char* kCountStocks = "SELECT COUNT(*) FROM stocks";
constexpr const char* kCountGroups = "SELECT COUNT(DISTINCT group_name) FROM stocks";
constexpr const char* kTotalCost = "SELECT COALESCE(SUM(cost_price * quantity), 0) FROM stocks";
constexpr const char* kGroupStats =
    "SELECT group_name, COUNT(*), COALESCE(SUM(cost_price * quantity), 0) FROM stocks "
    "GROUP BY group_name ORDER BY group_name";
constexpr const char* kSelectSettings =
    "SELECT auto_lock_minutes, refresh_interval FROM settings WHERE id = 1";
constexpr const char* kSaveSettings =
    "INSERT OR REPLACE INTO settings (id, auto_lock_minutes, refresh_interval) VALUES (1, ?1, ?2)";
constexpr const char* kSelectMasterKey =
    "SELECT salt, verifier, encrypted_data_key FROM master_key WHERE id = 1";
constexpr const char* kCountMasterKey = "SELECT COUNT(*) FROM master_key";
constexpr const char* kSaveMasterKey =
    "INSERT OR REPLACE INTO master_key (id, salt, verifier, encrypted_data_key) VALUES (1, ?1, ?2, ?3)";
constexpr const char* kDeleteAllStocks = "DELETE FROM stocks";
constexpr const char* kSelectStockIds = "SELECT id FROM stocks";
constexpr const char* kSelectStockCodesAndGroups = "SELECT code, group_name FROM stocks";
// One transaction (see wipe_all); alerts first all the same, as their stocks' dependants.
constexpr const char* kWipe =
    "DELETE FROM alerts; DELETE FROM stocks; DELETE FROM master_key; DELETE FROM settings;";

// An alert belongs to a code of the watchlist: once no entry has the code, it goes.
constexpr const char* kPruneAlerts =
    "DELETE FROM alerts WHERE NOT EXISTS (SELECT 1 FROM stocks WHERE stocks.code = alerts.code)";
constexpr const char* kHasOrphanAlerts =
    "SELECT EXISTS (SELECT 1 FROM alerts WHERE NOT EXISTS "
    "(SELECT 1 FROM stocks WHERE stocks.code = alerts.code))";
constexpr const char* kSelectAlerts =
    "SELECT id,code,kind,threshold,enabled,armed,created_at,last_fired_at FROM alerts "
    "ORDER BY code, created_at, id";
constexpr const char* kSelectEnabledAlerts =
    "SELECT id,code,kind,threshold,enabled,armed,created_at,last_fired_at FROM alerts WHERE enabled = 1 "
    "ORDER BY code, created_at, id";
constexpr const char* kHasEnabledAlerts = "SELECT EXISTS (SELECT 1 FROM alerts WHERE enabled = 1)";
constexpr const char* kSelectAlert =
    "SELECT id,code,kind,threshold,enabled,armed,created_at,last_fired_at FROM alerts WHERE id = ?1";
constexpr const char* kHasStockCode = "SELECT EXISTS (SELECT 1 FROM stocks WHERE code = ?1)";
constexpr const char* kInsertAlert =
    "INSERT INTO alerts (id,code,kind,threshold,enabled,armed,created_at,last_fired_at) "
    "VALUES (?1,?2,?3,?4,1,1,?5,NULL)";
// Any change re-arms: a new threshold, or an alert switched back on, is a new condition
// to watch from here on.
constexpr const char* kUpdateAlert = "UPDATE alerts SET threshold=?1, enabled=?2, armed=1 WHERE id=?3";
constexpr const char* kDeleteAlert = "DELETE FROM alerts WHERE id = ?1";
constexpr const char* kRecordAlertCheck = "UPDATE alerts SET armed=?1, last_fired_at=?2 WHERE id=?3";

// Reads the current row into `stock`, reusing the buffers its texts already have. In
// column order, so that the first bad column is the one reported.
Result<void> read_stock(const Statement& stmt, Stock& stock) {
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

// The current row, in the column order of the alert queries.
Result<Alert> read_alert(const Statement& stmt) {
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

Result<std::vector<Alert>> query_alerts(sqlite3* db, const char* sql) {
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(db, sql));
  std::vector<Alert> alerts;
  RETURN_IF_ERROR(stmt.for_each_row([&]() -> Result<void> {
    ASSIGN_OR_RETURN(Alert alert, read_alert(stmt));
    alerts.push_back(std::move(alert));
    return {};
  }));
  return alerts;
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
  sqlite3_close(connection_);
}

void Database::prune_orphan_alerts() {
  // Only read unless there is one, so that a database in a read-only folder still opens.
  auto orphans = query_int64(connection_, kHasOrphanAlerts);
  if (orphans && *orphans > 0) static_cast<void>(exec_batch(connection_, kPruneAlerts));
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
  RETURN_IF_ERROR(
      in_transaction(connection_, "BEGIN IMMEDIATE", [&] { return exec_batch(connection_, kWipe); }));
  // The log still holds the pages as they were before the wipe until a checkpoint copies
  // them back; TRUNCATE then empties the log file too. A checkpoint that cannot finish
  // now leaves the data wiped all the same, and the next clean close finishes it.
  sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return {};
}

Result<std::vector<Stock>> Database::get_stocks() {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(connection_, kSelectStocks));
  // Sized once up front: growing a list of 100,000 entries by doubling moves every
  // entry several times into freshly faulted memory.
  ASSIGN_OR_RETURN(const std::int64_t count, query_int64(connection_, kCountStocks));
  std::vector<Stock> stocks;
  stocks.reserve(static_cast<std::size_t>(count));
  RETURN_IF_ERROR(stmt.for_each_row([&] { return read_stock(stmt, stocks.emplace_back()); }));
  return stocks;
}

Result<void> Database::for_each_stock(const std::function<void(const Stock&)>& visit) {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(connection_, kSelectStocks));
  // One record for every row: after the first few rows its texts stop allocating.
  Stock stock;
  return stmt.for_each_row([&]() -> Result<void> {
    RETURN_IF_ERROR(read_stock(stmt, stock));
    visit(stock);
    return {};
  });
}

Result<std::int64_t> Database::count_stocks() {
  std::lock_guard lock(mutex_);
  return query_int64(connection_, kCountStocks);
}

Result<Stock> Database::create_stock(const CreateStockRequest& req) {
  ASSIGN_OR_RETURN(std::string id, new_uuid_v4());
  std::string now = rfc3339_utc_now();
  ResolvedFields fields = resolve(req);

  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(execute(connection_, kInsertStock, id, req.code, req.name, fields.group_name,
                          fields.cost_price, fields.quantity, fields.notes, now, now));
  return Stock{std::move(id),
               req.code,
               req.name,
               std::string(fields.group_name),
               fields.cost_price,
               fields.quantity,
               std::string(fields.notes),
               now,
               now};
}

Result<void> Database::update_stock(const UpdateStockRequest& req) {
  std::string now = rfc3339_utc_now();
  ResolvedFields fields = resolve(req);

  std::lock_guard lock(mutex_);
  // A new code leaves the old one's alerts without an entry when it was the last.
  return in_transaction(connection_, "BEGIN", [&]() -> Result<void> {
    RETURN_IF_ERROR(execute(connection_, kUpdateStock, req.code, req.name, fields.group_name,
                            fields.cost_price, fields.quantity, fields.notes, now, req.id));
    if (sqlite3_changes(connection_) == 0) return fail(AppError::not_found(req.id));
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

Result<void> Database::rename_group(std::string_view from, std::string_view to) {
  std::string now = rfc3339_utc_now();
  std::lock_guard lock(mutex_);
  return execute(connection_, kRenameGroup, to, now, from);
}

Result<DashboardStats> Database::get_dashboard() {
  std::lock_guard lock(mutex_);
  DashboardStats stats;
  ASSIGN_OR_RETURN(stats.total_stocks, query_int64(connection_, kCountStocks));
  ASSIGN_OR_RETURN(stats.total_groups, query_int64(connection_, kCountGroups));

  ASSIGN_OR_RETURN(auto total, Statement::prepare(connection_, kTotalCost));
  RETURN_IF_ERROR(total.first_row());
  ASSIGN_OR_RETURN(stats.total_cost, total.real(0));

  ASSIGN_OR_RETURN(auto groups, Statement::prepare(connection_, kGroupStats));
  RETURN_IF_ERROR(groups.for_each_row([&]() -> Result<void> {
    GroupStat& group = stats.group_stats.emplace_back();
    ASSIGN_OR_RETURN(group.group_name, groups.text(0));
    ASSIGN_OR_RETURN(group.stock_count, groups.int64(1));
    ASSIGN_OR_RETURN(group.total_cost, groups.real(2));
    return {};
  }));
  return stats;
}

AppSettings Database::get_settings() {
  std::lock_guard lock(mutex_);
  auto stmt = Statement::prepare(connection_, kSelectSettings);
  if (!stmt || !stmt->first_row()) return AppSettings{};
  auto auto_lock = stmt->int32(0);
  auto refresh = stmt->int32(1);
  if (!auto_lock || !refresh) return AppSettings{};
  return AppSettings{*auto_lock, *refresh};
}

Result<void> Database::save_settings(const AppSettings& settings) {
  std::lock_guard lock(mutex_);
  return execute(connection_, kSaveSettings, settings.auto_lock_minutes, settings.refresh_interval);
}

namespace {

// The key a merge compares: the id, or the code and the group (length first, so that no
// pair of texts can stand for another).
std::string match_key(Database::ImportMatch match, std::string_view code_or_id, std::string_view group) {
  if (match == Database::ImportMatch::Id) return std::string(code_or_id);
  std::string key = std::to_string(code_or_id.size());
  key.push_back(':');
  key.append(code_or_id).append(group);
  return key;
}

// Fills `keys` (an out-parameter: GCC 12 misreads a Result holding a set and warns).
Result<void> stored_keys(sqlite3* db, Database::ImportMatch match, std::unordered_set<std::string>& keys) {
  const bool by_id = match == Database::ImportMatch::Id;
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(db, by_id ? kSelectStockIds : kSelectStockCodesAndGroups));
  return stmt.for_each_row([&]() -> Result<void> {
    ASSIGN_OR_RETURN(const std::string_view first, stmt.text_view(0));
    std::string_view group;
    if (!by_id) {
      ASSIGN_OR_RETURN(group, stmt.text_view(1));
    }
    keys.insert(match_key(match, first, group));
    return {};
  });
}

Result<ImportCounts> import_rows(sqlite3* db, const std::vector<Stock>& stocks, ImportMode mode,
                                 Database::ImportMatch match, bool dry_run) {
  ImportCounts counts;
  std::unordered_set<std::string> stored;
  if (mode == ImportMode::Merge) {
    RETURN_IF_ERROR(stored_keys(db, match, stored));
  } else if (!dry_run) {
    RETURN_IF_ERROR(exec_batch(db, kDeleteAllStocks));
  }
  ASSIGN_OR_RETURN(auto insert, Statement::prepare(db, kInsertStock));
  for (const Stock& stock : stocks) {
    if (!stored.empty() &&
        stored.contains(
            match_key(match, match == Database::ImportMatch::Id ? stock.id : stock.code, stock.group_name))) {
      ++counts.skipped;
      continue;
    }
    ++counts.imported;
    if (dry_run) continue;
    RETURN_IF_ERROR(insert.bind_all_unowned(stock.id, stock.code, stock.name, stock.group_name,
                                            stock.cost_price, stock.quantity, stock.notes, stock.created_at,
                                            stock.updated_at));
    RETURN_IF_ERROR(insert.run());
    insert.reset();
  }
  // A code the new entries no longer have takes its alerts with it, in the same
  // transaction; those of the codes still there stay.
  if (mode == ImportMode::Replace && !dry_run) {
    RETURN_IF_ERROR(exec_batch(db, kPruneAlerts));
  }
  return counts;
}

}  // namespace

Result<ImportCounts> Database::import_stocks(const std::vector<Stock>& stocks, ImportMode mode,
                                             ImportMatch match, bool dry_run) {
  std::lock_guard lock(mutex_);
  if (dry_run) return import_rows(connection_, stocks, mode, match, true);
  // Taken for writing at once: the keys read for a merge must still hold when the rows go in.
  return in_transaction(connection_, "BEGIN IMMEDIATE",
                        [&] { return import_rows(connection_, stocks, mode, match, false); });
}

Result<std::vector<Alert>> Database::get_alerts() {
  std::lock_guard lock(mutex_);
  return query_alerts(connection_, kSelectAlerts);
}

Result<Alert> Database::get_alert(std::string_view id) {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(connection_, kSelectAlert));
  RETURN_IF_ERROR(stmt.bind_all(id));
  ASSIGN_OR_RETURN(const bool found, stmt.next_row());
  if (!found) return fail(AppError::not_found(std::string(id)));
  return read_alert(stmt);
}

Result<Alert> Database::create_alert(std::string_view code, std::string_view kind, double threshold) {
  ASSIGN_OR_RETURN(std::string id, new_uuid_v4());
  std::string now = rfc3339_utc_now();

  std::lock_guard lock(mutex_);
  // The code is looked for and the alert stored in one transaction, so that no delete
  // can come between them and leave an alert without its entry.
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<Alert> {
    ASSIGN_OR_RETURN(const std::int64_t found, query_int64(connection_, kHasStockCode, code));
    if (found == 0) return fail(AppError::alert_refused("自选股中没有代码 " + std::string(code)));
    RETURN_IF_ERROR(execute(connection_, kInsertAlert, id, code, kind, threshold, now));
    return Alert{std::move(id), std::string(code), std::string(kind), threshold, true, true,
                 now,           std::nullopt};
  });
}

Result<void> Database::update_alert(std::string_view id, double threshold, bool enabled) {
  std::lock_guard lock(mutex_);
  RETURN_IF_ERROR(execute(connection_, kUpdateAlert, threshold, enabled, id));
  if (sqlite3_changes(connection_) == 0) return fail(AppError::not_found(std::string(id)));
  return {};
}

Result<void> Database::delete_alert(std::string_view id) {
  std::lock_guard lock(mutex_);
  return execute(connection_, kDeleteAlert, id);
}

Result<void> Database::check_enabled_alerts(const std::function<bool(Alert&)>& check) {
  std::lock_guard lock(mutex_);
  // Most checks find no alert switched on: they only read, and never wait for the lock
  // that writing takes (nor fail in a read-only folder).
  ASSIGN_OR_RETURN(const std::int64_t any, query_int64(connection_, kHasEnabledAlerts));
  if (any == 0) return {};
  // IMMEDIATE: the states read are the ones written back, whatever else opens the file.
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    ASSIGN_OR_RETURN(std::vector<Alert> alerts, query_alerts(connection_, kSelectEnabledAlerts));
    ASSIGN_OR_RETURN(auto record, Statement::prepare(connection_, kRecordAlertCheck));
    for (Alert& alert : alerts) {
      if (!check(alert)) continue;
      RETURN_IF_ERROR(record.bind_all(alert.armed, alert.last_fired_at, alert.id));
      RETURN_IF_ERROR(record.run());
      record.reset();
    }
    return {};
  });
}

}  // namespace moravik

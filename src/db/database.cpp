#include "db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "db/schema.h"

namespace moravik {

namespace {

// secure_delete: a deleted row's bytes are overwritten, not left in free pages, whatever
// the build's default; a wipe must not leave the names and the key behind.
constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA secure_delete=ON;";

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
// Alerts first: a wipe that stops part-way never leaves alerts without their stocks.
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

AppError sqlite_error(sqlite3* db) {
  return AppError::database(sqlite3_errmsg(db));
}

// A prepared statement that finalizes itself. Every step that can fail gives a Result
// carrying SQLite's message, so an operation reads as its statement and its mapping.
// Column readers are strict: a value of the wrong storage class fails the whole
// operation instead of being coerced.
class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return fail(sqlite_error(db));
    return Statement(db, stmt);
  }

  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds the values to ?1, ?2, ... in order.
  template <typename... Values>
  Result<void> bind_all(const Values&... values) {
    int index = 0;
    const bool bound = (bind(++index, values) && ...);
    if (!bound) return fail(sqlite_error(db_));
    return {};
  }

  // As bind_all, without copying the texts: they must stay as they are until the
  // statement has run and been reset. For long runs of inserts from records.
  template <typename... Values>
  Result<void> bind_all_unowned(const Values&... values) {
    unowned_ = true;
    auto bound = bind_all(values...);
    unowned_ = false;
    return bound;
  }

  // Runs a statement that answers no rows.
  Result<void> run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) return fail(sqlite_error(db_));
    return {};
  }

  // Steps onto the first row; no row at all is an error too.
  Result<void> first_row() {
    if (sqlite3_step(stmt_) != SQLITE_ROW) return fail(sqlite_error(db_));
    return {};
  }

  // Calls `read` (giving Result<void>) on every row, stopping at the first failure.
  template <typename Read>
  Result<void> for_each_row(Read&& read) {
    for (;;) {
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_DONE) return {};
      if (rc != SQLITE_ROW) return fail(sqlite_error(db_));
      if (auto row = read(); !row) return row;
    }
  }

  // Ready to run again with new values bound.
  void reset() { sqlite3_reset(stmt_); }

  sqlite3_stmt* raw() const { return stmt_; }

  // Valid until the next step.
  Result<std::string_view> text_view(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column, "TEXT"));
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    if (data == nullptr) return fail(sqlite_error(db_));
    if (!is_valid_utf8({reinterpret_cast<const char*>(data), size})) {
      return fail(AppError::database(column_label(column) + " 不是有效的 UTF-8 文本"));
    }
    return std::string_view(reinterpret_cast<const char*>(data), size);
  }

  // Into `out`, reusing the buffer it already has.
  Result<void> text_into(int column, std::string& out) const {
    auto view = text_view(column);
    if (!view) return fail(view.error());
    out.assign(*view);
    return {};
  }

  Result<std::string> text(int column) const {
    auto view = text_view(column);
    if (!view) return fail(view.error());
    return std::string(*view);
  }

  Result<double> real(int column) const {
    int type = sqlite3_column_type(stmt_, column);
    if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, column);
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, column));
    return fail(type_error(column, "REAL"));
  }

  Result<std::int64_t> int64(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(type_error(column, "INTEGER"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
  }

  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

  Result<std::int32_t> int32(int column) const {
    auto value = int64(column);
    if (!value) return fail(value.error());
    if (*value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
      return fail(
          AppError::database(column_label(column) + " 超出 32 位整数范围: " + std::to_string(*value)));
    }
    return static_cast<std::int32_t>(*value);
  }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  bool bind(int index, std::string_view text) {
    // A null pointer would bind NULL; an empty text must stay an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    return sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()),
                             unowned_ ? SQLITE_STATIC : SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  bool bind(int index, double value) { return sqlite3_bind_double(stmt_, index, value) == SQLITE_OK; }
  bool bind(int index, std::int32_t value) { return sqlite3_bind_int(stmt_, index, value) == SQLITE_OK; }
  bool bind(int index, bool value) { return sqlite3_bind_int(stmt_, index, value ? 1 : 0) == SQLITE_OK; }
  bool bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : sqlite3_bind_null(stmt_, index) == SQLITE_OK;
  }

  std::string column_label(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return "列 " + std::to_string(column) + " (" + (name != nullptr ? name : "?") + ")";
  }

  AppError type_error(int column, const char* wanted) const {
    static constexpr std::array<const char*, 6> kTypeNames = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
    int type = sqlite3_column_type(stmt_, column);
    const char* found = type >= 1 && type <= 5 ? kTypeNames[static_cast<std::size_t>(type)] : "?";
    return AppError::database(column_label(column) + " 的类型为 " + found + "，应为 " + wanted);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool unowned_ = false;  // bind texts without a copy (bind_all_unowned)
};

// Reads one number from a single-row statement.
Result<std::int64_t> query_count(sqlite3* db, const char* sql) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  if (auto row = stmt->first_row(); !row) return fail(row.error());
  return stmt->int64(0);
}

// Reads the current row into `stock`, reusing the buffers its texts already have. In
// column order, so that the first bad column is the one reported.
Result<void> read_stock(const Statement& stmt, Stock& stock) {
  using Text = std::pair<int, std::string*>;
  for (auto [column, text] :
       {Text{0, &stock.id}, Text{1, &stock.code}, Text{2, &stock.name}, Text{3, &stock.group_name}}) {
    if (auto read = stmt.text_into(column, *text); !read) return read;
  }
  auto cost = stmt.real(4);
  if (!cost) return fail(cost.error());
  stock.cost_price = *cost;
  auto quantity = stmt.int32(5);
  if (!quantity) return fail(quantity.error());
  stock.quantity = *quantity;
  for (auto [column, text] :
       {Text{6, &stock.notes}, Text{7, &stock.created_at}, Text{8, &stock.updated_at}}) {
    if (auto read = stmt.text_into(column, *text); !read) return read;
  }
  return {};
}

// The current row, in the column order of the alert queries.
Result<Alert> read_alert(const Statement& stmt) {
  Alert alert;
  using Text = std::pair<int, std::string*>;
  for (auto [column, text] : {Text{0, &alert.id}, Text{1, &alert.code}, Text{2, &alert.kind}}) {
    if (auto read = stmt.text_into(column, *text); !read) return fail(read.error());
  }
  auto threshold = stmt.real(3);
  if (!threshold) return fail(threshold.error());
  alert.threshold = *threshold;
  auto enabled = stmt.int64(4);
  if (!enabled) return fail(enabled.error());
  alert.enabled = *enabled != 0;
  auto armed = stmt.int64(5);
  if (!armed) return fail(armed.error());
  alert.armed = *armed != 0;
  if (auto read = stmt.text_into(6, alert.created_at); !read) return fail(read.error());
  if (!stmt.is_null(7)) {
    auto fired = stmt.text(7);
    if (!fired) return fail(fired.error());
    alert.last_fired_at = std::move(*fired);
  }
  return alert;
}

Result<std::vector<Alert>> query_alerts(sqlite3* db, const char* sql) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  std::vector<Alert> alerts;
  auto read = stmt->for_each_row([&]() -> Result<void> {
    auto alert = read_alert(*stmt);
    if (!alert) return fail(alert.error());
    alerts.push_back(std::move(*alert));
    return {};
  });
  if (!read) return fail(read.error());
  return alerts;
}

// Alerts whose code no entry has any more: left by a build that did not know alerts.
// Only read unless there is one, so that a database in a read-only folder still opens.
void prune_orphan_alerts(sqlite3* db) {
  auto orphans = query_count(db, kHasOrphanAlerts);
  if (orphans && *orphans > 0) static_cast<void>(exec_batch(db, kPruneAlerts));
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

// The database and the files SQLite keeps beside it are the user's alone. SQLite gives
// a new log or shared-memory file the mode of the database file, so the database is
// made private before it is opened, and all three again after (a new file follows the
// process umask, and an older build may have left wider modes).
void keep_private(const std::string& database_path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = database_path + suffix;
    struct stat info {};
    // Changed without following a link: a link put in the file's place in between is
    // left alone. (Not through a descriptor of our own: closing one would drop the
    // locks SQLite holds on the same files.)
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
      if (::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) {
        // Not ours to change (another owner): SQLite reports what it cannot open.
      }
    }
  }
}

}  // namespace

Result<std::unique_ptr<Database>> open_database(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(AppError::database("路径含有空字符，无法交给 SQLite"));
  }
  // The folder may be reached through symbolic links (a moved home, say); the database
  // file itself may not be one: SQLite would put the file, its log and its shared memory
  // wherever the link points. So the folder is resolved here and the file opened without
  // following links.
  std::string resolved = path;
  {
    std::error_code error;
    const std::filesystem::path file(path);
    const std::filesystem::path folder = std::filesystem::canonical(file.parent_path(), error);
    if (!error && file.has_filename()) resolved = (folder / file.filename()).string();
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_NOFOLLOW;
  keep_private(resolved);
  if (const int rc = sqlite3_open_v2(resolved.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
    AppError error = db == nullptr ? AppError::database("out of memory")
                     : sqlite3_extended_errcode(db) == SQLITE_CANTOPEN_SYMLINK
                         ? AppError::database("数据库文件是符号链接，拒绝打开: " + path)
                         : sqlite_error(db);
    sqlite3_close(db);
    return fail(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  if (auto pragmas = exec_batch(db, kPragmas); !pragmas) {
    sqlite3_close(db);
    return fail(pragmas.error());
  }
  std::unique_ptr<Database> database(new Database(db));
  {
    std::lock_guard lock(database->mutex_);
    if (auto migrated = migrate(db, schema_migrations()); !migrated) return fail(migrated.error());
    prune_orphan_alerts(db);
  }
  keep_private(resolved);
  return database;
}

Database::~Database() {
  sqlite3_close(connection_);
}

Result<MasterKeyRow> Database::get_master_key() {
  std::lock_guard lock(mutex_);
  auto stmt = Statement::prepare(connection_, kSelectMasterKey);
  if (!stmt || !stmt->first_row()) return fail(AppError::master_password_not_set());
  auto salt = stmt->text(0);
  auto verifier = stmt->text(1);
  auto sealed = stmt->text(2);
  if (!salt || !verifier || !sealed) return fail(AppError::master_password_not_set());
  return MasterKeyRow{std::move(*salt), std::move(*verifier), std::move(*sealed)};
}

Result<bool> Database::has_master_key() {
  std::lock_guard lock(mutex_);
  auto count = query_count(connection_, kCountMasterKey);
  if (!count) return fail(count.error());
  return *count > 0;
}

Result<void> Database::save_master_key(std::string_view salt, std::string_view verifier,
                                       std::string_view encrypted_data_key) {
  std::lock_guard lock(mutex_);
  auto stmt = Statement::prepare(connection_, kSaveMasterKey);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(salt, verifier, encrypted_data_key); !bound) return bound;
  return stmt->run();
}

Result<void> Database::wipe_all() {
  std::lock_guard lock(mutex_);
  if (auto wiped = exec_batch(connection_, kWipe); !wiped) return wiped;
  // The log still holds the pages as they were before the wipe until a checkpoint copies
  // them back; TRUNCATE then empties the log file too. A checkpoint that cannot finish
  // now leaves the data wiped all the same, and the next clean close finishes it.
  sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return {};
}

Result<std::vector<Stock>> Database::get_stocks() {
  std::lock_guard lock(mutex_);
  auto stmt = Statement::prepare(connection_, kSelectStocks);
  if (!stmt) return fail(stmt.error());
  // Sized once up front: growing a list of 100,000 entries by doubling moves every
  // entry several times into freshly faulted memory.
  auto count = query_count(connection_, kCountStocks);
  if (!count) return fail(count.error());
  std::vector<Stock> stocks;
  stocks.reserve(static_cast<std::size_t>(*count));
  auto read = stmt->for_each_row([&] { return read_stock(*stmt, stocks.emplace_back()); });
  if (!read) return fail(read.error());
  return stocks;
}

Result<void> Database::for_each_stock(const std::function<void(const Stock&)>& visit) {
  std::lock_guard lock(mutex_);
  auto stmt = Statement::prepare(connection_, kSelectStocks);
  if (!stmt) return fail(stmt.error());
  // One record for every row: after the first few rows its texts stop allocating.
  Stock stock;
  return stmt->for_each_row([&]() -> Result<void> {
    if (auto read = read_stock(*stmt, stock); !read) return read;
    visit(stock);
    return {};
  });
}

Result<std::int64_t> Database::count_stocks() {
  std::lock_guard lock(mutex_);
  return query_count(connection_, kCountStocks);
}

Result<Stock> Database::create_stock(const CreateStockRequest& req) {
  auto id = new_uuid_v4();
  if (!id) return fail(id.error());
  std::string now = rfc3339_utc_now();
  ResolvedFields fields = resolve(req);

  std::lock_guard lock(mutex_);
  auto stmt = Statement::prepare(connection_, kInsertStock);
  if (!stmt) return fail(stmt.error());
  auto bound = stmt->bind_all(*id, req.code, req.name, fields.group_name, fields.cost_price, fields.quantity,
                              fields.notes, now, now);
  if (!bound) return fail(bound.error());
  if (auto done = stmt->run(); !done) return fail(done.error());
  return Stock{std::move(*id),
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
    auto stmt = Statement::prepare(connection_, kUpdateStock);
    if (!stmt) return fail(stmt.error());
    auto bound = stmt->bind_all(req.code, req.name, fields.group_name, fields.cost_price, fields.quantity,
                                fields.notes, now, req.id);
    if (!bound) return bound;
    if (auto done = stmt->run(); !done) return done;
    if (sqlite3_changes(connection_) == 0) return fail(AppError::not_found(req.id));
    return exec_batch(connection_, kPruneAlerts);
  });
}

Result<void> Database::delete_stock(std::string_view id) {
  std::lock_guard lock(mutex_);
  return in_transaction(connection_, "BEGIN", [&]() -> Result<void> {
    auto stmt = Statement::prepare(connection_, kDeleteStock);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(id); !bound) return bound;
    if (auto done = stmt->run(); !done) return done;
    return exec_batch(connection_, kPruneAlerts);
  });
}

Result<void> Database::rename_group(std::string_view from, std::string_view to) {
  std::string now = rfc3339_utc_now();
  std::lock_guard lock(mutex_);
  auto stmt = Statement::prepare(connection_, kRenameGroup);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(to, now, from); !bound) return bound;
  return stmt->run();
}

Result<DashboardStats> Database::get_dashboard() {
  std::lock_guard lock(mutex_);
  DashboardStats stats;
  auto total_stocks = query_count(connection_, kCountStocks);
  if (!total_stocks) return fail(total_stocks.error());
  stats.total_stocks = *total_stocks;
  auto total_groups = query_count(connection_, kCountGroups);
  if (!total_groups) return fail(total_groups.error());
  stats.total_groups = *total_groups;

  auto total = Statement::prepare(connection_, kTotalCost);
  if (!total) return fail(total.error());
  if (auto row = total->first_row(); !row) return fail(row.error());
  auto total_cost = total->real(0);
  if (!total_cost) return fail(total_cost.error());
  stats.total_cost = *total_cost;

  auto groups = Statement::prepare(connection_, kGroupStats);
  if (!groups) return fail(groups.error());
  auto read = groups->for_each_row([&]() -> Result<void> {
    auto name = groups->text(0);
    if (!name) return fail(name.error());
    auto count = groups->int64(1);
    if (!count) return fail(count.error());
    auto cost = groups->real(2);
    if (!cost) return fail(cost.error());
    stats.group_stats.push_back(GroupStat{std::move(*name), *count, *cost});
    return {};
  });
  if (!read) return fail(read.error());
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
  auto stmt = Statement::prepare(connection_, kSaveSettings);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(settings.auto_lock_minutes, settings.refresh_interval); !bound) {
    return bound;
  }
  return stmt->run();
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
  auto stmt = Statement::prepare(db, by_id ? kSelectStockIds : kSelectStockCodesAndGroups);
  if (!stmt) return fail(stmt.error());
  return stmt->for_each_row([&]() -> Result<void> {
    auto first = stmt->text_view(0);
    if (!first) return fail(first.error());
    std::string_view group;
    if (!by_id) {
      auto second = stmt->text_view(1);
      if (!second) return fail(second.error());
      group = *second;
    }
    keys.insert(match_key(match, *first, group));
    return {};
  });
}

Result<ImportCounts> import_rows(sqlite3* db, const std::vector<Stock>& stocks, ImportMode mode,
                                 Database::ImportMatch match, bool dry_run) {
  ImportCounts counts;
  std::unordered_set<std::string> stored;
  if (mode == ImportMode::Merge) {
    if (auto read = stored_keys(db, match, stored); !read) return fail(read.error());
  } else if (!dry_run) {
    if (auto deleted = exec_batch(db, kDeleteAllStocks); !deleted) return fail(deleted.error());
  }
  auto insert = Statement::prepare(db, kInsertStock);
  if (!insert) return fail(insert.error());
  for (const Stock& stock : stocks) {
    if (!stored.empty() &&
        stored.contains(
            match_key(match, match == Database::ImportMatch::Id ? stock.id : stock.code, stock.group_name))) {
      ++counts.skipped;
      continue;
    }
    ++counts.imported;
    if (dry_run) continue;
    if (auto bound =
            insert->bind_all_unowned(stock.id, stock.code, stock.name, stock.group_name, stock.cost_price,
                                     stock.quantity, stock.notes, stock.created_at, stock.updated_at);
        !bound) {
      return fail(bound.error());
    }
    if (auto done = insert->run(); !done) return fail(done.error());
    insert->reset();
  }
  // A code the new entries no longer have takes its alerts with it, in the same
  // transaction; those of the codes still there stay.
  if (mode == ImportMode::Replace && !dry_run) {
    if (auto pruned = exec_batch(db, kPruneAlerts); !pruned) return fail(pruned.error());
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
  auto stmt = Statement::prepare(connection_, kSelectAlert);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(id); !bound) return fail(bound.error());
  const int rc = sqlite3_step(stmt->raw());
  if (rc == SQLITE_DONE) return fail(AppError::not_found(std::string(id)));
  if (rc != SQLITE_ROW) return fail(sqlite_error(connection_));
  return read_alert(*stmt);
}

Result<Alert> Database::create_alert(std::string_view code, std::string_view kind, double threshold) {
  auto id = new_uuid_v4();
  if (!id) return fail(id.error());
  std::string now = rfc3339_utc_now();

  std::lock_guard lock(mutex_);
  // The code is looked for and the alert stored in one transaction, so that no delete
  // can come between them and leave an alert without its entry.
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<Alert> {
    auto has_code = Statement::prepare(connection_, kHasStockCode);
    if (!has_code) return fail(has_code.error());
    if (auto bound = has_code->bind_all(code); !bound) return fail(bound.error());
    if (auto row = has_code->first_row(); !row) return fail(row.error());
    auto found = has_code->int64(0);
    if (!found) return fail(found.error());
    if (*found == 0) return fail(AppError::alert_refused("自选股中没有代码 " + std::string(code)));

    auto stmt = Statement::prepare(connection_, kInsertAlert);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(*id, code, kind, threshold, now); !bound) return fail(bound.error());
    if (auto done = stmt->run(); !done) return fail(done.error());
    return Alert{std::move(*id), std::string(code), std::string(kind), threshold, true, true, now,
                 std::nullopt};
  });
}

Result<void> Database::update_alert(std::string_view id, double threshold, bool enabled) {
  std::lock_guard lock(mutex_);
  auto stmt = Statement::prepare(connection_, kUpdateAlert);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(threshold, enabled, id); !bound) return bound;
  if (auto done = stmt->run(); !done) return done;
  if (sqlite3_changes(connection_) == 0) return fail(AppError::not_found(std::string(id)));
  return {};
}

Result<void> Database::delete_alert(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto stmt = Statement::prepare(connection_, kDeleteAlert);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(id); !bound) return bound;
  return stmt->run();
}

Result<void> Database::check_enabled_alerts(const std::function<bool(Alert&)>& check) {
  std::lock_guard lock(mutex_);
  // Most checks find no alert switched on: they only read, and never wait for the lock
  // that writing takes (nor fail in a read-only folder).
  auto any = query_count(connection_, kHasEnabledAlerts);
  if (!any) return fail(any.error());
  if (*any == 0) return {};
  // IMMEDIATE: the states read are the ones written back, whatever else opens the file.
  return in_transaction(connection_, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    auto alerts = query_alerts(connection_, kSelectEnabledAlerts);
    if (!alerts) return fail(alerts.error());
    auto record = Statement::prepare(connection_, kRecordAlertCheck);
    if (!record) return fail(record.error());
    for (Alert& alert : *alerts) {
      if (!check(alert)) continue;
      if (auto bound = record->bind_all(alert.armed, alert.last_fired_at, alert.id); !bound) return bound;
      if (auto done = record->run(); !done) return done;
      record->reset();
    }
    return {};
  });
}

}  // namespace moravik

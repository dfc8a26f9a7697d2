#include "db/database.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include "crypto/crypto.h"
#include "models/json_write.h"
#include "utf8.h"

namespace moravik {

namespace {

constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

constexpr const char* kSchema =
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
constexpr const char* kWipe = "DELETE FROM stocks; DELETE FROM master_key; DELETE FROM settings;";

// A typical entry of the list as JSON (ids, timestamps, a Chinese name and group, short
// notes): enough that a list is written without growing its buffer in most cases.
constexpr std::size_t kJsonBytesPerStock = 300;

const char* default_group() {
  return "自选";
}

AppError sqlite_error(sqlite3* db) {
  return AppError::database(sqlite3_errmsg(db));
}

// Runs a batch of statements; the error is SQLite's message for the one that failed.
Result<void> exec_batch(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return fail(AppError::database(std::move(text)));
  }
  return {};
}

// A prepared statement that finalizes itself. Column readers are strict: a value of the
// wrong storage class fails the whole operation instead of being coerced.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  AppError error() const { return sqlite_error(db_); }

  bool bind(int index, std::string_view text) {
    // A null pointer would bind NULL; an empty text must stay an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    return sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  bool bind(int index, double value) { return sqlite3_bind_double(stmt_, index, value) == SQLITE_OK; }
  bool bind(int index, std::int32_t value) { return sqlite3_bind_int(stmt_, index, value) == SQLITE_OK; }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(stmt_); }

  // Valid until the next step.
  Result<std::string_view> text_view(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column, "TEXT"));
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    if (data == nullptr) return fail(sqlite_error(db_));
    if (!is_valid_utf8({reinterpret_cast<const char*>(data), size}))
      return fail(AppError::database(column_label(column) + " 不是有效的 UTF-8 文本"));
    return std::string_view(reinterpret_cast<const char*>(data), size);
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
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement whose bound parameters are set; fails unless it completes.
Result<void> run_to_done(Statement& stmt) {
  if (stmt.step() != SQLITE_DONE) return fail(stmt.error());
  return {};
}

// Reads one count from a single-row statement.
Result<std::int64_t> query_count(sqlite3* db, const char* sql) {
  Statement stmt(db, sql);
  if (!stmt.ok()) return fail(stmt.error());
  if (stmt.step() != SQLITE_ROW) return fail(stmt.error());
  return stmt.int64(0);
}

// Reads the current row into `stock`, reusing the buffers its texts already have.
Result<void> read_stock(const Statement& stmt, Stock& stock) {
  auto text_into = [&stmt](int column, std::string& out) -> Result<void> {
    auto view = stmt.text_view(column);
    if (!view) return fail(view.error());
    out.assign(*view);
    return {};
  };
  if (auto id = text_into(0, stock.id); !id) return id;
  if (auto code = text_into(1, stock.code); !code) return code;
  if (auto name = text_into(2, stock.name); !name) return name;
  if (auto group = text_into(3, stock.group_name); !group) return group;
  auto cost = stmt.real(4);
  if (!cost) return fail(cost.error());
  stock.cost_price = *cost;
  auto quantity = stmt.int32(5);
  if (!quantity) return fail(quantity.error());
  stock.quantity = *quantity;
  if (auto notes = text_into(6, stock.notes); !notes) return notes;
  if (auto created = text_into(7, stock.created_at); !created) return created;
  return text_into(8, stock.updated_at);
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
  return {req.group_name ? std::string_view(*req.group_name) : std::string_view(default_group()),
          req.cost_price.value_or(0.0), req.quantity.value_or(0),
          req.notes ? std::string_view(*req.notes) : std::string_view()};
}

}  // namespace

Result<std::unique_ptr<Database>> open_database(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return fail(AppError::database("路径含有空字符，无法交给 SQLite"));
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    AppError error = db != nullptr ? sqlite_error(db) : AppError::database("out of memory");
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
    if (auto schema = exec_batch(db, kSchema); !schema) return fail(schema.error());
  }
  return database;
}

Database::~Database() {
  sqlite3_close(connection_);
}

Result<MasterKeyRow> Database::get_master_key() {
  std::lock_guard lock(mutex_);
  Statement stmt(connection_, kSelectMasterKey);
  if (!stmt.ok() || stmt.step() != SQLITE_ROW) return fail(AppError::master_password_not_set());
  auto salt = stmt.text(0);
  auto verifier = stmt.text(1);
  auto sealed = stmt.text(2);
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
  Statement stmt(connection_, kSaveMasterKey);
  if (!stmt.ok()) return fail(stmt.error());
  if (!stmt.bind(1, salt) || !stmt.bind(2, verifier) || !stmt.bind(3, encrypted_data_key))
    return fail(stmt.error());
  return run_to_done(stmt);
}

Result<void> Database::wipe_all() {
  std::lock_guard lock(mutex_);
  return exec_batch(connection_, kWipe);
}

Result<std::vector<Stock>> Database::get_stocks() {
  std::lock_guard lock(mutex_);
  Statement stmt(connection_, kSelectStocks);
  if (!stmt.ok()) return fail(stmt.error());
  // Sized once up front: growing a list of 100,000 entries by doubling moves every
  // entry several times into freshly faulted memory.
  auto count = query_count(connection_, kCountStocks);
  if (!count) return fail(count.error());
  std::vector<Stock> stocks;
  stocks.reserve(static_cast<std::size_t>(*count));
  for (;;) {
    int rc = stmt.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(stmt.error());
    if (auto read = read_stock(stmt, stocks.emplace_back()); !read) return fail(read.error());
  }
  return stocks;
}

Result<std::string> Database::get_stocks_json() {
  std::lock_guard lock(mutex_);
  Statement stmt(connection_, kSelectStocks);
  if (!stmt.ok()) return fail(stmt.error());
  auto count = query_count(connection_, kCountStocks);
  if (!count) return fail(count.error());
  std::string out;
  out.reserve(2 + static_cast<std::size_t>(*count) * kJsonBytesPerStock);
  out.push_back('[');
  // One record for every row: after the first few rows its texts stop allocating.
  Stock stock;
  for (bool first = true;; first = false) {
    int rc = stmt.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(stmt.error());
    if (auto read = read_stock(stmt, stock); !read) return fail(read.error());
    if (!first) out.push_back(',');
    append_json(out, stock);
  }
  out.push_back(']');
  return out;
}

Result<Stock> Database::create_stock(const CreateStockRequest& req) {
  auto id = new_uuid_v4();
  if (!id) return fail(id.error());
  std::string now = rfc3339_utc_now();
  ResolvedFields fields = resolve(req);

  std::lock_guard lock(mutex_);
  Statement stmt(connection_, kInsertStock);
  if (!stmt.ok()) return fail(stmt.error());
  if (!stmt.bind(1, *id) || !stmt.bind(2, req.code) || !stmt.bind(3, req.name) ||
      !stmt.bind(4, fields.group_name) || !stmt.bind(5, fields.cost_price) ||
      !stmt.bind(6, fields.quantity) || !stmt.bind(7, fields.notes) || !stmt.bind(8, now) ||
      !stmt.bind(9, now)) {
    return fail(stmt.error());
  }
  if (auto done = run_to_done(stmt); !done) return fail(done.error());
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
  Statement stmt(connection_, kUpdateStock);
  if (!stmt.ok()) return fail(stmt.error());
  if (!stmt.bind(1, req.code) || !stmt.bind(2, req.name) || !stmt.bind(3, fields.group_name) ||
      !stmt.bind(4, fields.cost_price) || !stmt.bind(5, fields.quantity) || !stmt.bind(6, fields.notes) ||
      !stmt.bind(7, now) || !stmt.bind(8, req.id)) {
    return fail(stmt.error());
  }
  if (auto done = run_to_done(stmt); !done) return fail(done.error());
  if (sqlite3_changes(connection_) == 0) return fail(AppError::not_found(req.id));
  return {};
}

Result<void> Database::delete_stock(std::string_view id) {
  std::lock_guard lock(mutex_);
  Statement stmt(connection_, kDeleteStock);
  if (!stmt.ok()) return fail(stmt.error());
  if (!stmt.bind(1, id)) return fail(stmt.error());
  return run_to_done(stmt);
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
  {
    Statement stmt(connection_, kTotalCost);
    if (!stmt.ok()) return fail(stmt.error());
    if (stmt.step() != SQLITE_ROW) return fail(stmt.error());
    auto total = stmt.real(0);
    if (!total) return fail(total.error());
    stats.total_cost = *total;
  }
  Statement stmt(connection_, kGroupStats);
  if (!stmt.ok()) return fail(stmt.error());
  for (;;) {
    int rc = stmt.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(stmt.error());
    auto name = stmt.text(0);
    if (!name) return fail(name.error());
    auto count = stmt.int64(1);
    if (!count) return fail(count.error());
    auto cost = stmt.real(2);
    if (!cost) return fail(cost.error());
    stats.group_stats.push_back(GroupStat{std::move(*name), *count, *cost});
  }
  return stats;
}

AppSettings Database::get_settings() {
  std::lock_guard lock(mutex_);
  Statement stmt(connection_, kSelectSettings);
  if (!stmt.ok() || stmt.step() != SQLITE_ROW) return AppSettings{};
  auto auto_lock = stmt.int32(0);
  auto refresh = stmt.int32(1);
  if (!auto_lock || !refresh) return AppSettings{};
  return AppSettings{*auto_lock, *refresh};
}

Result<void> Database::save_settings(const AppSettings& settings) {
  std::lock_guard lock(mutex_);
  Statement stmt(connection_, kSaveSettings);
  if (!stmt.ok()) return fail(stmt.error());
  if (!stmt.bind(1, settings.auto_lock_minutes) || !stmt.bind(2, settings.refresh_interval))
    return fail(stmt.error());
  return run_to_done(stmt);
}

Result<std::string> Database::export_data() {
  // get_stocks takes and releases the lock; the document is built without it.
  auto stocks = get_stocks();
  if (!stocks) return fail(stocks.error());
  return export_document(*stocks);
}

std::string format_rfc3339_utc(long long seconds, long nanoseconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (nanoseconds != 0) {
    if (nanoseconds % 1000000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03ld", nanoseconds / 1000000);
    } else if (nanoseconds % 1000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06ld", nanoseconds / 1000);
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09ld", nanoseconds);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string rfc3339_utc_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return format_rfc3339_utc(static_cast<long long>(now.tv_sec), now.tv_nsec);
}

Result<std::string> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto random = random_bytes(bytes); !random) return fail(random.error());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace moravik

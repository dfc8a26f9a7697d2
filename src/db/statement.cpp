/*
 * Wraps SQLite's C calls so that each failure comes back as an AppError and each value is checked
 * before use. A statement is prepared, has its values bound, is stepped, and is then read column
 * by column; a reader needs a current row, so a successful step comes first. Errors are read from
 * the connection the statement shares with others, straight after the call that failed. The cache
 * hands out kept statements on the same path, preparing each on its first use.
 */
#include "db/statement.h"

#include <sqlite3.h>

#include <array>
#include <limits>

#include "base/utf8.h"

namespace moravik {

// Call it before anything else uses `db`: the next SQLite call may replace both the code and the
// message.
AppError sqlite_error(sqlite3* db) {
  return sqlite_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

AppError sqlite_error(int code, std::string message) {
  // The low byte is the primary code; the extended ones (SQLITE_CORRUPT_INDEX, ...) add
  // their detail above it.
  const int primary = code & 0xff;
  // SQLITE_CORRUPT_INDEX is 779, or 11 + 3 * 256; masked with 0xff it gives 11, SQLITE_CORRUPT, so
  // the extended form is caught here too.
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    return AppError::database_corrupt(std::move(message));
  }
  return AppError::database(std::move(message));
}

Result<Statement> Statement::prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in `sql` is compiled, since the tail pointer is not asked for. On
  // failure SQLite leaves `stmt` null, so there is nothing to finalize.
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return fail(sqlite_error(db));
  return Statement(db, stmt);
}

Result<Statement> Statement::prepare_persistent(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error(db));
  }
  return Statement(db, stmt);
}

Result<StatementCache::Use> StatementCache::get(const char* sql) {
  // A handful of statements: a scan is quicker than a hash.
  for (auto& [key, stmt] : statements_) {
    // Compares pointers, not characters: equal text at another address gets an entry of its own.
    if (key == sql) return Use(stmt);
  }
  ASSIGN_OR_RETURN(Statement stmt, Statement::prepare_persistent(db_, sql));
  return Use(statements_.emplace_back(sql, std::move(stmt)).second);
}

Statement::~Statement() {
  // Finalizing null does nothing, which lets a moved-from Statement be destroyed.
  sqlite3_finalize(stmt_);
}

Result<void> Statement::run() {
  if (sqlite3_step(stmt_) != SQLITE_DONE) return fail(sqlite_error(db_));
  return {};
}

Result<bool> Statement::next_row() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // Stop stepping here: another step without a reset would run the statement again from its start.
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_));
}

Result<void> Statement::first_row() {
  if (sqlite3_step(stmt_) != SQLITE_ROW) return fail(sqlite_error(db_));
  return {};
}

void Statement::reset() {
  // Bindings survive a reset, so a parameter not bound again keeps its last value. The code
  // returned here only repeats the failure of the last step.
  sqlite3_reset(stmt_);
}

Result<std::string_view> Statement::text_view(int column) const {
  // The type is asked first because sqlite3_column_text may convert the value, after which its
  // type is no longer defined.
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column, "TEXT"));
  const unsigned char* data = sqlite3_column_text(stmt_, column);
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  if (data == nullptr) return fail(sqlite_error(db_));
  // SQLite stores text without checking its encoding, so bad bytes can come back from a TEXT
  // column.
  if (!is_valid_utf8({reinterpret_cast<const char*>(data), size})) {
    return fail(AppError::database(column_label(column) + " 不是有效的 UTF-8 文本"));
  }
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

Result<void> Statement::text_into(int column, std::string& out) const {
  ASSIGN_OR_RETURN(const std::string_view view, text_view(column));
  out.assign(view);
  return {};
}

Result<std::string> Statement::text(int column) const {
  ASSIGN_OR_RETURN(const std::string_view view, text_view(column));
  return std::string(view);
}

Result<double> Statement::real(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, column);
  // Whole numbers above 2^53 may be rounded to the nearest double.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, column));
  return fail(type_error(column, "REAL"));
}

Result<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(type_error(column, "INTEGER"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::int32_t> Statement::int32(int column) const {
  ASSIGN_OR_RETURN(const std::int64_t value, int64(column));
  // 2147483647 passes; 2147483648 fails instead of wrapping to a negative number.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return fail(AppError::database(column_label(column) + " 超出 32 位整数范围: " + std::to_string(value)));
  }
  return static_cast<std::int32_t>(value);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Result<std::span<const std::uint8_t>> Statement::blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return fail(type_error(column, "BLOB"));
  const void* data = sqlite3_column_blob(stmt_, column);
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  // SQLite gives a null pointer for a zero-length blob, so null is an error only when bytes were
  // promised; an empty blob becomes an empty span.
  if (data == nullptr && size > 0) return fail(sqlite_error(db_));
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size);
}

bool Statement::bind(int index, std::span<const std::uint8_t> bytes) {
  // As for a text: an empty blob must stay an empty blob, not become NULL.
  static const std::uint8_t kEmpty = 0;
  // `kEmpty` is static, so its address stays valid even under SQLITE_STATIC; with length 0 its
  // byte is never read.
  return sqlite3_bind_blob(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(),
                           static_cast<int>(bytes.size()),
                           unowned_ ? SQLITE_STATIC : SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::bind(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text must stay an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  return sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()),
                           unowned_ ? SQLITE_STATIC : SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::bind(int index, double value) {
  return sqlite3_bind_double(stmt_, index, value) == SQLITE_OK;
}

bool Statement::bind(int index, std::int32_t value) {
  return sqlite3_bind_int(stmt_, index, value) == SQLITE_OK;
}

bool Statement::bind(int index, std::int64_t value) {
  return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Statement::bind(int index, bool value) {
  return sqlite3_bind_int(stmt_, index, value ? 1 : 0) == SQLITE_OK;
}

bool Statement::bind(int index, const std::optional<std::string>& text) {
  // An optional holding "" binds empty text, and only one without a value binds NULL.
  return text ? bind(index, std::string_view(*text)) : sqlite3_bind_null(stmt_, index) == SQLITE_OK;
}

std::string Statement::column_label(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return "列 " + std::to_string(column) + " (" + (name != nullptr ? name : "?") + ")";
}

AppError Statement::type_error(int column, const char* wanted) const {
  // Indexed by SQLite's type codes, SQLITE_INTEGER (1) to SQLITE_NULL (5); slot 0 is filler.
  static constexpr std::array<const char*, 6> kTypeNames = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
  int type = sqlite3_column_type(stmt_, column);
  const char* found = type >= 1 && type <= 5 ? kTypeNames[static_cast<std::size_t>(type)] : "?";
  return AppError::database(column_label(column) + " 的类型为 " + found + "，应为 " + wanted);
}

}  // namespace moravik

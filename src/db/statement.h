// A prepared SQLite statement that finalizes itself, and the one-shot helpers built on
// it. Every step that can fail gives a Result carrying SQLite's message, so an operation
// reads as its statement and its mapping. Column readers are strict: a value of the
// wrong storage class fails the whole operation instead of being coerced.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace moravik {

// SQLite's message for the last failure on `db`, as an AppError: a file that cannot be
// read as a database (SQLite's corruption codes) is DatabaseCorrupt, so that no caller
// mistakes it for a state such as an empty table; every other failure is Database.
AppError sqlite_error(sqlite3* db);
// The same mapping for a result code and message already taken from SQLite.
AppError sqlite_error(int code, std::string message);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, const char* sql);
  // For a statement kept and run many times (StatementCache): SQLite keeps it apart from
  // its short-lived ones.
  static Result<Statement> prepare_persistent(sqlite3* db, const char* sql);

  ~Statement();
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds the values to ?1, ?2, ... in order: texts (copied), doubles, 32- and 64-bit integers,
  // booleans (0 or 1), optional texts (NULL when empty) and byte strings (BLOBs).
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
  Result<void> run();

  // Steps once: true on a row, false once there are no more.
  Result<bool> next_row();

  // Steps onto the first row; no row at all is an error too.
  Result<void> first_row();

  // Calls `read` (giving Result<void>) on every row, stopping at the first failure.
  template <typename Read>
  Result<void> for_each_row(Read&& read) {
    for (;;) {
      ASSIGN_OR_RETURN(const bool row, next_row());
      if (!row) return {};
      RETURN_IF_ERROR(read());
    }
  }

  // Ready to run again with new values bound.
  void reset();

  // Valid until the next step.
  Result<std::string_view> text_view(int column) const;
  // Into `out`, reusing the buffer it already has.
  Result<void> text_into(int column, std::string& out) const;
  Result<std::string> text(int column) const;
  Result<double> real(int column) const;  // an INTEGER is read as its value
  Result<std::int64_t> int64(int column) const;
  Result<std::int32_t> int32(int column) const;  // an INTEGER out of range fails
  bool is_null(int column) const;
  // A BLOB's bytes, valid until the next step.
  Result<std::span<const std::uint8_t>> blob(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  bool bind(int index, std::string_view text);
  bool bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  bool bind(int index, double value);
  bool bind(int index, std::int32_t value);
  bool bind(int index, std::int64_t value);
  bool bind(int index, bool value);
  bool bind(int index, const std::optional<std::string>& text);
  bool bind(int index, std::span<const std::uint8_t> bytes);
  bool bind(int index, const std::vector<std::uint8_t>& bytes) { return bind(index, std::span(bytes)); }
  template <std::size_t N>
  bool bind(int index, const std::array<std::uint8_t, N>& bytes) {
    return bind(index, std::span<const std::uint8_t>(bytes));
  }

  std::string column_label(int column) const;
  AppError type_error(int column, const char* wanted) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool unowned_ = false;  // bind texts without a copy (bind_all_unowned)
};

// The statements a connection runs on every command, each prepared once: compiling an
// insert into a table with several indexes costs about as much as running it. A use
// resets its statement when it ends, so that no kept statement holds a read open
// between commands. Not for statements of a table that a migration may drop or replace:
// SQLite would prepare those again, but only while the statement's text still compiles.
class StatementCache {
 public:
  // One use of a kept statement; resets it when it goes.
  class Use {
   public:
    explicit Use(Statement& stmt) : stmt_(&stmt) {}
    ~Use() {
      if (stmt_ != nullptr) stmt_->reset();
    }
    Use(Use&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Use& operator=(Use&&) = delete;
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Statement& operator*() const { return *stmt_; }
    Statement* operator->() const { return stmt_; }

   private:
    Statement* stmt_;
  };

  explicit StatementCache(sqlite3* db) : db_(db) {}
  // `sql` is a constant of the program: its address is its key.
  Result<Use> get(const char* sql);
  // Finalizes them all, as the connection must before it closes.
  void clear() { statements_.clear(); }

 private:
  sqlite3* db_;
  std::deque<std::pair<const char*, Statement>> statements_;  // never moved: uses point into it
};

// Prepares `sql`, binds the values to ?1, ?2, ... and runs it: for a statement that
// answers no rows and is run once.
template <typename... Values>
Result<void> execute(sqlite3* db, const char* sql, const Values&... values) {
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(db, sql));
  RETURN_IF_ERROR(stmt.bind_all(values...));
  return stmt.run();
}

// Reads one INTEGER from the first row of `sql` run with the values bound.
template <typename... Values>
Result<std::int64_t> query_int64(sqlite3* db, const char* sql, const Values&... values) {
  ASSIGN_OR_RETURN(auto stmt, Statement::prepare(db, sql));
  RETURN_IF_ERROR(stmt.bind_all(values...));
  RETURN_IF_ERROR(stmt.first_row());
  return stmt.int64(0);
}

}  // namespace moravik

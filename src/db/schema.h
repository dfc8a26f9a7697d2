// The database's schema and how it grows. `PRAGMA user_version` records the last
// migration a database has had. A plain migration only adds (tables, columns, indexes)
// and runs when the file is opened. A keyed migration rewrites the rows into a form only
// the data key can write, so it waits for the first unlock (or set-up) and runs then,
// with the migrations after it.
#pragma once

#include <functional>
#include <span>

#include "base/errors.h"

struct sqlite3;

namespace moravik {

struct Migration {
  int version;      // what user_version says once it has run; above the one before it
  const char* sql;  // one or more statements, run in one transaction
  // Keyed: after `sql`, the keyed step given to migrate() moves the rows, then `after`
  // runs (dropping what the rows moved out of); all in the same transaction.
  bool keyed = false;
  const char* after = nullptr;
};

// The row work of a keyed migration, given its version; runs inside its transaction.
using KeyedStep = std::function<Result<void>(sqlite3* db, int version)>;

// This build's migrations, oldest first. The first makes the tables every database has
// had from the start, and is harmless on a database made before versions were kept.
std::span<const Migration> schema_migrations();

// The version of this build's newest migration: the newest this build can read.
int latest_schema_version();

// The version of this build's keyed migration: below it, a database's rows are plain.
int sealed_schema_version();

Result<int> schema_version(sqlite3* db);

// Runs a batch of statements; the error is SQLite's message for the one that failed.
Result<void> exec_batch(sqlite3* db, const char* sql);

// Rolls back the transaction open on `db`, if there is one. A failed COMMIT may leave it
// open; a ROLLBACK outside one only fails.
void roll_back_if_open(sqlite3* db);

// Runs `work` in one transaction opened with `begin`: committed when it succeeds, rolled
// back whole when it or the commit fails. The errors are those of the failed step.
template <typename Work>
auto in_transaction(sqlite3* db, const char* begin, Work&& work) -> decltype(work()) {
  RETURN_IF_ERROR(exec_batch(db, begin));
  auto result = work();
  if (result) {
    if (auto commit = exec_batch(db, "COMMIT"); !commit) result = fail(commit.error());
  }
  if (!result) roll_back_if_open(db);
  return result;
}

// Runs the migrations newer than the database's version, oldest first, each with its new
// version in one transaction of its own. A migration that fails is rolled back whole: the
// database keeps the version and everything of the ones before it, and the error names
// the version that failed. The version never goes down: a database that a newer build has
// taken further is left as it is. Without `keyed`, the migrations stop before the first
// keyed one the database has not had. Answers whether a keyed migration ran.
Result<bool> migrate(sqlite3* db, std::span<const Migration> migrations, const KeyedStep* keyed = nullptr);

}  // namespace moravik

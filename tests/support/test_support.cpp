/*
 * Gives tests a scratch folder and direct SQLite access to a database file. Constructors acquire
 * the folder or connection and destructors release it. SQL errors are recorded as gtest failures
 * and the test runs on, whereas a folder that cannot be created throws.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace moravik::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "moravik-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have made the folder read-only; give the owner its rights back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

SqlConnection::SqlConnection(const std::string& database_path) {
  EXPECT_EQ(sqlite3_open(database_path.c_str(), &db_), SQLITE_OK) << database_path;
}

SqlConnection::~SqlConnection() {
  sqlite3_close(db_);
}

void SqlConnection::exec(const std::string& sql) {
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
}

std::string SqlConnection::text(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  std::string out;
  // After a failed prepare stmt is null, so the step yields no row and out stays empty.
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return out;
}

void exec_sql(const std::string& database_path, const std::string& sql) {
  // The temporary connection closes when this statement ends, before the caller continues.
  SqlConnection(database_path).exec(sql);
}

}  // namespace moravik::testing

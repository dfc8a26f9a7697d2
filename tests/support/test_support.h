// Small helpers shared by the tests: a temporary folder that removes itself.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct sqlite3;

namespace moravik::testing {

// A whole file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A second, independent connection to a database file: what another tool (or another
// process) would see. A failing statement fails the calling test.
class SqlConnection {
 public:
  explicit SqlConnection(const std::string& database_path);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  void exec(const std::string& sql);
  // The first column of the first row as text; empty for no row or NULL.
  std::string text(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// Runs SQL on the database file through a connection of its own, opened for this alone.
void exec_sql(const std::string& database_path, const std::string& sql);

}  // namespace moravik::testing

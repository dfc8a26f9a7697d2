// Small helpers shared by the tests: a temporary folder that removes itself.
#pragma once

#include <filesystem>
#include <string>

namespace moravik::testing {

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

// Runs SQL on the database file through a connection of its own, as another tool or
// process would; a failing statement fails the calling test.
void exec_sql(const std::string& database_path, const std::string& sql);

}  // namespace moravik::testing

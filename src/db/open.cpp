// Opening the database file: where it may be, who may read it, how the connection is
// set up, and bringing its schema up to date.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "db/database.h"
#include "db/schema.h"
#include "db/statement.h"

namespace moravik {

namespace {

// secure_delete: a deleted row's bytes are overwritten, not left in free pages, whatever
// the build's default; a wipe must not leave the names and the key behind.
// temp_store=MEMORY: sorts and the rebuild after sealing never spill rows into a
// temporary file outside the data folder.
constexpr const char* kPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA secure_delete=ON; PRAGMA temp_store=MEMORY;";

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

Result<void> refuse_newer_schema(sqlite3* db) {
  ASSIGN_OR_RETURN(const int version, schema_version(db));
  if (version <= latest_schema_version()) return {};
  return fail(AppError::database("数据库文件来自更新版本的 Moravik（数据库版本 " + std::to_string(version) +
                                 "，本程序只认识到第 " + std::to_string(latest_schema_version()) +
                                 " 版），为免损坏数据拒绝打开，文件未作任何改动；请使用新版本的 Moravik"));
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
  // Before anything is written (the journal mode is stored in the file): a database that a
  // newer build has taken further may hold what this one cannot keep intact.
  if (auto known = refuse_newer_schema(db); !known) {
    sqlite3_close(db);
    return fail(known.error());
  }
  if (auto pragmas = exec_batch(db, kPragmas); !pragmas) {
    sqlite3_close(db);
    return fail(pragmas.error());
  }
  std::unique_ptr<Database> database(new Database(db));
  {
    std::lock_guard lock(database->mutex_);
    RETURN_IF_ERROR(migrate(db, schema_migrations()));
    database->prune_orphan_alerts();
  }
  keep_private(resolved);
  return database;
}

}  // namespace moravik

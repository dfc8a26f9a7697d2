#include "app/setup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/version.h"
#include "crypto/aead.h"

namespace moravik {

std::expected<std::filesystem::path, StartupFailure> default_data_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd* entry = getpwuid(getuid());
      home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
      return std::unexpected(
          StartupFailure{"无法获取应用数据目录", "HOME 未设置，也无法从用户数据库得到主目录"});
    }
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / std::string(kIdentifier);
}

namespace {

// The folder may be one the user chose and shares on purpose, so it is left as it is;
// the database files in it are the user's alone in any case.
void warn_if_open_to_others(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || (info.st_mode & 077) == 0) return;
  std::fprintf(stderr, "警告: 数据目录 %s 对其他用户开放 (权限 %03o)，建议改为 700\n", dir.c_str(),
               static_cast<unsigned>(info.st_mode & 0777));
}

}  // namespace

std::expected<std::unique_ptr<AppState>, StartupFailure> setup_app_state(
    const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::path dir = std::filesystem::absolute(data_dir, ignored);
  if (dir.empty()) dir = data_dir;
  // Only the user may read a watchlist and its key material. A failure here surfaces
  // as the database failing to open.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);
  }
  warn_if_open_to_others(dir);
  // One program per folder: taken before the database is read, so a second start
  // changes nothing at all.
  auto lock = FolderLock::take(dir);
  if (!lock) {
    switch (lock.error().failure) {
      case FolderLock::Failure::Held:
        return std::unexpected(StartupFailure{std::string(kFolderInUse), lock.error().detail});
      case FolderLock::Failure::Symlink:
        return std::unexpected(StartupFailure{"数据库初始化失败", lock.error().detail});
      case FolderLock::Failure::Unavailable:
        // No file can be made here: the database says why it cannot open, or, in a
        // folder that only reads, opens with every write refused, which a second
        // program could not spoil either.
        break;
    }
  }
  // An absolute path never starts with "file:", so SQLite cannot read it as a URI.
  auto database = open_database((dir / "moravik.db").string());
  if (!database) return std::unexpected(StartupFailure{"数据库初始化失败", database.error().diagnostic()});
  Aes256Gcm::prepare();
  auto state = std::make_unique<AppState>(std::move(*database));
  if (lock) state->hold_folder_lock(std::move(*lock));
  return state;
}

std::expected<std::unique_ptr<AppState>, StartupFailure> run_setup_hook(
    const std::optional<std::filesystem::path>& data_dir) {
  if (data_dir) return setup_app_state(*data_dir);
  auto resolved = default_data_dir();
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return setup_app_state(*resolved);
}

}  // namespace moravik

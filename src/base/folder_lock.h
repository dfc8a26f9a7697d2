// An exclusive lock on a data folder, held for as long as the object lives: two programs
// writing one database each believe what they last read, so after one wipes or re-keys
// the vault the other would carry on with a key and rows that no longer exist.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace moravik {

class FolderLock {
 public:
  // The lock file's name inside the folder.
  static constexpr const char* kFileName = "moravik.lock";

  enum class Failure {
    Held,         // another process holds the folder
    Symlink,      // the lock file is a symbolic link
    Unavailable,  // no lock file can be opened here (no such folder, no access): `detail` says why
  };
  struct Refusal {
    Failure failure;
    std::string detail;
  };

  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock without waiting. The lock file stays in place afterwards: removing it
  // would let a third process lock a new file while a second still holds the old one.
  static std::expected<FolderLock, Refusal> take(const std::filesystem::path& folder);

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace moravik

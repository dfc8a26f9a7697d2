#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace moravik {

FolderLock::~FolderLock() {
  // Closing the only descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<FolderLock, FolderLock::Refusal> FolderLock::take(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kFileName;
  // Not through a symlink, which could point the lock (and its creation) elsewhere; not
  // into a program this one starts, which would keep the folder locked after it ends.
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
  // A folder made read-only after the file was made still locks: flock needs no write
  // access.
  if (fd < 0 && (errno == EROFS || errno == EACCES)) fd = ::open(file.c_str(), O_RDONLY | kFlags);
  if (fd < 0) {
    const int cause = errno;
    if (cause == ELOOP) return std::unexpected(Refusal{Failure::Symlink, file.string() + ": 是符号链接"});
    return std::unexpected(Refusal{Failure::Unavailable, file.string() + ": " + std::strerror(cause)});
  }
  FolderLock lock(fd);
  // flock belongs to the open file, not the process: a second AppState in this same
  // process is refused too, and the lock goes with the descriptor, at the latest when
  // the process ends, however it ends.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    if (cause == EINTR) continue;
    if (cause == EWOULDBLOCK) return std::unexpected(Refusal{Failure::Held, folder.string()});
    return std::unexpected(Refusal{Failure::Unavailable, file.string() + ": " + std::strerror(cause)});
  }
  return lock;
}

}  // namespace moravik

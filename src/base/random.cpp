/*
 * Fills a caller's buffer with system randomness piece by piece, stopping at the first failure.
 */
#include "base/random.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace moravik {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  // getentropy serves at most 256 bytes per call.
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), 256);
    if (getentropy(out.data(), chunk) != 0) {
      // Saved before the message is built, since that work may overwrite errno.
      const int error = errno;
      return fail(AppError::crypto("随机数生成失败: " + std::generic_category().message(error)));
    }
    // 600 bytes take calls of 256, 256 and 88.
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace moravik

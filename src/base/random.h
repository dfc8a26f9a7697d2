// The operating system's secure random source, for keys, salts, tokens and ids alike.
#pragma once

#include <cstdint>
#include <span>

#include "base/errors.h"

namespace moravik {

// Fills `out` from getentropy. A failure is a Crypto error saying the random source
// failed; there is no second source.
Result<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace moravik

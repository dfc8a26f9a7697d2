/*
 * Builds a random UUID as 36 characters of lowercase text, or passes the random source's error up.
 */
#include "base/uuid.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/random.h"

namespace moravik {

Result<std::string> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  RETURN_IF_ERROR(random_bytes(bytes));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes split the 32 digits into groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigitsLower[bytes[i] >> 4]);
    out.push_back(kHexDigitsLower[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace moravik

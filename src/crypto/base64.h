// Strict Base64 (RFC 4648 section 4). The standard form writes and demands canonical
// "=" padding; the PHC form (used inside verifier strings) has no padding.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moravik {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode_unpadded(std::span<const std::uint8_t> bytes);

// The error is the codec's description: "Invalid symbol 10, offset 4.",
// "Invalid input length: 5", "Invalid last symbol 66, offset 2.", "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_unpadded(std::string_view text);

}  // namespace moravik

// Placeholder until the vault lands.
#include "crypto/base64.h"

namespace moravik {
std::string base64_encode(std::span<const std::uint8_t>) { return {}; }
std::string base64_encode_unpadded(std::span<const std::uint8_t>) { return {}; }
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view) {
  return std::unexpected<std::string>("未实现");
}
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_unpadded(std::string_view) {
  return std::unexpected<std::string>("未实现");
}
}  // namespace moravik

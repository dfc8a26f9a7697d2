// Reader for password-hash strings in the PHC string format:
//   $<id>[$v=<version>][$<param>=<value>(,<param>=<value>)*][$<salt>[$<hash>]]
// It checks only the format's grammar. Whether a well-formed string names an algorithm,
// version and parameters this program can compute is the verifier's question, not the
// reader's: such strings read fine and simply never match.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravik {

struct PhcString {
  std::string_view id;
  std::optional<std::string_view> version;  // the decimal digits after "v="
  std::vector<std::pair<std::string_view, std::string_view>> params;
  std::optional<std::vector<std::uint8_t>> salt;  // decoded from unpadded Base64
  std::optional<std::vector<std::uint8_t>> hash;  // decoded from unpadded Base64
};

// The views in the result point into `text`. The error is a short English description.
std::expected<PhcString, std::string> parse_phc_string(std::string_view text);

}  // namespace moravik

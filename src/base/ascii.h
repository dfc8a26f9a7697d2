// ASCII-only text helpers for protocol tokens (header names, charset labels, hosts) and
// hex output. Only A-Z and a-z change case; every other byte, UTF-8 included, stays as
// it is, whatever the process locale says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace moravik {

// The hex digits, indexed by a nibble's value.
inline constexpr std::string_view kHexDigitsLower = "0123456789abcdef";
inline constexpr std::string_view kHexDigitsUpper = "0123456789ABCDEF";

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace moravik

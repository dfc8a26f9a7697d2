// UTF-8 validation shared by the layers that must refuse malformed text: the database
// reading a TEXT column back, and the vault opening a sealed key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moravik {

// The first fault, described as "invalid utf-8 sequence of n bytes from index i" (n is
// the length of the longest valid prefix the bad byte cut short) or "incomplete utf-8
// byte sequence from index i"; nothing when the text is valid.
std::optional<std::string> utf8_fault(std::string_view text);

// The index of the byte where the first fault starts (the i above); nothing when the text
// is valid.
std::optional<std::size_t> utf8_fault_offset(std::string_view text);

inline bool is_valid_utf8(std::string_view text) {
  return !utf8_fault_offset(text).has_value();
}

}  // namespace moravik

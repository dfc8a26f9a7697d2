/*
 * Finds the first place where text stops being well-formed UTF-8. One scanner does the work; the
 * public functions turn its result into a description or a byte offset, so both agree on where the
 * fault lies.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace moravik {

namespace {

struct Fault {
  std::size_t at;      // where the sequence starts
  std::size_t length;  // the n of "sequence of n bytes"
  bool incomplete;     // the text ended inside it
};

std::optional<Fault> first_fault(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Plain ASCII, eight bytes at a time: most stored text is codes and numbers.
    if (i + 8 <= size) {
      std::uint64_t word;
      // Copied because bytes + i may not be aligned for a 64-bit read.
      std::memcpy(&word, bytes + i, 8);
      // ASCII bytes have the top bit clear, so zero here clears all eight at once; otherwise the
      // byte at i is examined alone.
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) second_low = 0xA0;   // overlong
      if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) second_low = 0x90;   // overlong
      if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
    } else {
      // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot start a sequence.
      return Fault{i, 1, false};
    }
    for (std::size_t k = 1; k < width; ++k) {
      // k is the number of bytes accepted so far: E4 B8 at the end of the text is incomplete,
      // while F0 9F 41 is a fault of length 2.
      if (i + k >= size) return Fault{i, k, true};
      const std::uint8_t low = k == 1 ? second_low : 0x80;
      const std::uint8_t high = k == 1 ? second_high : 0xBF;
      if (bytes[i + k] < low || bytes[i + k] > high) return Fault{i, k, false};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> utf8_fault(std::string_view text) {
  const auto fault = first_fault(text);
  if (!fault) return std::nullopt;
  if (fault->incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(fault->at);
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
         std::to_string(fault->at);
}

std::optional<std::size_t> utf8_fault_offset(std::string_view text) {
  const auto fault = first_fault(text);
  if (!fault) return std::nullopt;
  return fault->at;
}

}  // namespace moravik

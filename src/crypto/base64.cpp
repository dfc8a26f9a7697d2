#include "crypto/base64.h"

#include <array>
#include <string>

namespace moravik {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

std::string encode(std::span<const std::uint8_t> bytes, bool pad) {
  const std::size_t full = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  std::string out;
  // Reserved exactly so the buffer never moves: callers that encode a key wipe it afterwards.
  out.reserve(pad ? (bytes.size() + 2) / 3 * 4 : full * 4 + (rest == 0 ? 0 : rest + 1));
  std::size_t i = 0;
  for (std::size_t g = 0; g < full; ++g, i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::string invalid_symbol(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// Checks are made in a fixed order so that a text with several faults always gets the same
// description: first the leftmost character outside the alphabet (for the padded form an "="
// counts as outside unless it belongs to the final run of "="), then an impossible number of
// symbols, then the padding, and last the unused bits of the final symbol. `symbols` is the text
// without its final run of "=", `padding` the length of that run.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text, bool padded) {
  std::size_t symbols = text.size();
  if (padded) {
    while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  }
  const std::size_t padding = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kDecode[c] == kInvalid) return std::unexpected(invalid_symbol("Invalid symbol", c, i));
  }
  const std::size_t tail = symbols % 4;
  if (tail == 1) return std::unexpected("Invalid input length: " + std::to_string(symbols));
  if (padded && padding != (4 - tail) % 4) return std::unexpected<std::string>("Invalid padding");
  if (tail != 0) {
    // Two symbols carry 12 bits for one byte, three carry 18 bits for two: the surplus must be 0.
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    const std::uint8_t unused_mask = tail == 2 ? 0x0F : 0x03;
    if ((kDecode[last] & unused_mask) != 0) {
      return std::unexpected(invalid_symbol("Invalid last symbol", last, symbols - 1));
    }
  }

  std::vector<std::uint8_t> out;
  // Sized once so the buffer never moves: callers that decode a key wipe it afterwards.
  out.reserve(symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t v = (std::uint32_t{kDecode[static_cast<unsigned char>(text[i])]} << 18) |
                            (std::uint32_t{kDecode[static_cast<unsigned char>(text[i + 1])]} << 12) |
                            (std::uint32_t{kDecode[static_cast<unsigned char>(text[i + 2])]} << 6) |
                            kDecode[static_cast<unsigned char>(text[i + 3])];
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (tail != 0) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < tail; ++k) {
      v |= std::uint32_t{kDecode[static_cast<unsigned char>(text[i + k])]} << (18 - 6 * k);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (tail == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, true);
}
std::string base64_encode_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, false);
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  return decode(text, true);
}
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_unpadded(std::string_view text) {
  return decode(text, false);
}

}  // namespace moravik

/*
 * Checks the Base64 encoder and decoder in their padded and unpadded forms. Fixed vectors and
 * random round trips cover valid data, while two tables pin the exact error text for malformed
 * input. Both tables go through one helper that turns a decode result into a string, so accepted
 * and refused texts can be compared alike.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace moravik {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Folds success into the same string as failure, so a table row can also expect acceptance, such
// as "decoded 6 bytes".
std::string decode_error(std::string_view text, bool padded = true) {
  auto result = padded ? base64_decode(text) : base64_decode_unpadded(text);
  return result ? "decoded " + std::to_string(result->size()) + " bytes" : result.error();
}

TEST(Base64, RfcVectorsBothForms) {
  struct Case {
    std::string_view plain, padded, unpadded;
  };
  // Lengths 0 to 6 reach each remainder modulo 3, hence no, two or one padding signs.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.padded);
    EXPECT_EQ(base64_encode_unpadded(bytes_of(c.plain)), c.unpadded);
    EXPECT_EQ(base64_decode(c.padded), bytes_of(c.plain));
    EXPECT_EQ(base64_decode_unpadded(c.unpadded), bytes_of(c.plain));
  }
  // Both ends of the alphabet, and every bit pattern of the 6-bit groups.
  const std::vector<std::uint8_t> edges{0xFB, 0xFF, 0xBF, 0x00, 0x10, 0x83};
  // FB FF BF splits into the 6-bit values 62, 63, 62, 63, and 00 10 83 into 0, 1, 2, 3.
  EXPECT_EQ(base64_encode(edges), "+/+/ABCD");
  EXPECT_EQ(base64_decode("+/+/ABCD"), edges);
}

TEST(Base64, RoundTripsEveryLengthUpTo64) {
  // The fixed seed makes a failing length reproducible.
  std::mt19937 rng(20240607);
  for (std::size_t n = 0; n <= 64; ++n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::string padded = base64_encode(data);
    const std::string unpadded = base64_encode_unpadded(data);
    // Integer division rounds up to whole groups of three bytes: n = 4 gives 6 / 3 * 4 = 8
    // characters, n = 0 gives 0.
    ASSERT_EQ(padded.size(), (n + 2) / 3 * 4) << n;
    ASSERT_EQ(padded.substr(0, unpadded.size()), unpadded) << n;
    ASSERT_EQ(base64_decode(padded), data) << n;
    ASSERT_EQ(base64_decode_unpadded(unpadded), data) << n;
    // Each form refuses the other whenever they differ.
    if (padded != unpadded) {
      EXPECT_FALSE(base64_decode(unpadded)) << n;
      EXPECT_FALSE(base64_decode_unpadded(padded)) << n;
    }
  }
}

// When a text has several faults the leftmost bad character wins, then the length, then the
// padding, then the unused bits of the last symbol.
TEST(Base64, PaddedDecodeErrors) {
  struct Case {
    std::string_view text, error;
  };
  // Trailing "=" signs don't count towards the length, so "A===" reports 1. An "=" with anything
  // else after it is a bad symbol. In "Zh==", h has value 33 (100001), but two symbols carry 12
  // bits for one byte, so its low four bits must be zero. The view holding a zero byte needs its
  // explicit length, or it would end there.
  const Case cases[] = {
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},
      {"Zm\x80v", "Invalid symbol 128, offset 2."},
      {std::string_view("Zm\0v", 4), "Invalid symbol 0, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},  // "=" in the middle is a character out of place
      {"Z=g=", "Invalid symbol 61, offset 1."},
      {"Zm9v=\n", "Invalid symbol 61, offset 4."},
      {"AAAAA", "Invalid input length: 5"},
      {"A", "Invalid input length: 1"},
      {"A===", "Invalid input length: 1"},
      {"AAAAA!", "Invalid symbol 33, offset 5."},
      {"AA", "Invalid padding"},     // missing
      {"AAA", "Invalid padding"},    // missing
      {"AA=", "Invalid padding"},    // short
      {"AAA==", "Invalid padding"},  // surplus
      {"AAAA=", "Invalid padding"},
      {"AAAA====", "Invalid padding"},
      {"=", "Invalid padding"},
      {"====", "Invalid padding"},
      {"AB", "Invalid padding"},  // padding is judged before the last symbol's bits
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmF/", "decoded 6 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.text), c.error) << c.text;
}

TEST(Base64, UnpaddedDecodeErrors) {
  struct Case {
    std::string_view text, error;
  };
  // Here "=" is refused like any character outside the alphabet, even at the end. Five symbols
  // leave one over, whose 6 bits can't fill a byte. "Zm8" passes where "Zm9" fails because 8 has
  // value 60, with its two unused bits clear, and 9 has 61.
  const Case cases[] = {
      {"Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zh", "Invalid last symbol 104, offset 1."},
      {"Zm9", "Invalid last symbol 57, offset 2."},
      {"Zm8", "decoded 2 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.text, false), c.error) << c.text;
}

}  // namespace
}  // namespace moravik

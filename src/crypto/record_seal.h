// Sealed records: the keys derived from the data key, the AES-256-GCM blob a stored row
// keeps in place of its fields, and the blind indexes that let rows be found by value
// without their values in the file. Pure functions over the keys; no database.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "crypto/aead.h"
#include "crypto/secret.h"

namespace moravik {

// HKDF-SHA256 (RFC 5869) of `length` bytes.
Result<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> info, std::size_t length);

// HMAC-SHA256 (RFC 2104).
using Digest = std::array<std::uint8_t, 32>;
Result<Digest> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Seals and opens the records of the tables. A blob is
//   key id (1 byte) ‖ nonce (12) ‖ ciphertext ‖ tag (16)
// and its associated data binds the table, the row's id and the record's format, so a
// blob copied to another row or table, or read as another format, does not open.
class RecordSealer {
 public:
  static constexpr std::uint8_t kKeyId = 1;  // the sealing key of the data key; room to rotate
  static constexpr std::size_t kOverhead = 1 + Aes256Gcm::kNonceSize + Aes256Gcm::kTagSize;

  // Derives the two keys it holds from the data key: one to seal records, one for the
  // blind indexes. The same data key gives the same keys, so rows open after every unlock.
  static Result<RecordSealer> create(std::span<const std::uint8_t> data_key);

  // A fresh random nonce for every seal.
  Result<std::vector<std::uint8_t>> seal(std::string_view table, std::string_view id, std::uint8_t format,
                                         std::span<const std::uint8_t> record) const;
  // Nothing for a blob that does not open: a wrong key id, a change, a cut, another row.
  std::optional<SecretBytes> open(std::string_view table, std::string_view id, std::uint8_t format,
                                  std::span<const std::uint8_t> blob) const;
  // The record's size once opened, or nothing for a blob too short to hold one.
  static std::optional<std::size_t> opened_size(std::span<const std::uint8_t> blob);
  // As open, into `out` of exactly opened_size(blob) bytes; false (`out` wiped) unless it opens.
  bool open_into(std::string_view table, std::string_view id, std::uint8_t format,
                 std::span<const std::uint8_t> blob, std::span<std::uint8_t> out) const;

  // The blind index of a value: HMAC-SHA256 under the index key of a label naming what
  // is indexed and the value's parts, each length-prefixed, so that no two (label,
  // parts) give the same message.
  Result<Digest> index(std::string_view label, std::initializer_list<std::string_view> parts) const;

 private:
  RecordSealer(Aes256Gcm cipher, std::span<const std::uint8_t> index_key)
      : cipher_(std::move(cipher)), index_key_(index_key) {}

  Aes256Gcm cipher_;
  SecretBytes index_key_;
};

}  // namespace moravik

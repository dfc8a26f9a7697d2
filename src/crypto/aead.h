// AES-256-GCM with a 96-bit nonce, optional associated data and a 128-bit tag, in the
// layout nonce ‖ ciphertext ‖ tag. Kept apart from the data-key format so the cipher itself can
// be checked against published vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "crypto/secret.h"

namespace moravik {

class Aes256Gcm {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;
  // The cipher's one description for a failed operation. Opening says the same thing for a
  // wrong key, a changed text and a text too short to hold a tag, so none can be told apart.
  static constexpr const char* kFailureText = "authenticated cipher failure";

  // Sets OpenSSL up for the cipher. Called at start, so that the first unlock neither
  // waits for that nor grows the process; later calls cost nothing. When OpenSSL offers
  // no AES-256-GCM, every seal and open fails, which is where the user meets it.
  static void prepare();

  // Refuses any key that is not 32 bytes, with a description.
  static std::expected<Aes256Gcm, std::string> create(std::span<const std::uint8_t> key);

  // `nonce` must be 12 bytes and never repeat under one key.
  // `associated` is authenticated but not encrypted: opening needs the same bytes.
  std::expected<std::vector<std::uint8_t>, std::string> seal(
      std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
      std::span<const std::uint8_t> associated = {}) const;
  // `sealed` is nonce ‖ ciphertext ‖ tag. No plaintext leaves unless the tag matches.
  std::expected<SecretBytes, std::string> open(std::span<const std::uint8_t> sealed,
                                               std::span<const std::uint8_t> associated = {}) const;
  // The same into `out`, which must be exactly the plaintext's size: false (and `out`
  // wiped) unless it opens. For reading many records into one buffer.
  bool open_into(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> associated,
                 std::span<std::uint8_t> out) const;

 private:
  explicit Aes256Gcm(std::span<const std::uint8_t> key) : key_(key) {}
  SecretBytes key_;
};

}  // namespace moravik

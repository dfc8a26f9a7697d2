// Key material: the password verifier (Argon2id, PHC string), the key-encryption key,
// and the data key sealed with AES-256-GCM. Pure functions; no state, no database.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "crypto/secret.h"

namespace moravik {

// "$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + hash (97 characters).
Result<std::string> create_password_hash(std::string_view password);
// False for every way of not matching; an error only when `verifier` is no PHC string.
Result<bool> verify_password(std::string_view password, std::string_view verifier);
// Argon2id with the fixed parameters, 32 bytes.
Result<SecretBytes> derive_key_encryption_key(std::string_view password, std::span<const std::uint8_t> salt);
// Base64(nonce ‖ AES-256-GCM(Base64(data_key)) ‖ tag): 96 characters for a 32-byte key.
Result<std::string> encrypt_data_key(std::span<const std::uint8_t> data_key,
                                     std::span<const std::uint8_t> key);
Result<SecretBytes> decrypt_data_key(std::string_view sealed, std::span<const std::uint8_t> key);

}  // namespace moravik

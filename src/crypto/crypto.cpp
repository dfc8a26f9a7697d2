// Placeholder until the vault lands.
#include "crypto/crypto.h"

namespace moravik {
Result<void> random_bytes(std::span<std::uint8_t>) { return fail(AppError::crypto("未实现")); }
Result<std::string> create_password_hash(std::string_view) { return fail(AppError::crypto("未实现")); }
Result<bool> verify_password(std::string_view, std::string_view) { return fail(AppError::crypto("未实现")); }
Result<SecretBytes> derive_key_encryption_key(std::string_view, std::span<const std::uint8_t>) {
  return fail(AppError::crypto("未实现"));
}
Result<std::string> encrypt_data_key(std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
  return fail(AppError::crypto("未实现"));
}
Result<SecretBytes> decrypt_data_key(std::string_view, std::span<const std::uint8_t>) {
  return fail(AppError::crypto("未实现"));
}
}  // namespace moravik

#include "crypto/crypto.h"

#include <argon2.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/random.h"
#include "base/utf8.h"
#include "crypto/aead.h"
#include "crypto/argon2_memory.h"
#include "crypto/base64.h"
#include "crypto/phc.h"

namespace moravik {
namespace {

struct Argon2Params {
  argon2_type type;
  std::uint32_t version;
  std::uint32_t m_cost;  // KiB
  std::uint32_t t_cost;
  std::uint32_t parallelism;
};

// One set for both the verifier and the key-encryption key. The key-encryption key's
// parameters are stored nowhere, so changing these would lock every existing vault.
constexpr Argon2Params kVaultParams{Argon2_id, ARGON2_VERSION_13, 19456, 2, 1};
constexpr const char* kVerifierPrefix = "$argon2id$v=19$m=19456,t=2,p=1$";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;
constexpr std::size_t kDataKeySize = 32;

// A verifier carries its own costs, so a hostile or corrupted one could ask for gigabytes
// and seconds of work on every unlock, while the command lock is held. Costs above these
// ceilings are treated like costs Argon2 refuses: no match. They still admit what common
// tools write by default (64 MiB, 3 passes, 4 lanes, and less); each lane may become a
// thread.
constexpr std::uint32_t kMaxMemoryKiB = 256 * 1024;
constexpr std::uint32_t kMaxPasses = 16;
constexpr std::uint32_t kMaxParallelism = 16;

// Returns ARGON2_OK or libargon2's error code; `out.size()` is the output length. The working
// memory comes from the thread's Argon2Memory, or from one made for this computation alone.
int argon2_raw(const Argon2Params& params, std::string_view password, std::span<const std::uint8_t> salt,
               std::span<std::uint8_t> out) {
  if (password.size() > UINT32_MAX) return ARGON2_PWD_TOO_LONG;
  if (salt.size() > UINT32_MAX) return ARGON2_SALT_TOO_LONG;
  if (out.size() > UINT32_MAX) return ARGON2_OUTPUT_TOO_LONG;
  std::optional<Argon2Memory> own;
  if (!Argon2Memory::active()) own.emplace();
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only writes through these with the clearing flags, which stay off.
  context.pwd = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = params.t_cost;
  context.m_cost = params.m_cost;
  context.lanes = params.parallelism;
  context.threads = params.parallelism;
  context.version = params.version;
  context.allocate_cbk = &Argon2Memory::allocate;
  context.free_cbk = &Argon2Memory::release;
  context.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&context, params.type);
}

// Canonical decimal as the PHC format writes it: no sign, no leading zero, fits 32 bits.
std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The Argon2 reading of a well-formed PHC string, or nothing when it names something we do
// not compute: another algorithm, another version, other parameters, or costs past the ceilings.
std::optional<Argon2Params> argon2_params_of(const PhcString& phc) {
  Argon2Params params{};
  if (phc.id == "argon2id") {
    params.type = Argon2_id;
  } else if (phc.id == "argon2i") {
    params.type = Argon2_i;
  } else if (phc.id == "argon2d") {
    params.type = Argon2_d;
  } else {
    return std::nullopt;
  }
  // A string without a version field is read as the current version, not as the first one.
  if (!phc.version || *phc.version == "19") {
    params.version = ARGON2_VERSION_13;
  } else if (*phc.version == "16") {
    params.version = ARGON2_VERSION_10;
  } else {
    return std::nullopt;
  }
  if (phc.params.size() != 3 || phc.params[0].first != "m" || phc.params[1].first != "t" ||
      phc.params[2].first != "p") {
    return std::nullopt;
  }
  const auto m = parse_decimal(phc.params[0].second);
  const auto t = parse_decimal(phc.params[1].second);
  const auto p = parse_decimal(phc.params[2].second);
  if (!m || !t || !p) return std::nullopt;
  if (*m > kMaxMemoryKiB || *t > kMaxPasses || *p > kMaxParallelism) return std::nullopt;
  params.m_cost = *m;
  params.t_cost = *t;
  params.parallelism = *p;
  return params;
}

}  // namespace

Result<std::string> create_password_hash(std::string_view password) {
  std::array<std::uint8_t, kSaltSize> salt{};
  RETURN_IF_ERROR(random_bytes(salt));
  std::array<std::uint8_t, kHashSize> hash{};
  if (const int rc = argon2_raw(kVaultParams, password, salt, hash); rc != ARGON2_OK) {
    return fail(AppError::crypto(std::string("密码哈希失败: ") + argon2_error_message(rc)));
  }
  return kVerifierPrefix + base64_encode_unpadded(salt) + "$" + base64_encode_unpadded(hash);
}

// Only a string that breaks the PHC grammar is an error. A well-formed string that we cannot
// compute (unknown algorithm or version, missing salt or hash, costs Argon2 or our ceilings
// refuse) can never match, so it answers false like a wrong password.
Result<bool> verify_password(std::string_view password, std::string_view verifier) {
  auto phc = parse_phc_string(verifier);
  if (!phc) return fail(AppError::crypto("哈希解析失败: " + phc.error()));
  const auto params = argon2_params_of(*phc);
  const auto& salt = phc->salt;
  const auto& hash = phc->hash;
  if (!params || !salt || !hash) return false;

  SecretBytes computed(hash->size());
  if (argon2_raw(*params, password, *salt, computed.span()) != ARGON2_OK) return false;
  return CRYPTO_memcmp(computed.data(), hash->data(), computed.size()) == 0;
}

Result<SecretBytes> derive_key_encryption_key(std::string_view password, std::span<const std::uint8_t> salt) {
  SecretBytes key(kHashSize);
  if (const int rc = argon2_raw(kVaultParams, password, salt, key.span()); rc != ARGON2_OK) {
    return fail(AppError::crypto(std::string("密钥派生失败: ") + argon2_error_message(rc)));
  }
  return key;
}

Result<std::string> encrypt_data_key(std::span<const std::uint8_t> data_key,
                                     std::span<const std::uint8_t> key) {
  // The cipher seals the Base64 text of the key, not its raw bytes; that text is as secret as the key.
  std::string encoded = base64_encode(data_key);
  const SecretBytes text(std::string_view{encoded});
  wipe_memory(encoded.data(), encoded.size());

  auto cipher = Aes256Gcm::create(key);
  if (!cipher) return fail(AppError::crypto("创建加密器失败: " + cipher.error()));
  std::array<std::uint8_t, Aes256Gcm::kNonceSize> nonce{};
  RETURN_IF_ERROR(random_bytes(nonce));
  auto sealed = cipher->seal(nonce, text.span());
  if (!sealed) return fail(AppError::crypto("加密失败: " + sealed.error()));
  return base64_encode(*sealed);
}

Result<SecretBytes> decrypt_data_key(std::string_view sealed, std::span<const std::uint8_t> key) {
  auto bytes = base64_decode(sealed);
  if (!bytes) return fail(AppError::crypto("Base64 解码失败: " + bytes.error()));
  if (bytes->size() < Aes256Gcm::kNonceSize) return fail(AppError::crypto("加密数据格式错误"));

  auto cipher = Aes256Gcm::create(key);
  if (!cipher) return fail(AppError::crypto("创建解密器失败: " + cipher.error()));
  auto text = cipher->open(*bytes);
  if (!text) return fail(AppError::crypto("解密失败: " + text.error()));

  if (auto fault = utf8_fault(text->view())) return fail(AppError::crypto("UTF-8 解码失败: " + *fault));
  auto decoded = base64_decode(text->view());
  if (!decoded) return fail(AppError::crypto("数据密钥解码失败: " + decoded.error()));
  SecretBytes data_key(std::span<const std::uint8_t>{*decoded});
  wipe_memory(decoded->data(), decoded->size());
  if (data_key.size() != kDataKeySize) return fail(AppError::crypto("数据密钥长度错误"));
  return data_key;
}

}  // namespace moravik

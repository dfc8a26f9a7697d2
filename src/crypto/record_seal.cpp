#include "crypto/record_seal.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <string>
#include <utility>

#include "base/random.h"

namespace moravik {

namespace {

// Fetched once for the process, as the cipher is: a lookup in the providers costs more
// than one HMAC of a short value. Never freed.
EVP_KDF* hkdf() {
  static EVP_KDF* const fetched = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return fetched;
}

EVP_MAC* hmac() {
  static EVP_MAC* const fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return fetched;
}

struct KdfContextFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct MacContextFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// OpenSSL's parameter constructors take non-const pointers, but only read through them.
void* readable(std::span<const std::uint8_t> bytes) {
  return const_cast<std::uint8_t*>(bytes.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

char kSha256[] = "SHA256";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void append_length(std::vector<std::uint8_t>& out, std::size_t length) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
}

void append_part(std::vector<std::uint8_t>& out, std::string_view part) {
  append_length(out, part.size());
  out.insert(out.end(), part.begin(), part.end());
}

// table ‖ id, each length-prefixed, then the format: no two rows share it.
std::vector<std::uint8_t> associated_data(std::string_view table, std::string_view id, std::uint8_t format) {
  std::vector<std::uint8_t> out;
  out.reserve(8 + table.size() + id.size() + 1);
  append_part(out, table);
  append_part(out, id);
  out.push_back(format);
  return out;
}

// The labels of the two derived keys. Changing either makes every stored row unreadable.
constexpr std::string_view kSealingLabel = "moravik record sealing key v1";
constexpr std::string_view kIndexLabel = "moravik blind index key v1";

}  // namespace

Result<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> info, std::size_t length) {
  std::unique_ptr<EVP_KDF_CTX, KdfContextFree> ctx(hkdf() != nullptr ? EVP_KDF_CTX_new(hkdf()) : nullptr);
  if (!ctx) return fail(AppError::crypto("HKDF 不可用"));
  OSSL_PARAM params[5];
  std::size_t count = 0;
  params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256, 0);
  params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, readable(key), key.size());
  // An empty salt stands for none: HKDF then uses a block of zeros, as RFC 5869 says.
  if (!salt.empty()) {
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, readable(salt), salt.size());
  }
  params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, readable(info), info.size());
  params[count] = OSSL_PARAM_construct_end();
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return fail(AppError::crypto("HKDF 派生失败"));
  }
  return out;
}

Result<Digest> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_MAC_CTX, MacContextFree> ctx(hmac() != nullptr ? EVP_MAC_CTX_new(hmac()) : nullptr);
  if (!ctx) return fail(AppError::crypto("HMAC 不可用"));
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha256, 0),
                         OSSL_PARAM_construct_end()};
  Digest digest{};
  std::size_t written = 0;
  // An empty key is a valid HMAC key; OpenSSL wants a pointer all the same.
  static const std::uint8_t kNoKey = 0;
  if (EVP_MAC_init(ctx.get(), key.empty() ? &kNoKey : key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), message.data(), message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), digest.data(), &written, digest.size()) != 1 || written != digest.size()) {
    return fail(AppError::crypto("HMAC 计算失败"));
  }
  return digest;
}

Result<RecordSealer> RecordSealer::create(std::span<const std::uint8_t> data_key) {
  ASSIGN_OR_RETURN(const SecretBytes sealing, hkdf_sha256(data_key, {}, bytes_of(kSealingLabel), 32));
  ASSIGN_OR_RETURN(const SecretBytes index, hkdf_sha256(data_key, {}, bytes_of(kIndexLabel), 32));
  auto cipher = Aes256Gcm::create(sealing.span());
  if (!cipher) return fail(AppError::crypto(cipher.error()));
  return RecordSealer(std::move(*cipher), index.span());
}

Result<std::vector<std::uint8_t>> RecordSealer::seal(std::string_view table, std::string_view id,
                                                     std::uint8_t format,
                                                     std::span<const std::uint8_t> record) const {
  std::array<std::uint8_t, Aes256Gcm::kNonceSize> nonce{};
  RETURN_IF_ERROR(random_bytes(nonce));
  auto sealed = cipher_.seal(nonce, record, associated_data(table, id, format));
  if (!sealed) return fail(AppError::crypto(sealed.error()));
  sealed->insert(sealed->begin(), kKeyId);
  return std::move(*sealed);
}

std::optional<SecretBytes> RecordSealer::open(std::string_view table, std::string_view id,
                                              std::uint8_t format, std::span<const std::uint8_t> blob) const {
  if (blob.size() < kOverhead || blob.front() != kKeyId) return std::nullopt;
  auto opened = cipher_.open(blob.subspan(1), associated_data(table, id, format));
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

std::optional<std::size_t> RecordSealer::opened_size(std::span<const std::uint8_t> blob) {
  if (blob.size() < kOverhead) return std::nullopt;
  return blob.size() - kOverhead;
}

bool RecordSealer::open_into(std::string_view table, std::string_view id, std::uint8_t format,
                             std::span<const std::uint8_t> blob, std::span<std::uint8_t> out) const {
  if (blob.size() < kOverhead || blob.front() != kKeyId) return false;
  return cipher_.open_into(blob.subspan(1), associated_data(table, id, format), out);
}

Result<Digest> RecordSealer::index(std::string_view label,
                                   std::initializer_list<std::string_view> parts) const {
  // The message holds the looked-up values (codes, group names) in the clear: sized once, so
  // that no reallocation leaves a copy behind, and wiped after use.
  std::size_t size = 4 + label.size();
  for (std::string_view part : parts) size += 4 + part.size();
  std::vector<std::uint8_t> message;
  message.reserve(size);
  append_part(message, label);
  for (std::string_view part : parts) append_part(message, part);
  Result<Digest> digest = hmac_sha256(index_key_.span(), message);
  wipe_memory(message.data(), message.size());
  return digest;
}

}  // namespace moravik

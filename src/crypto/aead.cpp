#include "crypto/aead.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace moravik {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// OpenSSL looks an algorithm up in its providers on every use of `EVP_aes_256_gcm()`, and
// the first lookup in a process also reads its configuration and sets up the default
// provider (about 2 MiB resident and 1.5 ms). One explicit fetch, kept for the process,
// does both once. Never freed: it lives as long as the process.
const EVP_CIPHER* cipher() {
  static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return fetched;
}

std::unexpected<std::string> failure() {
  return std::unexpected<std::string>(Aes256Gcm::kFailureText);
}

// Associated data goes in as an update with no output buffer, before any plaintext.
template <typename Update>
bool add_associated(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> associated, Update update) {
  if (associated.empty()) return true;
  if (associated.size() > INT_MAX) return false;
  int written = 0;
  return update(ctx, nullptr, &written, associated.data(), static_cast<int>(associated.size())) == 1;
}

}  // namespace

void Aes256Gcm::prepare() {
  cipher();
}

std::expected<Aes256Gcm, std::string> Aes256Gcm::create(std::span<const std::uint8_t> key) {
  if (key.size() != kKeySize) return std::unexpected<std::string>("invalid key length");
  return Aes256Gcm(key);
}

std::expected<std::vector<std::uint8_t>, std::string> Aes256Gcm::seal(
    std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t> associated) const {
  if (nonce.size() != kNonceSize || plaintext.size() > INT_MAX - kNonceSize - kTagSize) return failure();
  CipherContext ctx(EVP_CIPHER_CTX_new());
  // 12 bytes is GCM's default nonce length, so no length control is needed before the key and nonce.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher(), nullptr, key_.data(), nonce.data()) != 1 ||
      !add_associated(ctx.get(), associated, EVP_EncryptUpdate)) {
    return failure();
  }
  std::vector<std::uint8_t> out(kNonceSize + plaintext.size() + kTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int written = 0;
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &written, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    return failure();
  }
  int final_written = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + written, &final_written) != 1 ||
      static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + plaintext.size()) != 1) {
    return failure();
  }
  return out;
}

std::expected<SecretBytes, std::string> Aes256Gcm::open(std::span<const std::uint8_t> sealed,
                                                        std::span<const std::uint8_t> associated) const {
  if (sealed.size() < kNonceSize + kTagSize) return failure();
  SecretBytes plaintext(sealed.size() - kNonceSize - kTagSize);
  if (!open_into(sealed, associated, plaintext.span())) return failure();
  return plaintext;
}

bool Aes256Gcm::open_into(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> associated,
                          std::span<std::uint8_t> out) const {
  if (sealed.size() < kNonceSize + kTagSize || sealed.size() > INT_MAX ||
      out.size() != sealed.size() - kNonceSize - kTagSize) {
    return false;
  }
  const auto nonce = sealed.first(kNonceSize);
  const auto ciphertext = sealed.subspan(kNonceSize, out.size());
  const auto tag = sealed.last(kTagSize);

  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher(), nullptr, key_.data(), nonce.data()) != 1 ||
      !add_associated(ctx.get(), associated, EVP_DecryptUpdate)) {
    return false;
  }
  // Plaintext is written before the tag is checked, so a failed check wipes it.
  int written = 0;
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  std::uint8_t expected_tag[kTagSize];
  std::copy(tag.begin(), tag.end(), expected_tag);
  int final_written = 0;
  const bool opened =
      (ciphertext.empty() || EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(),
                                               static_cast<int>(ciphertext.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expected_tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &final_written) == 1 &&
      static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written) == ciphertext.size();
  if (!opened) wipe_memory(out.data(), out.size());
  return opened;
}

}  // namespace moravik

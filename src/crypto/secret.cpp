/*
 * Overwrites buffers through OPENSSL_cleanse, since a compiler may drop a plain memset before
 * freeing.
 */
#include "crypto/secret.h"

#include <openssl/crypto.h>

namespace moravik {

void SecretBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

void wipe_memory(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace moravik

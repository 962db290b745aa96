/*
 * Wipes through OPENSSL_cleanse; a null pointer or zero size does nothing.
 */
#include "core/secure_wipe.h"

#include <openssl/crypto.h>

namespace quorvex {

void SecureWipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace quorvex

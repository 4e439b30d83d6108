#include "common/wiping.h"

#include <openssl/crypto.h>

namespace gw {

// Null or empty ranges are skipped; OPENSSL_cleanse does the zeroing.
void WipeBytes(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace gw

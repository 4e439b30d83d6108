/*
 * Wipes and compares secret bytes, and takes a secret out of the environment.
 */
#include "common/secret.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "common/wiping.h"

namespace gw {

void Secret::wipe() noexcept {
    WipeBytes(m_value.data(), m_value.size());
    // Also wipe the spare capacity that an earlier, longer value may have used.
    if (m_value.capacity() > m_value.size()) {
        const auto size = m_value.size();
        // Resizing up to the capacity stays in the same block, which makes the spare bytes
        // reachable for WipeBytes.
        m_value.resize(m_value.capacity());
        WipeBytes(m_value.data(), m_value.size());
        m_value.resize(size);
    }
    m_value.clear();
}

bool Secret::operator==(const Secret& other) const {
    // Unequal sizes return at once; for equal sizes, CRYPTO_memcmp takes a time that does not
    // depend on where the bytes differ.
    return m_value.size() == other.m_value.size() &&
           CRYPTO_memcmp(m_value.data(), other.m_value.data(), m_value.size()) == 0;
}

Secret TakeEnvironmentSecret(const char* name) {
    char* value = std::getenv(name);
    if (value == nullptr) return Secret();
    Secret secret(value);
    // The copy is made first, then the environment's own bytes are overwritten before the variable
    // is removed.
    WipeBytes(value, std::strlen(value));
    ::unsetenv(name);
    return secret;
}

}  // namespace gw

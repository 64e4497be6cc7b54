/*
 * Checks the arguments and leaves the derivation to OpenSSL, with an empty vector as the sign of
 * failure. Callers must test for it before comparing, since two empty vectors count as equal.
 */
#include "platform/Pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <limits>

namespace platform {

std::vector<uint8_t> pbkdf2HmacSha256(std::string_view password, const std::vector<uint8_t>& salt, int iterations,
                                      std::size_t outLen) {
    constexpr auto kIntMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
    // OpenSSL takes these lengths as int, so larger ones are refused before the casts below could
    // change them.
    if (iterations < 1 || outLen == 0 || outLen > kIntMax || password.size() > kIntMax || salt.size() > kIntMax) {
        return {};
    }
    std::vector<uint8_t> out(outLen);
    const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     static_cast<int>(outLen), out.data());
    if (ok != 1) return {};
    return out;
}

bool constantTimeEqual(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform

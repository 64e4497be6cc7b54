#pragma once
// Password-based key derivation (PBKDF2 with HMAC-SHA256) and one-shot
// AES-256-GCM with no additional data, through OpenSSL's libcrypto.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

using ByteVector = std::vector<uint8_t>;

// The step that failed, and the provider's error code for it;
// kNoProviderCode when the provider queued none, as for a tag that does not match.
inline constexpr uint32_t kNoProviderCode = 0xFFFFFFFF;
enum class CipherStep { OpenHmac, Pbkdf2, OpenCipher, SetGcmMode, CreateKey, Encrypt, Decrypt };
struct CipherFailure {
    CipherStep step = CipherStep::Pbkdf2;
    uint32_t status = 0;
};

// Called every few thousand iterations with the iterations done so far.
using KdfProgress = std::function<void(uint64_t done, uint64_t total)>;

bool pbkdf2HmacSha256(std::string_view password, const ByteVector& salt, uint32_t iterations,
                      std::size_t keyLength, ByteVector& key, CipherFailure& failure,
                      const KdfProgress& progress = {});

inline constexpr std::size_t kGcmTagLength = 16;

// `key` must be 32 bytes. The tag comes out (or goes in) as 16 bytes.
bool aesGcmEncrypt(const ByteVector& key, const ByteVector& nonce, const ByteVector& plain,
                   ByteVector& cipher, ByteVector& tag, CipherFailure& failure);
// Fails at the Decrypt step when the tag does not match; `plain` is then emptied.
bool aesGcmDecrypt(const ByteVector& key, const ByteVector& nonce, const ByteVector& cipher,
                   const ByteVector& tag, ByteVector& plain, CipherFailure& failure);

// AES-256-GCM decryption of a ciphertext that arrives in pieces, so that a
// large file never sits in memory whole. The plain bytes of the pieces are
// unauthenticated until finish() has checked the tag.
class GcmDecryptor {
public:
    GcmDecryptor();
    ~GcmDecryptor();
    GcmDecryptor(const GcmDecryptor&) = delete;
    GcmDecryptor& operator=(const GcmDecryptor&) = delete;

    // `key` must be 32 bytes.
    bool start(const ByteVector& key, const ByteVector& nonce, CipherFailure& failure);
    // Decrypts `length` bytes from `in` to `out` (which may be `in` itself).
    bool update(const uint8_t* in, std::size_t length, uint8_t* out, CipherFailure& failure);
    // Fails at the Decrypt step when the tag does not match what came through.
    bool finish(const ByteVector& tag, CipherFailure& failure);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Compares two byte strings in time that depends on their length only.
bool constantTimeEqual(const ByteVector& a, const ByteVector& b);

// Overwrites key material before its buffer is released.
void wipeBytes(ByteVector& bytes);

}  // namespace platform

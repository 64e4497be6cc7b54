/*
 * Derives keys with one keyed HMAC context that is restarted for each hash, and runs AES-256-GCM
 * on contexts that gcmContext() prepares for both directions. One-shot decryption goes through
 * GcmDecryptor, whose calls must come in the order start(), update() as often as needed, finish().
 * Key derivation and the one-shot functions build their result in a local buffer and move it to
 * the caller only on success. Failures are recorded by fail() as a step and a library code.
 */
#include "platform/BackupCipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

constexpr std::size_t kSha256Length = 32;
constexpr uint32_t kProgressStep = 4096;

// One deleter serves the three OpenSSL types; the pointer type picks the overload.
struct MacFree {
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using MacPtr = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, MacFree>;

// Takes the newest code from OpenSSL's error queue, then empties the queue so that a later failure
// does not report this one's code.
bool fail(CipherFailure& failure, CipherStep step) {
    failure.step = step;
    const unsigned long code = ERR_peek_last_error();
    failure.status = code ? static_cast<uint32_t>(code) : kNoProviderCode;
    ERR_clear_error();
    return false;
}

// HMAC of `data` under the key `keyed` was initialised with; a null key
// restarts the context with that same key.
bool hmac(EVP_MAC_CTX* keyed, const uint8_t* data, std::size_t len, uint8_t* out) {
    std::size_t outLen = 0;
    return EVP_MAC_init(keyed, nullptr, 0, nullptr) && EVP_MAC_update(keyed, data, len) &&
           EVP_MAC_final(keyed, out, &outLen, kSha256Length) && outLen == kSha256Length;
}

// One block of the derived key: U1 = HMAC(salt || INT(block)), Ui = HMAC(Ui-1), T = U1 ^ ... ^ Uc.
bool deriveBlock(EVP_MAC_CTX* keyed, const ByteVector& salt, uint32_t block, uint32_t iterations,
                 uint8_t* t, uint64_t& done, uint64_t total, const KdfProgress& progress) {
    // The block number follows the salt as four bytes, highest first: block 1 appends 00 00 00 01.
    ByteVector first(salt);
    for (int shift = 24; shift >= 0; shift -= 8) first.push_back(static_cast<uint8_t>(block >> shift));
    uint8_t u[kSha256Length];
    if (!hmac(keyed, first.data(), first.size(), u)) return false;
    std::copy(u, u + kSha256Length, t);
    // Starts at 1 because U1 is already in `t`: 3 iterations mean two more rounds here.
    for (uint32_t i = 1; i < iterations; ++i) {
        // Input and output may share `u`, since the hash has taken in all its input before the
        // result is written.
        if (!hmac(keyed, u, kSha256Length, u)) return false;
        for (std::size_t j = 0; j < kSha256Length; ++j) t[j] ^= u[j];
        // `done` runs on across blocks and advances only when there is a callback to report to.
        if (progress && ++done % kProgressStep == 0) progress(done, total);
    }
    OPENSSL_cleanse(u, sizeof u);
    return true;
}

CipherCtxPtr gcmContext(const ByteVector& key, const ByteVector& nonce, bool encrypt, CipherFailure& failure) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        fail(failure, CipherStep::OpenCipher);
        return nullptr;
    }
    const int enc = encrypt ? 1 : 0;
    // Set up in two steps: the cipher and nonce length first, then key and nonce, because the
    // length must be known before the nonce is read.
    if (!EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) ||
        !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr)) {
        fail(failure, CipherStep::SetGcmMode);
        return nullptr;
    }
    // The size is checked first because OpenSSL gets only a pointer and would read 32 bytes
    // whatever the vector holds.
    if (key.size() != 32 || !EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc)) {
        fail(failure, CipherStep::CreateKey);
        return nullptr;
    }
    return ctx;
}

}  // namespace

bool pbkdf2HmacSha256(std::string_view password, const ByteVector& salt, uint32_t iterations,
                      std::size_t keyLength, ByteVector& key, CipherFailure& failure, const KdfProgress& progress) {
    key.clear();
    MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    MacCtxPtr keyed(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    if (!keyed) return fail(failure, CipherStep::OpenHmac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    const auto* pw = reinterpret_cast<const unsigned char*>(password.data());
    // The password is processed once here; later restarts with a null key reuse it, which spares
    // that work in each iteration.
    if (!EVP_MAC_init(keyed.get(), pw, password.size(), params)) return fail(failure, CipherStep::OpenHmac);
    if (iterations == 0 || keyLength == 0) return fail(failure, CipherStep::Pbkdf2);

    // Rounds up to whole blocks: 40 bytes need (40 + 31) / 32 = 2 blocks, so 64 bytes are derived
    // and the last 24 cut off below.
    const uint32_t blocks = static_cast<uint32_t>((keyLength + kSha256Length - 1) / kSha256Length);
    // The first HMAC of a block is not counted: 2 blocks of 1000 iterations give 2 * 999 = 1998.
    const uint64_t total = uint64_t{blocks} * (iterations - 1);
    uint64_t done = 0;
    ByteVector out(blocks * kSha256Length);
    for (uint32_t b = 0; b < blocks; ++b) {
        if (!deriveBlock(keyed.get(), salt, b + 1, iterations, out.data() + b * kSha256Length, done, total, progress)) {
            wipeBytes(out);
            return fail(failure, CipherStep::Pbkdf2);
        }
    }
    // Reports the end even when the total is no multiple of the step. With one iteration both
    // values are 0, so a callback must not divide by the total unchecked.
    if (progress) progress(total, total);
    out.resize(keyLength);
    key = std::move(out);
    return true;
}

namespace {

// OpenSSL takes lengths as int: a large input goes through in pieces that
// fit, never cut short.
constexpr std::size_t kUpdatePiece = std::size_t{1} << 30;

// `out` must already be as large as `in`. An input of 2.5 GiB goes through as pieces of 1, 1 and
// 0.5 GiB.
bool runUpdate(EVP_CIPHER_CTX* ctx, bool encrypt, const ByteVector& in, ByteVector& out, std::size_t& total) {
    total = 0;
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t piece = std::min(kUpdatePiece, in.size() - at);
        int len = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out.data() + total, &len, in.data() + at, static_cast<int>(piece))
                               : EVP_DecryptUpdate(ctx, out.data() + total, &len, in.data() + at, static_cast<int>(piece));
        if (!ok || len < 0) return false;
        total += static_cast<std::size_t>(len);
        at += piece;
    }
    // GCM works as a stream cipher without padding, so any other length is an error.
    return total == in.size();
}

}  // namespace

bool aesGcmEncrypt(const ByteVector& key, const ByteVector& nonce, const ByteVector& plain, ByteVector& cipher,
                   ByteVector& tag, CipherFailure& failure) {
    // The outputs are emptied before the input is read, so `cipher` and `tag` must not be the same
    // object as `plain`.
    cipher.clear();
    tag.clear();
    CipherCtxPtr ctx = gcmContext(key, nonce, true, failure);
    if (!ctx) return false;
    ByteVector out(plain.size());
    int len = 0;
    std::size_t total = 0;
    if (!runUpdate(ctx.get(), true, plain, out, total)) return fail(failure, CipherStep::Encrypt);
    ByteVector t(kGcmTagLength);
    uint8_t rest[16];  // GCM's final step produces no bytes
    // The tag exists only after the final step, hence this order.
    if (!EVP_EncryptFinal_ex(ctx.get(), rest, &len) || len != 0 ||
        !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(t.size()), t.data()))
        return fail(failure, CipherStep::Encrypt);
    out.resize(total);
    cipher = std::move(out);
    tag = std::move(t);
    return true;
}

// Defined here so that the header needs no OpenSSL types.
struct GcmDecryptor::State {
    CipherCtxPtr ctx;
};

GcmDecryptor::GcmDecryptor() : state_(std::make_unique<State>()) {}

// Must stay in this file, where State is complete; unique_ptr cannot delete an incomplete type.
GcmDecryptor::~GcmDecryptor() = default;

// Starting again replaces the old context, and a failed start leaves none, so update() and
// finish() then fail.
bool GcmDecryptor::start(const ByteVector& key, const ByteVector& nonce, CipherFailure& failure) {
    state_->ctx = gcmContext(key, nonce, false, failure);
    return state_->ctx != nullptr;
}

bool GcmDecryptor::update(const uint8_t* in, std::size_t length, uint8_t* out, CipherFailure& failure) {
    if (!state_->ctx) return fail(failure, CipherStep::Decrypt);
    // OpenSSL takes lengths as int: a large input goes through in pieces that fit.
    for (std::size_t at = 0; at < length;) {
        const std::size_t piece = std::min(kUpdatePiece, length - at);
        int len = 0;
        if (!EVP_DecryptUpdate(state_->ctx.get(), out + at, &len, in + at, static_cast<int>(piece)) ||
            static_cast<std::size_t>(len) != piece)
            return fail(failure, CipherStep::Decrypt);
        at += piece;
    }
    return true;
}

bool GcmDecryptor::finish(const ByteVector& tag, CipherFailure& failure) {
    // A copy, because the control call takes a pointer to non-const data.
    ByteVector t(tag);
    uint8_t rest[16];  // GCM's final step produces no bytes
    int len = 0;
    EVP_CIPHER_CTX* ctx = state_->ctx.get();
    // The expected tag has to be set before the final step, which does the comparison and returns
    // no positive value on a mismatch.
    const bool ok = ctx && t.size() == kGcmTagLength &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(t.size()), t.data()) &&
                    EVP_DecryptFinal_ex(ctx, rest, &len) > 0 && len == 0;
    // Dropped whatever the outcome: one start() serves one message.
    state_->ctx.reset();
    return ok || fail(failure, CipherStep::Decrypt);
}

bool aesGcmDecrypt(const ByteVector& key, const ByteVector& nonce, const ByteVector& cipher, const ByteVector& tag,
                   ByteVector& plain, CipherFailure& failure) {
    plain.clear();
    GcmDecryptor decryptor;
    if (!decryptor.start(key, nonce, failure)) return false;
    ByteVector out(cipher.size());
    if (!decryptor.update(cipher.data(), cipher.size(), out.data(), failure) || !decryptor.finish(tag, failure)) {
        // Bytes whose tag was not confirmed must not reach the caller, so they are overwritten
        // instead of moved to `plain`.
        wipeBytes(out);
        return false;
    }
    plain = std::move(out);
    return true;
}

void wipeBytes(ByteVector& bytes) {
    // Must precede clear(), after which the size is 0 and nothing would be overwritten.
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory no longer read.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

bool constantTimeEqual(const ByteVector& a, const ByteVector& b)
{
    if (a.size() != b.size())
        return false;
    // Two empty strings are equal without a call, as their data pointers may be null.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform

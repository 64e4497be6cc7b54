// Our mesh primitives beside OpenSSL's libcrypto doing the same work in the same run.
// After the table, one line per pair gives our time over OpenSSL's.
#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mesh/MeshCrypto.h"
#include "mesh/P256.h"
#include "OpenSslAes.h"
#include "RatioReporter.h"

namespace {

const uint8_t kKey[16] = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18,
                          0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};
const uint8_t kNonce[13] = {0x00, 0x0b, 0x00, 0x00, 0x06, 0x12, 0x01, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};

// Gives both sides of a pair the same repeatable input. The cast keeps the low byte: index 0 gives
// 11, index 1 gives 48, and index 7 gives 270, which wraps to 14.
std::vector<uint8_t> payload(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

// ---- OpenSSL side ----

struct OsslCmac {
    // Members are initialised in the order they are declared, so mac has to stand before ctx,
    // which is made from it, and cipher before params.
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char cipher[12] = "AES-128-CBC";
    // The parameter keeps a pointer to the cipher buffer rather than a copy of the text, so the
    // buffer has to live as long as params. Length 0 makes OpenSSL measure the string itself.
    OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
    ~OsslCmac() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
    // Every call starts again with EVP_MAC_init and its own key, so one context can serve a chain
    // of different keys, as K2_openssl needs. The buffer out must hold 16 bytes.
    void tag(const uint8_t* key, const uint8_t* msg, std::size_t len, uint8_t out[16]) {
        std::size_t n = 0;
        EVP_MAC_init(ctx, key, 16, params);
        EVP_MAC_update(ctx, msg, len);
        EVP_MAC_final(ctx, out, &n, 16);
    }
};

// Returns a fresh P-256 key pair that the caller owns and releases with EVP_PKEY_free.
EVP_PKEY* osslKeyPair() {
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY_keygen_init(kctx);
    char group[] = "P-256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0), OSSL_PARAM_END};
    EVP_PKEY_CTX_set_params(kctx, params);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_generate(kctx, &key);
    EVP_PKEY_CTX_free(kctx);
    return key;
}

// ---- pairs ----

void AesCmac16_ours(benchmark::State& s) {
    const auto msg = payload(16);
    uint8_t tag[16];
    for (auto _ : s) {
        // The context is built inside the loop, so its construction is timed; the OpenSSL side
        // keeps one context but sets the key again for each tag.
        MeshCryptoContext ctx;
        aesCmac(ctx, kKey, msg.data(), 16, tag);
        benchmark::DoNotOptimize(tag);
    }
}

void AesCmac16_openssl(benchmark::State& s) {
    OsslCmac c;
    const auto msg = payload(16);
    uint8_t tag[16];
    for (auto _ : s) {
        c.tag(kKey, msg.data(), 16, tag);
        benchmark::DoNotOptimize(tag);
    }
}

void ccmOurs(benchmark::State& s, uint32_t len) {
    const auto pt = payload(len);
    std::vector<uint8_t> ct(len);
    uint8_t mic[4];
    for (auto _ : s) {
        MeshCryptoContext ctx;
        aesCcmEncrypt(ctx, kKey, kNonce, pt.data(), len, ct.data(), mic, 32);
        benchmark::DoNotOptimize(mic);
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * len);
}

void ccmOpenssl(benchmark::State& s, int len) {
    OsslAes c;
    const auto pt = payload(static_cast<std::size_t>(len));
    // The 16 spare bytes leave room for the longest tag CCM allows; a 29-byte payload gets a
    // 45-byte buffer.
    std::vector<uint8_t> ct(static_cast<std::size_t>(len) + 16);
    for (auto _ : s) {
        c.seal(kKey, kNonce, pt.data(), len, ct.data(), 4);
        benchmark::DoNotOptimize(ct.data());
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * len);
}

void AesCcmNetworkPdu29_ours(benchmark::State& s) { ccmOurs(s, 29); }
void AesCcmNetworkPdu29_openssl(benchmark::State& s) { ccmOpenssl(s, 29); }
void AesCcmAccess380_ours(benchmark::State& s) { ccmOurs(s, 380); }
void AesCcmAccess380_openssl(benchmark::State& s) { ccmOpenssl(s, 380); }

void K2_ours(benchmark::State& s) {
    for (auto _ : s) {
        NetKeyRecord r = deriveNetworkKeys(kKey);
        benchmark::DoNotOptimize(r);
    }
}

// k2 with P = 0x00 from OpenSSL's CMAC, step for step.
void K2_openssl(benchmark::State& s) {
    OsslCmac c;
    static const uint8_t zero[16] = {};
    static const uint8_t smk2[4] = {'s', 'm', 'k', '2'};
    for (auto _ : s) {
        uint8_t salt[16], t[16], buf[18], t1[16], t2[16], t3[16];
        // The salt is the CMAC of the text smk2 under an all-zero key; it then serves as the key
        // that turns kKey into t, the key of the three blocks below.
        c.tag(zero, smk2, 4, salt);
        c.tag(salt, kKey, 16, t);
        // The first block has no predecessor, so its input is just P and the counter, 2 bytes.
        buf[0] = 0x00;
        buf[1] = 0x01;
        c.tag(t, buf, 2, t1);
        // From here on the input is the previous block, P and the counter: 16 + 1 + 1 = 18 bytes.
        std::memcpy(buf, t1, 16);
        buf[16] = 0x00;
        buf[17] = 0x02;
        c.tag(t, buf, 18, t2);
        std::memcpy(buf, t2, 16);
        // P is still in buf[16] from the second block, so only the counter changes.
        buf[17] = 0x03;
        c.tag(t, buf, 18, t3);
        benchmark::DoNotOptimize(t3);
    }
}

void P256KeyPair_ours(benchmark::State& s) {
    uint8_t x[32], y[32], d[32];
    for (auto _ : s) {
        // SkipWithError doesn't leave the loop body: the rest of this pass still runs, and the
        // loop ends after it.
        if (!p256MakeKeyPair(x, y, d)) s.SkipWithError("key pair failed");
        benchmark::DoNotOptimize(x);
    }
}

void P256KeyPair_openssl(benchmark::State& s) {
    // The context is set up once, outside the timing; each pass then pays for generating one new
    // key and freeing it.
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY_keygen_init(kctx);
    char group[] = "P-256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0), OSSL_PARAM_END};
    EVP_PKEY_CTX_set_params(kctx, params);
    for (auto _ : s) {
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_generate(kctx, &key) != 1) s.SkipWithError("key pair failed");
        benchmark::DoNotOptimize(key);
        // After a failed generation key is still null, which EVP_PKEY_free accepts.
        EVP_PKEY_free(key);
    }
    EVP_PKEY_CTX_free(kctx);
}

// Both sides check the peer's key before the multiplication.
void P256Ecdh_ours(benchmark::State& s) {
    uint8_t ax[32], ay[32], ad[32], bx[32], by[32], bd[32], secret[32];
    // Both pairs are made before the timing starts. The loop then combines the private half of the
    // first with the public point of the second.
    p256MakeKeyPair(ax, ay, ad);
    p256MakeKeyPair(bx, by, bd);
    for (auto _ : s) {
        if (!p256ComputeSharedSecret(ad, bx, by, secret)) s.SkipWithError("ECDH failed");
        benchmark::DoNotOptimize(secret);
    }
}

void P256Ecdh_openssl(benchmark::State& s) {
    EVP_PKEY* own = osslKeyPair();
    EVP_PKEY* peer = osslKeyPair();
    uint8_t secret[32];
    for (auto _ : s) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
        // The length goes in as the buffer size and comes out as the secret's size, so it is set
        // again on each pass.
        std::size_t len = sizeof secret;
        // The steps must run in this order, and the first failure skips the rest. The final 1 asks
        // OpenSSL to validate the peer key, which keeps that check inside the measured time.
        if (EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer_ex(ctx, peer, 1) != 1 ||
            EVP_PKEY_derive(ctx, secret, &len) != 1)
            s.SkipWithError("ECDH failed");
        benchmark::DoNotOptimize(secret);
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(own);
    EVP_PKEY_free(peer);
}

// Benchmarks run in the order they are registered, so the two halves of a pair run one after the
// other. Their names differ only in the ending, _ours or _openssl.
BENCHMARK(AesCmac16_ours);
BENCHMARK(AesCmac16_openssl);
BENCHMARK(AesCcmNetworkPdu29_ours);
BENCHMARK(AesCcmNetworkPdu29_openssl);
BENCHMARK(AesCcmAccess380_ours);
BENCHMARK(AesCcmAccess380_openssl);
BENCHMARK(K2_ours);
BENCHMARK(K2_openssl);
BENCHMARK(P256KeyPair_ours);
BENCHMARK(P256KeyPair_openssl);
BENCHMARK(P256Ecdh_ours);
BENCHMARK(P256Ecdh_openssl);

}  // namespace

int main(int argc, char** argv) { return runWithRatios(argc, argv); }

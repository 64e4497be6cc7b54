// The backup file's key derivation (210000 rounds, with progress) and cipher,
// beside libcrypto's own one-call PBKDF2 as the reference for the derivation.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <string>

#include "platform/BackupCipher.h"

namespace {

// One salt serves both derivations, so the two reported times cover the same work.
const platform::ByteVector kSalt(16, 0x5A);
constexpr uint32_t kRounds = 210000;

void BM_DeriveBackupKey(benchmark::State& state) {
    platform::ByteVector key;
    platform::CipherFailure failure;
    uint64_t calls = 0;
    for (auto _ : state) {
        // The callback only bumps a counter, and its cost stays in the measured time, which the
        // libcrypto run below doesn't have.
        platform::pbkdf2HmacSha256("installer's password", kSalt, kRounds, 32, key, failure,
                                   [&](uint64_t, uint64_t) { ++calls; });
        benchmark::DoNotOptimize(key.data());
    }
    // kAvgIterations divides the total by the iteration count, so 30 calls over 3 iterations show
    // as 10 per derivation.
    state.counters["progress_calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DeriveBackupKey)->Unit(benchmark::kMillisecond);

void BM_OpenSslPkcs5Reference(benchmark::State& state) {
    unsigned char key[32];
    const std::string password = "installer's password";
    for (auto _ : state) {
        // Password, salt, rounds and the 32 output bytes have to match BM_DeriveBackupKey, or the
        // two times can't be compared.
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), kSalt.data(), static_cast<int>(kSalt.size()),
                          kRounds, EVP_sha256(), sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_OpenSslPkcs5Reference)->Unit(benchmark::kMillisecond);

// A backup of two project databases: a few megabytes through AES-256-GCM.
void BM_AesGcmEncrypt(benchmark::State& state) {
    // The 32-byte key is what AES-256 takes, and 12 bytes is GCM's usual nonce length.
    const platform::ByteVector key(32, 7), nonce(12, 9);
    const platform::ByteVector plain(static_cast<std::size_t>(state.range(0)), 0x33);
    platform::ByteVector cipher, tag;
    platform::CipherFailure failure;
    for (auto _ : state) {
        platform::aesGcmEncrypt(key, nonce, plain, cipher, tag, failure);
        benchmark::DoNotOptimize(cipher.data());
    }
    // Each iteration counts its plaintext only: with the argument 4 << 20 that is 4194304 bytes,
    // without the tag.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesGcmEncrypt)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

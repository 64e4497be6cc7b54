#pragma once
// NIST P-256 for provisioning: key pairs and the ECDH shared secret.
// Numbers are four 64-bit limbs, least significant first; keys travel as
// 32-byte big-endian strings (a public key as X then Y).
#include <cstdint>

struct P256Point {
    uint64_t x[4] = {};
    uint64_t y[4] = {};  // x = y = 0: the point at infinity
};

extern const uint64_t kP256Prime[4];
extern const uint64_t kP256Order[4];
extern const uint64_t kP256B[4];
extern const P256Point kP256Generator;

// Limb 0 from bytes 24..31, limb 3 from bytes 0..7, each big-endian.
void p256BytesToWords(uint64_t words[4], const uint8_t bytes[32]);
void p256WordsToBytes(uint8_t bytes[32], const uint64_t words[4]);

// Whether both coordinates lie below p and y^2 = x^3 - 3x + b (mod p).
bool p256IsOnCurve(const P256Point& point);

// result = scalar x point for a point of the curve, by a co-Z Montgomery ladder.
// With an initial Z the projective coordinates start from it instead of 1, which
// randomises the intermediate values without changing the result. A scalar that is
// a multiple of n gives the point at infinity.
void p256ScalarMultiply(P256Point& result, const P256Point& point, const uint64_t scalar[4],
                        const uint64_t* initialZ = nullptr);

// A fresh key pair from the platform's secure random source. Returns 1 on success
// and 0 when the source fails or 16 candidates in a row are unusable; nothing is
// written on failure.
int p256MakeKeyPair(uint8_t publicX[32], uint8_t publicY[32], uint8_t privateKey[32]);

// The x coordinate of privateKey x peer. False, with nothing written, when the
// peer's key is not a point of the curve, the random source fails or the product
// is the point at infinity.
bool p256ComputeSharedSecret(const uint8_t privateKey[32], const uint8_t peerX[32], const uint8_t peerY[32],
                             uint8_t secret[32]);

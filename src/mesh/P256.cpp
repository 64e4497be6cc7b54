#include "mesh/P256.h"

#include <cstring>

#include "mesh/MeshCrypto.h"
#include "platform/SecureRandom.h"

const uint64_t kP256Prime[4] = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0x0000000000000000ull,
                                0xFFFFFFFF00000001ull};
const uint64_t kP256Order[4] = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                                0xFFFFFFFF00000000ull};
const uint64_t kP256B[4] = {0x3BCE3C3E27D2604Bull, 0x651D06B0CC53B0F6ull, 0xB3EBBD55769886BCull,
                            0x5AC635D8AA3A93E7ull};
const P256Point kP256Generator = {
    {0xF4A13945D898C296ull, 0x77037D812DEB33A0ull, 0xF8BCE6E563A440F2ull, 0x6B17D1F2E12C4247ull},
    {0xCBB6406837BF51F5ull, 0x2BCE33576B315ECEull, 0x8EE7EB4A7C0F9E16ull, 0x4FE342E2FE1A7F9Bull},
};

namespace {

using u128 = unsigned __int128;
using Fe = uint64_t[4];

// ---- 256-bit integers ----

bool isZero(const uint64_t a[4]) { return (a[0] | a[1] | a[2] | a[3]) == 0; }

void copy(uint64_t r[4], const uint64_t a[4]) { std::memcpy(r, a, 32); }

void setOne(uint64_t r[4]) {
    r[0] = 1;
    r[1] = r[2] = r[3] = 0;
}

int compare(const uint64_t a[4], const uint64_t b[4]) {
    for (int i = 3; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

bool testBit(const uint64_t a[4], int bit) { return (a[bit / 64] >> (bit % 64)) & 1; }

int numBits(const uint64_t a[4]) {
    for (int i = 3; i >= 0; --i) {
        if (a[i]) return i * 64 + (64 - __builtin_clzll(a[i]));
    }
    return 0;
}

uint64_t add(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
        r[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    return carry;
}

uint64_t sub(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        r[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    return borrow;
}

void shiftRight1(uint64_t a[4], uint64_t topBit = 0) {
    for (int i = 0; i < 3; ++i) a[i] = (a[i] >> 1) | (a[i + 1] << 63);
    a[3] = (a[3] >> 1) | (topBit << 63);
}

// ---- arithmetic modulo p ----

void modAdd(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    const uint64_t carry = add(r, a, b);
    if (carry || compare(r, kP256Prime) >= 0) sub(r, r, kP256Prime);
}

void modSub(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    if (sub(r, a, b)) add(r, r, kP256Prime);  // a borrow means a < b: add p back
}

// r = a / 2 mod p.
void modHalf(uint64_t a[4]) {
    if (a[0] & 1) {
        const uint64_t carry = add(a, a, kP256Prime);
        shiftRight1(a, carry);
    } else {
        shiftRight1(a);
    }
}

// Reduces the 512-bit product c (16 words of 32 bits) with the sums and differences
// of rearranged words that p = 2^256 - 2^224 + 2^192 + 2^96 - 1 allows.
void reduce(uint64_t r[4], const uint64_t product[8]) {
    // Named words rather than arrays: this keeps the compiler from moving them through
    // vector registers and memory, which costs more than the arithmetic itself.
    const int64_t c0 = static_cast<int64_t>(product[0] & 0xFFFFFFFF), c1 = static_cast<int64_t>(product[0] >> 32);
    const int64_t c2 = static_cast<int64_t>(product[1] & 0xFFFFFFFF), c3 = static_cast<int64_t>(product[1] >> 32);
    const int64_t c4 = static_cast<int64_t>(product[2] & 0xFFFFFFFF), c5 = static_cast<int64_t>(product[2] >> 32);
    const int64_t c6 = static_cast<int64_t>(product[3] & 0xFFFFFFFF), c7 = static_cast<int64_t>(product[3] >> 32);
    const int64_t c8 = static_cast<int64_t>(product[4] & 0xFFFFFFFF), c9 = static_cast<int64_t>(product[4] >> 32);
    const int64_t c10 = static_cast<int64_t>(product[5] & 0xFFFFFFFF), c11 = static_cast<int64_t>(product[5] >> 32);
    const int64_t c12 = static_cast<int64_t>(product[6] & 0xFFFFFFFF), c13 = static_cast<int64_t>(product[6] >> 32);
    const int64_t c14 = static_cast<int64_t>(product[7] & 0xFFFFFFFF), c15 = static_cast<int64_t>(product[7] >> 32);

    int64_t w0 = c0 + c8 + c9 - c11 - c12 - c13 - c14;
    int64_t w1 = c1 + c9 + c10 - c12 - c13 - c14 - c15;
    int64_t w2 = c2 + c10 + c11 - c13 - c14 - c15;
    int64_t w3 = c3 + 2 * c11 + 2 * c12 + c13 - c15 - c8 - c9;
    int64_t w4 = c4 + 2 * c12 + 2 * c13 + c14 - c9 - c10;
    int64_t w5 = c5 + 2 * c13 + 2 * c14 + c15 - c10 - c11;
    int64_t w6 = c6 + 3 * c14 + 2 * c15 + c13 - c8 - c9;
    int64_t w7 = c7 + 3 * c15 + c8 - c10 - c11 - c12 - c13;

    // Carry propagation leaves a small signed carry worth carry * 2^256; since
    // 2^256 = 2^224 - 2^192 - 2^96 + 1 (mod p) it folds back into words 7, 6, 3 and 0.
    // Two or three rounds bring it to zero.
    for (;;) {
        int64_t carry = 0;
        auto settle = [&carry](int64_t& w) {
            w += carry;
            carry = w >> 32;  // arithmetic shift: the carry keeps its sign
            w &= 0xFFFFFFFF;
        };
        settle(w0);
        settle(w1);
        settle(w2);
        settle(w3);
        settle(w4);
        settle(w5);
        settle(w6);
        settle(w7);
        if (carry == 0) break;
        w0 += carry;
        w3 -= carry;
        w6 -= carry;
        w7 += carry;
    }
    auto join = [](int64_t lo, int64_t hi) { return static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << 32); };
    r[0] = join(w0, w1);
    r[1] = join(w2, w3);
    r[2] = join(w4, w5);
    r[3] = join(w6, w7);
    if (compare(r, kP256Prime) >= 0) sub(r, r, kP256Prime);  // the value is below 2^256 < 2p
}

void modMul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t product[8] = {};
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            const u128 t = static_cast<u128>(a[i]) * b[j] + product[i + j] + carry;
            product[i + j] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        product[i + 4] = carry;
    }
    reduce(r, product);
}

void modSquare(uint64_t r[4], const uint64_t a[4]) { modMul(r, a, a); }

// Extended Euclid in its binary form: u * input = a and v * input = b (mod p)
// hold throughout; it ends with a = b = 1. The inverse of 0 is taken as 0.
void modInverse(uint64_t r[4], const uint64_t input[4]) {
    if (isZero(input)) {
        std::memset(r, 0, 32);
        return;
    }
    uint64_t a[4], b[4], u[4], v[4];
    copy(a, input);
    copy(b, kP256Prime);
    setOne(u);
    std::memset(v, 0, sizeof v);
    while (int cmp = compare(a, b)) {
        if (!(a[0] & 1)) {
            shiftRight1(a);
            modHalf(u);
        } else if (!(b[0] & 1)) {
            shiftRight1(b);
            modHalf(v);
        } else if (cmp > 0) {
            sub(a, a, b);
            shiftRight1(a);
            modSub(u, u, v);
            modHalf(u);
        } else {
            sub(b, b, a);
            shiftRight1(b);
            modSub(v, v, u);
            modHalf(v);
        }
    }
    copy(r, u);
}

// ---- co-Z point arithmetic (Jacobian coordinates sharing one Z) ----

// (X, Y) := (X * Z^2, Y * Z^3).
void applyZ(uint64_t x[4], uint64_t y[4], const uint64_t z[4]) {
    Fe t;
    modSquare(t, z);
    modMul(x, x, t);
    modMul(t, t, z);
    modMul(y, y, t);
}

// Doubling for a = -3; the new Z is Y * Z.
void doubleJacobian(uint64_t x[4], uint64_t y[4], uint64_t z[4]) {
    if (isZero(z)) return;
    Fe t4, t5;
    modSquare(t4, y);      // y^2
    modMul(t5, x, t4);     // A = x y^2
    modSquare(t4, t4);     // y^4
    modMul(y, y, z);       // new Z = y z
    modSquare(z, z);       // z^2
    modAdd(x, x, z);       // x + z^2
    modAdd(z, z, z);       // 2 z^2
    modSub(z, x, z);       // x - z^2
    modMul(x, x, z);       // x^2 - z^4
    modAdd(z, x, x);
    modAdd(x, x, z);       // 3 (x^2 - z^4)
    modHalf(x);            // B = 3/2 (x^2 - z^4)
    modSquare(z, x);       // B^2
    modSub(z, z, t5);
    modSub(z, z, t5);      // new X = B^2 - 2A
    modSub(t5, t5, z);     // A - X
    modMul(x, x, t5);      // B (A - X)
    modSub(t4, x, t4);     // new Y = B (A - X) - y^4
    copy(x, z);
    copy(z, y);
    copy(y, t4);
}

// R1 = 2P and R0 = P with one Z.
void initialDouble(uint64_t x1[4], uint64_t y1[4], uint64_t x0[4], uint64_t y0[4], const uint64_t* initialZ) {
    Fe z;
    if (initialZ) {
        copy(z, initialZ);
    } else {
        setOne(z);
    }
    copy(x0, x1);
    copy(y0, y1);
    applyZ(x1, y1, z);
    doubleJacobian(x1, y1, z);
    applyZ(x0, y0, z);
}

// (P, Q) := (P, P + Q) on a common new Z.
void coZAdd(uint64_t x1[4], uint64_t y1[4], uint64_t x2[4], uint64_t y2[4]) {
    Fe t5;
    modSub(t5, x2, x1);
    modSquare(t5, t5);   // A = (x2 - x1)^2
    modMul(x1, x1, t5);  // B = x1 A
    modMul(x2, x2, t5);  // C = x2 A
    modSub(y2, y2, y1);
    modSquare(t5, y2);   // D = (y2 - y1)^2
    modSub(t5, t5, x1);
    modSub(t5, t5, x2);  // x3 = D - B - C
    modSub(x2, x2, x1);  // C - B
    modMul(y1, y1, x2);  // y1 (C - B)
    modSub(x2, x1, t5);  // B - x3
    modMul(y2, y2, x2);
    modSub(y2, y2, y1);  // y3
    copy(x2, t5);
}

// (P, Q) := (P - Q, P + Q) on a common new Z.
void coZAddConjugate(uint64_t x1[4], uint64_t y1[4], uint64_t x2[4], uint64_t y2[4]) {
    Fe t5, t6, t7;
    modSub(t5, x2, x1);
    modSquare(t5, t5);   // A
    modMul(x1, x1, t5);  // B
    modMul(x2, x2, t5);  // C
    modAdd(t5, y2, y1);  // y2 + y1
    modSub(y2, y2, y1);  // y2 - y1
    modSub(t6, x2, x1);  // C - B
    modMul(y1, y1, t6);  // E = y1 (C - B)
    modAdd(t6, x1, x2);  // B + C
    modSquare(x2, y2);
    modSub(x2, x2, t6);  // x3 = (y2 - y1)^2 - B - C
    modSub(t7, x1, x2);  // B - x3
    modMul(y2, y2, t7);
    modSub(y2, y2, y1);  // y3 = (y2 - y1)(B - x3) - E
    modSquare(t7, t5);
    modSub(t7, t7, t6);  // x3' = (y2 + y1)^2 - B - C
    modSub(t6, t7, x1);  // x3' - B
    modMul(t6, t6, t5);
    modSub(y1, t6, y1);  // y3' = (y2 + y1)(x3' - B) - E
    copy(x1, t7);
}

void setInfinity(P256Point& p) {
    std::memset(p.x, 0, sizeof p.x);
    std::memset(p.y, 0, sizeof p.y);
}

}  // namespace

void p256BytesToWords(uint64_t words[4], const uint8_t bytes[32]) {
    for (int limb = 0; limb < 4; ++limb) {
        const uint8_t* p = bytes + 8 * (3 - limb);
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
        words[limb] = v;
    }
}

void p256WordsToBytes(uint8_t bytes[32], const uint64_t words[4]) {
    for (int limb = 0; limb < 4; ++limb) {
        uint8_t* p = bytes + 8 * (3 - limb);
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(words[limb] >> (56 - 8 * i));
    }
}

bool p256IsOnCurve(const P256Point& point) {
    if (compare(point.x, kP256Prime) >= 0 || compare(point.y, kP256Prime) >= 0) return false;
    Fe lhs, rhs, t;
    modSquare(lhs, point.y);
    modSquare(rhs, point.x);
    modMul(rhs, rhs, point.x);  // x^3
    modAdd(t, point.x, point.x);
    modAdd(t, t, point.x);      // 3x
    modSub(rhs, rhs, t);
    modAdd(rhs, rhs, kP256B);
    return compare(lhs, rhs) == 0;
}

void p256ScalarMultiply(P256Point& result, const P256Point& point, const uint64_t scalar[4],
                        const uint64_t* initialZ) {
    Fe k;
    copy(k, scalar);
    if (compare(k, kP256Order) >= 0) sub(k, k, kP256Order);  // one subtraction suffices below 2^256

    // The ladder starts from (P, 2P) and needs a second bit; on its last step for the
    // scalar n - 1 the sum R0 + R1 is the point at infinity, which co-Z formulas cannot
    // carry. Those scalars have plain answers.
    Fe nMinus1, one;
    setOne(one);
    sub(nMinus1, kP256Order, one);
    if (isZero(k)) {
        setInfinity(result);
        return;
    }
    if (compare(k, one) == 0 || compare(k, nMinus1) == 0) {
        copy(result.x, point.x);
        copy(result.y, point.y);
        if (compare(k, nMinus1) == 0 && !isZero(point.y)) sub(result.y, kP256Prime, point.y);
        return;
    }

    // An initial Z outside [1, p) would not be a valid projective factor.
    Fe z0;
    const uint64_t* zp = nullptr;
    if (initialZ) {
        copy(z0, initialZ);
        if (compare(z0, kP256Prime) >= 0) sub(z0, z0, kP256Prime);
        if (isZero(z0)) setOne(z0);
        zp = z0;
    }

    Fe rx[2], ry[2];
    copy(rx[1], point.x);
    copy(ry[1], point.y);
    initialDouble(rx[1], ry[1], rx[0], ry[0], zp);

    // The same field operations for either bit value: only the roles swap.
    const int bits = numBits(k);
    for (int i = bits - 2; i > 0; --i) {
        const int nb = !testBit(k, i);
        coZAddConjugate(rx[1 - nb], ry[1 - nb], rx[nb], ry[nb]);
        coZAdd(rx[nb], ry[nb], rx[1 - nb], ry[1 - nb]);
    }
    const int nb = !testBit(k, 0);
    coZAddConjugate(rx[1 - nb], ry[1 - nb], rx[nb], ry[nb]);

    // R(1-nb) now differs from R(nb) by the input point, whose affine form is known:
    // that gives the final 1/Z with a single inversion.
    Fe z;
    modSub(z, rx[1], rx[0]);
    modMul(z, z, ry[1 - nb]);
    modMul(z, z, point.x);
    modInverse(z, z);
    modMul(z, z, point.y);
    modMul(z, z, rx[1 - nb]);

    coZAdd(rx[nb], ry[nb], rx[1 - nb], ry[1 - nb]);
    applyZ(rx[0], ry[0], z);
    copy(result.x, rx[0]);
    copy(result.y, ry[0]);
    meshSecureZero(k, sizeof k);
    meshSecureZero(rx, sizeof rx);
    meshSecureZero(ry, sizeof ry);
}

int p256MakeKeyPair(uint8_t publicX[32], uint8_t publicY[32], uint8_t privateKey[32]) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        Fe d;
        if (!platform::secureRandomBytes(reinterpret_cast<uint8_t*>(d), sizeof d)) return 0;
        if (isZero(d)) continue;
        if (compare(d, kP256Order) >= 0) sub(d, d, kP256Order);
        P256Point q;
        p256ScalarMultiply(q, kP256Generator, d);
        if (isZero(q.x) && isZero(q.y)) continue;
        p256WordsToBytes(privateKey, d);
        p256WordsToBytes(publicX, q.x);
        p256WordsToBytes(publicY, q.y);
        meshSecureZero(d, sizeof d);
        return 1;
    }
    return 0;
}

bool p256ComputeSharedSecret(const uint8_t privateKey[32], const uint8_t peerX[32], const uint8_t peerY[32],
                             uint8_t secret[32]) {
    P256Point peer;
    Fe d;
    p256BytesToWords(peer.x, peerX);
    p256BytesToWords(peer.y, peerY);
    p256BytesToWords(d, privateKey);
    // An unchecked peer point could lie on a weaker curve and leak the private key.
    if (!p256IsOnCurve(peer)) return false;

    Fe z;
    if (!platform::secureRandomBytes(reinterpret_cast<uint8_t*>(z), sizeof z)) {
        meshSecureZero(d, sizeof d);
        return false;
    }
    P256Point product;
    p256ScalarMultiply(product, peer, d, z);
    meshSecureZero(d, sizeof d);
    if (isZero(product.x) && isZero(product.y)) return false;
    p256WordsToBytes(secret, product.x);
    meshSecureZero(&product, sizeof product);
    return true;
}

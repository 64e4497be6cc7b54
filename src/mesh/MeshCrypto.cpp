/*
 * Builds the AES-128 forward cipher from tables generated at compile time, then stacks CMAC,
 * counter mode, CCM and the mesh key derivations on that one block operation. CMAC, CTR and CCM
 * first pass their key through setKey, which replaces ctx.roundKeys, so a context holds the
 * schedule of the latest key and nothing of earlier ones. The derivations chain CMAC calls, using
 * one tag as the next key, on a context of their own. They read label texts from the static table,
 * while labelBytes, labelLength and virtualAddress read the context's copy and therefore need
 * init() first.
 */
#include "mesh/MeshCrypto.h"

#include <array>
#include <cstring>
#include <iostream>

namespace {

// ---- AES-128 tables, computed from their definitions at compile time ----

constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

// Shift-and-add product in GF(2^8): each set bit of b adds (XORs) the matching doubling of a. For
// 0x57 times 0x13, bits 0, 1 and 4 select 0x57, 0xAE and 0x07, whose XOR is 0xFE.
constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// s must stay within 1 to 7 to be a rotation. The operands are promoted to int, so the cast drops
// the bits shifted past the byte.
constexpr uint8_t rotl8(uint8_t x, int s) { return static_cast<uint8_t>((x << s) | (x >> (8 - s))); }

constexpr std::array<uint8_t, 256> makeSbox() {
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i) {
        // Multiplicative inverse as x^254, then the affine transform.
        uint8_t x = static_cast<uint8_t>(i), inv = 1;
        // The nonzero bytes form a group of order 255, so x^254 equals x^-1. Zero has no inverse
        // and is mapped to 0, which the affine step turns into 0x63. For x = 1 the inverse is 1,
        // the rotations XOR to 0x1F, and the entry is 0x7C.
        for (int e = 0; e < 254; ++e) inv = gfMul(inv, x);
        if (i == 0) inv = 0;
        s[i] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();

// One round table: column (2s, s, s, 3s) as a little-endian word, so that byte 0 of the
// word is row 0. The other three tables are byte rotations of it.
constexpr std::array<uint32_t, 256> makeTe0() {
    std::array<uint32_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = kSbox[i];
        // For i = 0, s is 0x63, 2s is 0xC6 and 3s is 0xA5, so the word is 0xA56363C6.
        t[i] = static_cast<uint32_t>(gfMul(s, 2)) | (static_cast<uint32_t>(s) << 8) |
               (static_cast<uint32_t>(s) << 16) | (static_cast<uint32_t>(gfMul(s, 3)) << 24);
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTe0 = makeTe0();

// Zero is handled apart because x >> 32 on a 32-bit value is undefined, and makeTe does call this
// with s = 0.
constexpr uint32_t rotl32(uint32_t x, int s) { return s == 0 ? x : (x << s) | (x >> (32 - s)); }

// Table r holds the contribution of a byte in row r to a whole output column, which is the row 0
// word rotated left by r bytes. Entry 0 of table 1 is 0x6363C6A5: 3s in row 0, 2s in row 1, s in
// rows 2 and 3.
constexpr std::array<std::array<uint32_t, 256>, 4> makeTe() {
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int i = 0; i < 256; ++i)
        for (int r = 0; r < 4; ++r) t[r][i] = rotl32(kTe0[i], 8 * r);
    return t;
}

constexpr std::array<std::array<uint32_t, 256>, 4> kTe = makeTe();

// Successive doublings of 1 in GF(2^8), one per round from 1 to 10: after 0x80 the reduction gives
// 0x1B, then 0x36.
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// Assembling the word from bytes gives the same value on any host byte order and puts no alignment
// demand on p. The round tables rely on byte 0 landing in the low bits.
inline uint32_t load32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void store32le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void expandKey(const uint8_t key[16], uint8_t rk[11][16]) {
    std::memcpy(rk[0], key, 16);
    for (int r = 1; r <= 10; ++r) {
        const uint8_t* prev = rk[r - 1];
        uint8_t* cur = rk[r];
        // RotWord, SubWord, Rcon on the last word of the previous round key.
        cur[0] = static_cast<uint8_t>(prev[0] ^ kSbox[prev[13]] ^ kRcon[r - 1]);
        cur[1] = static_cast<uint8_t>(prev[1] ^ kSbox[prev[14]]);
        cur[2] = static_cast<uint8_t>(prev[2] ^ kSbox[prev[15]]);
        cur[3] = static_cast<uint8_t>(prev[3] ^ kSbox[prev[12]]);
        // Runs upward because each word XORs the word just before it in the same round key, so
        // cur[i - 4] must already be final.
        for (int i = 4; i < 16; ++i) cur[i] = static_cast<uint8_t>(prev[i] ^ cur[i - 4]);
    }
}

// State words are columns; byte j of column c is row j.
void encryptBlock(const uint8_t rk[11][16], uint8_t block[16]) {
    uint32_t s0 = load32le(block) ^ load32le(rk[0]);
    uint32_t s1 = load32le(block + 4) ^ load32le(rk[0] + 4);
    uint32_t s2 = load32le(block + 8) ^ load32le(rk[0] + 8);
    uint32_t s3 = load32le(block + 12) ^ load32le(rk[0] + 12);
    const auto& t0 = kTe[0];
    const auto& t1 = kTe[1];
    const auto& t2 = kTe[2];
    const auto& t3 = kTe[3];
    for (int r = 1; r < 10; ++r) {
        // SubBytes, ShiftRows and MixColumns in one: new column c takes row j from column c + j.
        const uint32_t n0 = t0[s0 & 0xFF] ^ t1[(s1 >> 8) & 0xFF] ^ t2[(s2 >> 16) & 0xFF] ^ t3[s3 >> 24] ^
                            load32le(rk[r]);
        const uint32_t n1 = t0[s1 & 0xFF] ^ t1[(s2 >> 8) & 0xFF] ^ t2[(s3 >> 16) & 0xFF] ^ t3[s0 >> 24] ^
                            load32le(rk[r] + 4);
        const uint32_t n2 = t0[s2 & 0xFF] ^ t1[(s3 >> 8) & 0xFF] ^ t2[(s0 >> 16) & 0xFF] ^ t3[s1 >> 24] ^
                            load32le(rk[r] + 8);
        const uint32_t n3 = t0[s3 & 0xFF] ^ t1[(s0 >> 8) & 0xFF] ^ t2[(s1 >> 16) & 0xFF] ^ t3[s2 >> 24] ^
                            load32le(rk[r] + 12);
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
    }
    // Final round: no MixColumns.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return static_cast<uint32_t>(kSbox[a & 0xFF]) | (static_cast<uint32_t>(kSbox[(b >> 8) & 0xFF]) << 8) |
               (static_cast<uint32_t>(kSbox[(c >> 16) & 0xFF]) << 16) |
               (static_cast<uint32_t>(kSbox[d >> 24]) << 24);
    };
    store32le(block, last(s0, s1, s2, s3) ^ load32le(rk[10]));
    store32le(block + 4, last(s1, s2, s3, s0) ^ load32le(rk[10] + 4));
    store32le(block + 8, last(s2, s3, s0, s1) ^ load32le(rk[10] + 8));
    store32le(block + 12, last(s3, s0, s1, s2) ^ load32le(rk[10] + 12));
}

inline void xorBlock(uint8_t* dst, const uint8_t* src, std::size_t len = 16) {
    for (std::size_t i = 0; i < len; ++i) dst[i] ^= src[i];
}

// Expands ctx.key once for a whole operation: the key does not change inside one.
void setKey(MeshCryptoContext& ctx, const uint8_t key[16]) {
    ctx.key = key;
    aesExpandKey(ctx);
}

inline void encryptWith(MeshCryptoContext& ctx, uint8_t block[16]) { encryptBlock(ctx.roundKeys, block); }

// Doubling in GF(2^128) as RFC 4493 derives K1 and K2.
void cmacDouble(const uint8_t in[16], uint8_t out[16]) {
    const bool top = in[0] & 0x80;
    for (int i = 0; i < 15; ++i) out[i] = static_cast<uint8_t>((in[i] << 1) | (in[i + 1] >> 7));
    out[15] = static_cast<uint8_t>(in[15] << 1);
    // The bit shifted out of the top is folded back as the reduction constant 0x87: an input of
    // 0x80 followed by zeros doubles to fifteen zero bytes and 0x87.
    if (top) out[15] ^= 0x87;
}

// CBC-MAC over the plaintext padded with zeros to whole blocks, starting from B0.
void ccmTag(MeshCryptoContext& ctx, const uint8_t nonce[13], const uint8_t* data, uint32_t length, uint32_t micBytes,
            uint8_t t[16]) {
    // B0 flags: the MIC size is coded as (M - 2) / 2 in bits 3 to 5, and the low bits hold the
    // length field size minus 1, here 1. A 4-byte MIC gives 0x09 and an 8-byte MIC gives 0x19. The
    // associated data bit stays clear.
    t[0] = static_cast<uint8_t>(((micBytes - 2) / 2) * 8 + 1);
    std::memcpy(t + 1, nonce, 13);
    t[14] = static_cast<uint8_t>(length >> 8);
    t[15] = static_cast<uint8_t>(length);
    encryptWith(ctx, t);
    for (uint32_t off = 0; off < length; off += 16) {
        const uint32_t n = length - off < 16 ? length - off : 16;
        // XORing just n bytes of a short final block equals padding it with zeros. With length 0
        // the loop is skipped and the tag is the encrypted B0.
        xorBlock(t, data + off, n);
        encryptWith(ctx, t);
    }
}

// Counter block 0. Its keystream masks the MIC, while ctrWithSchedule numbers payload blocks from
// 1, so the two never share keystream.
void ccmA0(const uint8_t nonce[13], uint8_t a[16]) {
    a[0] = 0x01;
    std::memcpy(a + 1, nonce, 13);
    a[14] = 0;
    a[15] = 0;
}

void ctrWithSchedule(MeshCryptoContext& ctx, const uint8_t* data, uint32_t length, uint8_t* output,
                     uint8_t counterBlock[16]) {
    uint16_t i = 1;
    for (uint32_t off = 0; off < length; off += 16, ++i) {
        counterBlock[14] = static_cast<uint8_t>(i >> 8);
        counterBlock[15] = static_cast<uint8_t>(i);
        uint8_t stream[16];
        // Encryption works in place, so a copy is encrypted and counterBlock keeps its first 14
        // bytes for the next round. A length of 20 uses counters 1 and 2, takes 4 bytes of the
        // second stream block and leaves counter 2 behind. A length of 0 leaves counterBlock
        // untouched.
        std::memcpy(stream, counterBlock, 16);
        encryptWith(ctx, stream);
        const uint32_t n = length - off < 16 ? length - off : 16;
        for (uint32_t j = 0; j < n; ++j) output[off + j] = static_cast<uint8_t>(data[off + j] ^ stream[j]);
    }
}

// Indexed by the numeric value of MeshLabel, so the rows must stay in enum order; a swapped pair
// would still compile but derive different keys. The length excludes the zero fill.
constexpr MeshCryptoLabel kLabels[kMeshLabelCount] = {
    {{'p', 'r', 'c', 'k', 0}, 4}, {{'p', 'r', 's', 'k', 0}, 4}, {{'p', 'r', 's', 'n', 0}, 4},
    {{'p', 'r', 'd', 'k', 0}, 4}, {{'s', 'm', 'k', '3', 0}, 4}, {{'s', 'm', 'k', '4', 0}, 4},
    {{'i', 'd', '6', '4', 0}, 4}, {{'n', 'k', 'i', 'k', 0}, 4}, {{'i', 'd', '1', '2', '8'}, 5},
    {{'s', 'm', 'k', '2', 0}, 4}, {{'i', 'd', '6', 0, 0}, 3},     {{'n', 'k', 'b', 'k', 0}, 4},
    {{'v', 't', 'a', 'd', 0}, 4},
};

const MeshCryptoLabel& staticLabel(MeshLabel l) { return kLabels[static_cast<std::size_t>(l)]; }

void s1OfLabel(MeshLabel l, uint8_t out[16]) {
    const MeshCryptoLabel& lab = staticLabel(l);
    meshS1(reinterpret_cast<const uint8_t*>(lab.text), lab.length, out);
}

// AES-CMAC(AES-CMAC(s1(salt label), key), P label || 0x01): k3, k4 and the k1 of the
// identity and beacon keys.
void saltedLabelCmac(const uint8_t key[16], MeshLabel saltLabel, MeshLabel pLabel, uint8_t out[16]) {
    MeshCryptoContext ctx;
    uint8_t salt[16];
    s1OfLabel(saltLabel, salt);
    uint8_t t[16];
    aesCmac(ctx, salt, key, 16, t);
    const MeshCryptoLabel& lab = staticLabel(pLabel);
    // Room for the longest label, five characters, plus the 0x01 byte. For "id6" the message is
    // those three characters and 0x01, so 4 bytes go into the CMAC.
    uint8_t p[6];
    std::memcpy(p, lab.text, lab.length);
    p[lab.length] = 0x01;
    aesCmac(ctx, t, p, lab.length + 1u, out);
    meshSecureZero(t, sizeof t);
    ctx.clear();
}

}  // namespace

void meshSecureZero(void* p, std::size_t len) {
    // Volatile writes count as observable behaviour, so the compiler may not drop them as dead
    // stores the way it may drop a memset before a buffer goes out of scope.
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (len--) *v++ = 0;
}

void MeshCryptoContext::init() {
    block = nullptr;
    key = nullptr;
    std::memcpy(labels, kLabels, sizeof labels);
}

void MeshCryptoContext::clear() {
    // This wipes the label table too, so init() has to run again before labelBytes, labelLength or
    // virtualAddress is used.
    meshSecureZero(this, sizeof *this);
    block = nullptr;
    key = nullptr;
}

const uint8_t* MeshCryptoContext::labelBytes(MeshLabel label) const {
    return reinterpret_cast<const uint8_t*>(labels[static_cast<std::size_t>(label)].text);
}

uint8_t MeshCryptoContext::labelLength(MeshLabel label) const { return labels[static_cast<std::size_t>(label)].length; }

uint16_t MeshCryptoContext::virtualAddress(const uint8_t labelUuid[16]) {
    uint8_t salt[16];
    meshS1(labelBytes(MeshLabel::Vtad), labelLength(MeshLabel::Vtad), salt);
    uint8_t hash[16];
    // The schedule in this context is replaced by the salt's, so a key expanded earlier must be
    // expanded again after this call.
    aesCmac(*this, salt, labelUuid, 16, hash);
    // Keeps the low 14 bits of the hash and forces the top two bits to 10. A hash ending in 0xD2
    // 0x34 gives 0x1234, then address 0x9234.
    return static_cast<uint16_t>(0x8000 | (((hash[14] << 8) | hash[15]) & 0x3FFF));
}

// ctx.key must point to 16 readable bytes here; init() and clear() both leave it null.
void aesExpandKey(MeshCryptoContext& ctx) { expandKey(ctx.key, ctx.roundKeys); }

void aesEncryptBlock(MeshCryptoContext& ctx) { encryptBlock(ctx.roundKeys, ctx.block); }

void aesCmac(MeshCryptoContext& ctx, const uint8_t key[16], const uint8_t* message, uint32_t length,
             uint8_t tag[16]) {
    setKey(ctx, key);
    uint8_t l[16] = {};
    encryptWith(ctx, l);
    uint8_t k1[16], k2[16];
    cmacDouble(l, k1);
    cmacDouble(k1, k2);

    // Every block but the last enters the chain as it is; the last one is padded
    // (when short or when the message is empty) and masked with K1 or K2.
    const uint32_t blocks = length == 0 ? 1 : (length + 15) / 16;
    const bool complete = length != 0 && length % 16 == 0;
    uint8_t x[16] = {};
    for (uint32_t b = 0; b + 1 < blocks; ++b) {
        xorBlock(x, message + 16 * b);
        encryptWith(ctx, x);
    }
    uint8_t last[16] = {};
    const uint32_t rest = length - 16 * (blocks - 1);
    // Skipped for an empty message, where the pointer may be null. For a length of 20, rest is 4,
    // so the last block is 4 message bytes, 0x80 and eleven zeros, masked with K2. For 16, rest is
    // 16 and the full block is masked with K1.
    if (rest) std::memcpy(last, message + 16 * (blocks - 1), rest);
    if (complete) {
        xorBlock(last, k1);
    } else {
        // An incomplete block has rest of at most 15, so the marker stays inside the buffer.
        last[rest] = 0x80;
        xorBlock(last, k2);
    }
    xorBlock(x, last);
    encryptWith(ctx, x);
    // The tag is written after the key and message have been read for the last time, so it may
    // overlap either.
    std::memcpy(tag, x, 16);
    meshSecureZero(l, sizeof l);
    meshSecureZero(k1, sizeof k1);
    meshSecureZero(k2, sizeof k2);
}

void aesCtrCrypt(MeshCryptoContext& ctx, const uint8_t key[16], const uint8_t* data, uint32_t length,
                 uint8_t* output, uint8_t counterBlock[16]) {
    setKey(ctx, key);
    ctrWithSchedule(ctx, data, length, output, counterBlock);
}

void aesCcmEncrypt(MeshCryptoContext& ctx, const uint8_t key[16], const uint8_t nonce[13],
                   const uint8_t* plaintext, uint32_t length, uint8_t* ciphertext, uint8_t* mic,
                   uint32_t micBits) {
    const uint32_t m = micBits == 0 ? 8 : micBits / 8;
    setKey(ctx, key);
    uint8_t t[16];
    ccmTag(ctx, nonce, plaintext, length, m, t);  // before the counter mode, so in place works
    uint8_t a[16];
    ccmA0(nonce, a);
    uint8_t s0[16];
    std::memcpy(s0, a, 16);
    // S0 is taken from its own copy of the counter block, because ctrWithSchedule overwrites the
    // counter bytes in a.
    encryptWith(ctx, s0);
    ctrWithSchedule(ctx, plaintext, length, ciphertext, a);
    for (uint32_t i = 0; i < m; ++i) mic[i] = static_cast<uint8_t>(t[i] ^ s0[i]);
}

bool aesCcmDecrypt(MeshCryptoContext& ctx, const uint8_t key[16], const uint8_t nonce[13],
                   const uint8_t* input, uint32_t inputLength, uint32_t micLength, uint8_t* plaintext,
                   uint32_t* plaintextLength) {
    // Returns without writing *plaintextLength, since that pointer may be the null one. True means
    // rejected, here as on the other paths.
    if (!key || !nonce || !input || !plaintext || !plaintextLength) {
        std::cerr << "[AES_CCM_Decrypt] invalid null input"
                  << " key=" << static_cast<const void*>(key) << " nonce=" << static_cast<const void*>(nonce)
                  << " datatin=" << static_cast<const void*>(input)
                  << " dataout=" << static_cast<const void*>(plaintext)
                  << " lenout=" << static_cast<const void*>(plaintextLength) << "\n";
        return true;
    }
    // CCM allows even MIC sizes from 4 to 16. Checking inputLength here keeps the subtraction
    // below from wrapping. An input as long as its MIC is accepted as an empty message whose MIC
    // is still verified.
    if (micLength % 2 != 0 || micLength < 4 || micLength > 16 || inputLength < micLength) {
        *plaintextLength = 0;
        std::cerr << "[AES_CCM_Decrypt] bad precondition"
                  << " inlen=" << inputLength << " micByteSize=" << micLength << " alen=" << 0
                  << " nonce=" << static_cast<const void*>(nonce) << " datatin=" << static_cast<const void*>(input)
                  << "\n";
        return true;
    }
    const uint32_t n = inputLength - micLength;
    uint8_t received[16] = {};
    std::memcpy(received, input + n, micLength);
    *plaintextLength = 0;

    setKey(ctx, key);
    uint8_t a[16];
    ccmA0(nonce, a);
    uint8_t s0[16];
    std::memcpy(s0, a, 16);
    encryptWith(ctx, s0);
    // Removes the S0 mask from the received MIC, leaving the raw CBC-MAC value to compare with the
    // recomputed one.
    xorBlock(received, s0, micLength);

    ctrWithSchedule(ctx, input, n, plaintext, a);
    uint8_t t[16];
    // The MAC covers the plaintext, so it can be computed only after decryption. The length is set
    // to n even if the MIC then differs, so the return value alone tells the caller whether to use
    // the output.
    ccmTag(ctx, nonce, plaintext, n, micLength, t);
    *plaintextLength = n;

    // Compare every byte so the time taken does not depend on where they differ.
    uint8_t diff = 0;
    for (uint32_t i = 0; i < micLength; ++i) diff |= static_cast<uint8_t>(t[i] ^ received[i]);
    return diff != 0;
}

void meshS1(const uint8_t* message, uint32_t length, uint8_t out[16]) {
    static constexpr uint8_t zero[16] = {};
    MeshCryptoContext ctx;
    aesCmac(ctx, zero, message, length, out);
    // Nothing secret under the zero key; the context needs no clearing.
}

void meshK1(const uint8_t* n, uint32_t nLength, const uint8_t salt[16], const uint8_t* p, uint32_t pLength,
            uint8_t out[16]) {
    MeshCryptoContext ctx;
    uint8_t t[16];
    aesCmac(ctx, salt, n, nLength, t);
    aesCmac(ctx, t, p, pLength, out);
    meshSecureZero(t, sizeof t);
    // Besides wiping the round keys, this drops ctx.key, which still points at t.
    ctx.clear();
}

void meshK2(const uint8_t netKey[16], const uint8_t* p, uint32_t pLength, uint8_t& nid,
            uint8_t encryptionKey[16], uint8_t privacyKey[16]) {
    if (pLength > 16) pLength = 16;  // P is 1 to 16 octets; longer is never passed
    MeshCryptoContext ctx;
    uint8_t salt[16];
    s1OfLabel(MeshLabel::Smk2, salt);
    uint8_t t[16];
    aesCmac(ctx, salt, netKey, 16, t);

    // T(i) = AES-CMAC(T, T(i-1) || P || i), T(0) empty.
    uint8_t buf[16 + 16 + 1];
    uint8_t t1[16], t2[16], t3[16];
    std::memcpy(buf, p, pLength);
    buf[pLength] = 0x01;
    aesCmac(ctx, t, buf, pLength + 1, t1);
    std::memcpy(buf, t1, 16);
    std::memcpy(buf + 16, p, pLength);
    buf[16 + pLength] = 0x02;
    aesCmac(ctx, t, buf, 16 + pLength + 1, t2);
    // P is still in place behind the first 16 bytes, so just the chained block and the counter
    // change. With a 1-byte P, T1 covers 2 bytes, and T2 and T3 cover 18 each.
    std::memcpy(buf, t2, 16);
    buf[16 + pLength] = 0x03;
    aesCmac(ctx, t, buf, 16 + pLength + 1, t3);

    nid = static_cast<uint8_t>(t1[15] & 0x7F);
    std::memcpy(encryptionKey, t2, 16);
    std::memcpy(privacyKey, t3, 16);
    meshSecureZero(t, sizeof t);
    meshSecureZero(buf, sizeof buf);
    meshSecureZero(t2, sizeof t2);
    meshSecureZero(t3, sizeof t3);
    ctx.clear();
}

void meshK3(const uint8_t netKey[16], uint8_t networkId[8]) {
    uint8_t out[16];
    saltedLabelCmac(netKey, MeshLabel::Smk3, MeshLabel::Id64, out);
    // The ID is the low 64 bits of the big-endian CMAC value, so it comes from the last 8 bytes.
    std::memcpy(networkId, out + 8, 8);
}

uint8_t meshK4(const uint8_t appKey[16]) {
    uint8_t out[16];
    saltedLabelCmac(appKey, MeshLabel::Smk4, MeshLabel::Id6, out);
    // Keeps the low six bits of the value: a last byte of 0xE6 gives 0x26.
    return static_cast<uint8_t>(out[15] & 0x3F);
}

NetKeyRecord deriveNetworkKeys(const uint8_t netKey[16]) {
    NetKeyRecord rec{};
    static constexpr uint8_t p = 0x00;
    uint8_t nid = 0, enc[16], priv[16];
    meshK2(netKey, &p, 1, nid, enc, priv);
    rec.nid = nid;
    std::memcpy(&rec.encryptionKey[0], enc, 16);
    std::memcpy(&rec.privacyKey[0], priv, 16);
    // Wipes the local copies; the returned record still carries both keys, and the caller is
    // responsible for them.
    meshSecureZero(enc, sizeof enc);
    meshSecureZero(priv, sizeof priv);
    return rec;
}

uint8_t deriveAid(const uint8_t appKey[16]) { return meshK4(appKey); }

// Shares the P text with deriveIdentityKey, so the differing salt label is all that separates the
// two keys made from one network key.
void deriveBeaconKey(const uint8_t netKey[16], uint8_t beaconKey[16]) { saltedLabelCmac(netKey, MeshLabel::Nkbk, MeshLabel::Id128, beaconKey); }

void deriveIdentityKey(const uint8_t netKey[16], uint8_t identityKey[16]) {
    saltedLabelCmac(netKey, MeshLabel::Nkik, MeshLabel::Id128, identityKey);
}

void deriveProvisioningKey(const uint8_t* secret, uint32_t secretLength, const uint8_t salt[16], MeshLabel label,
                           uint8_t out[16]) {
    const MeshCryptoLabel& lab = staticLabel(label);
    // Unlike saltedLabelCmac, this passes the label without a trailing 0x01 and uses the caller's
    // salt directly as the first CMAC key.
    meshK1(secret, secretLength, salt, reinterpret_cast<const uint8_t*>(lab.text), lab.length, out);
}

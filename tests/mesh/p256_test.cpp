/*
 * Checks P-256 key generation, scalar multiplication and shared secrets against published vectors,
 * OpenSSL and group identities. Test data comes in as 32-byte big-endian strings; small helpers
 * turn it into four 64-bit words for the scalar multiplication and turn results back into hex for
 * comparison. Key pair and shared secret calls take the byte strings directly. Tests that need a
 * failing or predictable random source swap the process-wide one for the length of a scope, so the
 * order of those scopes matters.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mesh/P256.h"
#include "platform/SecureRandom.h"
#include "support/SampleData.h"

using sample::caseById;
using sample::hex;
using sample::toHex;
using Bytes = std::vector<uint8_t>;

namespace {

// Four 64-bit words, least significant first, wrapped in a struct because a bare array cannot be
// returned by value.
struct Words {
    uint64_t w[4] = {};
};

// Only the pointer is passed on, so b must hold 32 bytes.
Words words(const Bytes& b) {
    Words r;
    p256BytesToWords(r.w, b.data());
    return r;
}

// Goes back to big-endian bytes first, so the digits stand in the same order as in the sample
// data.
std::string hexOf(const uint64_t w[4]) {
    uint8_t b[32];
    p256WordsToBytes(b, w);
    return toHex(b, 32);
}

// Does no curve check; that is left to p256IsOnCurve or to the function under test.
P256Point pointOf(const Bytes& x, const Bytes& y) {
    P256Point p;
    p256BytesToWords(p.x, x.data());
    p256BytesToWords(p.y, y.data());
    return p;
}

// Returns the buffer whatever the outcome, so a refusal shows only through ok. Tests that check
// whether the buffer was left alone call p256ComputeSharedSecret themselves with a non-zero fill.
Bytes secretOf(const Bytes& priv, const Bytes& x, const Bytes& y, bool* ok = nullptr) {
    Bytes s(32, 0);
    const bool r = p256ComputeSharedSecret(priv.data(), x.data(), y.data(), s.data());
    if (ok) *ok = r;
    return s;
}

// d x G by OpenSSL, as 64 bytes X || Y.
Bytes opensslPublicKey(const Bytes& d) {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM* k = BN_bin2bn(d.data(), 32, nullptr);
    EC_POINT* q = EC_POINT_new(g);
    // With the second point and its factor null, OpenSSL computes just k times the group's own
    // generator.
    EXPECT_EQ(EC_POINT_mul(g, q, k, nullptr, nullptr, nullptr), 1);
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    EC_POINT_get_affine_coordinates(g, q, x, y, nullptr);
    Bytes out(64);
    // The padded form keeps leading zeros; a coordinate with a zero top byte would otherwise come
    // out shorter and shift its digits.
    BN_bn2binpad(x, out.data(), 32);
    BN_bn2binpad(y, out.data() + 32, 32);
    BN_free(x);
    BN_free(y);
    BN_free(k);
    EC_POINT_free(q);
    EC_GROUP_free(g);
    return out;
}

// Holds a replacement random source for its own lifetime. The destructor sets an empty source even
// when an ASSERT leaves the scope early, so a lambda that captures locals by reference is not
// called after they are gone.
class FixedRandom {
public:
    explicit FixedRandom(platform::RandomSource s) { platform::setRandomSourceForTesting(std::move(s)); }
    ~FixedRandom() { platform::setRandomSourceForTesting({}); }
};

}  // namespace

TEST(P256, words_and_bytes_convert_both_ways) {
    Bytes one(32, 0);
    one[31] = 1;
    const Words w = words(one);
    EXPECT_EQ(w.w[0], 1u);
    EXPECT_EQ(w.w[1] | w.w[2] | w.w[3], 0u);

    Bytes b(32);
    // Bytes 1 to 32 are all different, so a swapped word or byte shows: the first eight form w[3]
    // and the last eight, 0x19 to 0x20, form w[0].
    for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(i + 1);
    const Words v = words(b);
    EXPECT_EQ(v.w[3], 0x0102030405060708ull);
    EXPECT_EQ(v.w[0], 0x191A1B1C1D1E1F20ull);
    Bytes back(32);
    p256WordsToBytes(back.data(), v.w);
    EXPECT_EQ(back, b);
}

TEST(P256, public_keys_and_shared_secrets_of_the_published_data) {
    // The strings are field names within the sample case. Cases 8.7 and data set 1 appear twice
    // with the roles exchanged, so both sides have to reach the same secret.
    struct Pair {
        const char *id, *priv, *pubX, *pubY, *peerX, *peerY, *secret;
    } cases[] = {
        {"cavp-ecccdh:P-256:COUNT=0", "dIUT", "QIUTx", "QIUTy", "QCAVSx", "QCAVSy", "ZIUT"},
        {"cavp-ecccdh:P-256:COUNT=1", "dIUT", "QIUTx", "QIUTy", "QCAVSx", "QCAVSy", "ZIUT"},
        {"8.7", "ProvisionerPrivateKey", "ProvisionerPublicKeyX", "ProvisionerPublicKeyY", "DevicePublicKeyX",
         "DevicePublicKeyY", "ECDHSecret"},
        {"8.7", "DevicePrivateKey", "DevicePublicKeyX", "DevicePublicKeyY", "ProvisionerPublicKeyX",
         "ProvisionerPublicKeyY", "ECDHSecret"},
        {"core:P-256-data-set-1", "PrivateKeyA", "PublicKeyAX", "PublicKeyAY", "PublicKeyBX", "PublicKeyBY",
         "DHKey"},
        {"core:P-256-data-set-1", "PrivateKeyB", "PublicKeyBX", "PublicKeyBY", "PublicKeyAX", "PublicKeyAY",
         "DHKey"},
    };
    for (const Pair& p : cases) {
        const auto& c = caseById(p.id);
        const Words d = words(hex(c, p.priv));
        P256Point q;
        p256ScalarMultiply(q, kP256Generator, d.w);
        EXPECT_EQ(hexOf(q.x), toHex(hex(c, p.pubX))) << p.id << " " << p.priv;
        EXPECT_EQ(hexOf(q.y), toHex(hex(c, p.pubY))) << p.id << " " << p.priv;

        bool ok = false;
        EXPECT_EQ(toHex(secretOf(hex(c, p.priv), hex(c, p.peerX), hex(c, p.peerY), &ok)), toHex(hex(c, p.secret)))
            << p.id << " " << p.priv;
        EXPECT_TRUE(ok);
    }
}

TEST(P256, multiples_of_g_match_openssl) {
    // A fixed seed gives the same scalars on each run, so a failure can be repeated.
    std::mt19937_64 rng(21);
    for (int i = 0; i < 64; ++i) {
        Bytes d(32);
        for (auto& x : d) x = static_cast<uint8_t>(rng());
        // Clears 31, 23, 15 and 7 leading bytes for i = 0 to 3, which leaves scalars of at most 1,
        // 9, 17 and 25 bytes.
        if (i < 4) std::memset(d.data(), 0, 31 - i * 8);  // short scalars too
        if (i == 4) d.assign(32, 0), d[31] = 2;
        const Words k = words(d);
        P256Point q;
        p256ScalarMultiply(q, kP256Generator, k.w);
        EXPECT_EQ(hexOf(q.x) + hexOf(q.y), toHex(opensslPublicKey(d))) << toHex(d);
    }
}

TEST(P256, n_minus_1_times_g_is_minus_g_and_1_times_g_is_g) {
    uint64_t k[4];
    std::memcpy(k, kP256Order, sizeof k);
    // n is odd, so its low word is not zero and the subtraction needs no borrow from the next
    // word.
    k[0] -= 1;
    P256Point q;
    p256ScalarMultiply(q, kP256Generator, k);
    uint64_t minusY[4];
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        // Negating a point keeps x and turns y into p - y, computed here word by word. A negative
        // difference wraps in 128 bits and sets the whole upper half, so its lowest bit is the
        // next borrow: 0 - 1 gives a low word of all ones and borrow 1.
        const unsigned __int128 d = static_cast<unsigned __int128>(kP256Prime[i]) - kP256Generator.y[i] - borrow;
        minusY[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    EXPECT_EQ(hexOf(q.x), hexOf(kP256Generator.x));
    EXPECT_EQ(hexOf(q.y), hexOf(minusY));

    const uint64_t one[4] = {1, 0, 0, 0};
    p256ScalarMultiply(q, kP256Generator, one);
    EXPECT_EQ(hexOf(q.x) + hexOf(q.y), hexOf(kP256Generator.x) + hexOf(kP256Generator.y));

    // n - 2 is the largest scalar the ladder itself runs through.
    k[0] -= 1;
    p256ScalarMultiply(q, kP256Generator, k);
    Bytes d(32);
    p256WordsToBytes(d.data(), k);
    EXPECT_EQ(hexOf(q.x) + hexOf(q.y), toHex(opensslPublicKey(d)));

    // Zero times G is the point at infinity, which has no affine coordinates; it is reported as x
    // = y = 0, hence 2 x 64 zero digits.
    const uint64_t zero[4] = {};
    p256ScalarMultiply(q, kP256Generator, zero);
    EXPECT_EQ(hexOf(q.x) + hexOf(q.y), std::string(128, '0'));
}

TEST(P256, initial_z_does_not_change_the_result) {
    const auto& c = caseById("cavp-ecccdh:P-256:COUNT=0");
    const Words d = words(hex(c, "dIUT"));
    const P256Point peer = pointOf(hex(c, "QCAVSx"), hex(c, "QCAVSy"));
    P256Point plain;
    p256ScalarMultiply(plain, peer, d.w);
    EXPECT_EQ(hexOf(plain.x), toHex(hex(c, "ZIUT")));

    std::mt19937_64 rng(5);
    // Scaling a projective point leaves its affine value unchanged, so any usable Z must give the
    // plain result. p and 0 are both zero modulo p and cannot serve as a Z, and all ones lies
    // above p; these must not disturb the result either.
    std::vector<std::array<uint64_t, 4>> zs = {{1, 0, 0, 0},
                                               {kP256Prime[0], kP256Prime[1], kP256Prime[2], kP256Prime[3]},
                                               {~0ull, ~0ull, ~0ull, ~0ull},
                                               {0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) zs.push_back({rng(), rng(), rng(), rng()});
    for (const auto& z : zs) {
        P256Point r;
        p256ScalarMultiply(r, peer, d.w, z.data());
        EXPECT_EQ(hexOf(r.x) + hexOf(r.y), hexOf(plain.x) + hexOf(plain.y));
    }
}

TEST(P256, key_pairs_differ_lie_on_the_curve_and_agree_on_a_secret) {
    Bytes ax(32), ay(32), ad(32), bx(32), by(32), bd(32);
    ASSERT_EQ(p256MakeKeyPair(ax.data(), ay.data(), ad.data()), 1);
    ASSERT_EQ(p256MakeKeyPair(bx.data(), by.data(), bd.data()), 1);
    EXPECT_NE(ad, bd);
    EXPECT_NE(ax, bx);
    EXPECT_TRUE(p256IsOnCurve(pointOf(ax, ay)));
    EXPECT_TRUE(p256IsOnCurve(pointOf(bx, by)));
    // Ties the private key to its public key independently of the code under test.
    EXPECT_EQ(toHex(opensslPublicKey(ad)), toHex(ax) + toHex(ay));

    bool ok1 = false, ok2 = false;
    const Bytes s1 = secretOf(ad, bx, by, &ok1);
    const Bytes s2 = secretOf(bd, ax, ay, &ok2);
    EXPECT_TRUE(ok1 && ok2);
    // Both sides compute the same point, since a(bG) = b(aG).
    EXPECT_EQ(s1, s2);
}

TEST(P256, key_pair_fails_without_random_or_after_16_unusable_candidates) {
    // The 0xAA fill reveals any write to the outputs by a failed call.
    Bytes x(32, 0xAA), y(32, 0xAA), d(32, 0xAA);
    const Bytes untouched(32, 0xAA);
    {
        FixedRandom r([](uint8_t*, std::size_t) { return false; });
        EXPECT_EQ(p256MakeKeyPair(x.data(), y.data(), d.data()), 0);
    }
    int draws = 0;
    {
        // The source reports success but delivers zero, which is no valid private key, so each
        // candidate is rejected and another one drawn.
        FixedRandom r([&](uint8_t* out, std::size_t n) {
            ++draws;
            std::memset(out, 0, n);
            return true;
        });
        EXPECT_EQ(p256MakeKeyPair(x.data(), y.data(), d.data()), 0);
    }
    EXPECT_EQ(draws, 16);
    EXPECT_EQ(x, untouched);
    EXPECT_EQ(y, untouched);
    EXPECT_EQ(d, untouched);

    // A candidate at or above n is brought below it by one subtraction.
    {
        FixedRandom r([](uint8_t* out, std::size_t n) {
            std::memset(out, 0xFF, n);
            return true;
        });
        ASSERT_EQ(p256MakeKeyPair(x.data(), y.data(), d.data()), 1);
    }
    // The expected key is 2^256 - 1 - n. One subtraction is enough because n is above 2^255, so no
    // 256-bit value reaches 2n.
    uint64_t expect[4], ones[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned __int128 t = static_cast<unsigned __int128>(ones[i]) - kP256Order[i] - borrow;
        expect[i] = static_cast<uint64_t>(t);
        borrow = static_cast<uint64_t>(t >> 64) & 1;
    }
    EXPECT_EQ(toHex(d), hexOf(expect));
    EXPECT_EQ(toHex(opensslPublicKey(d)), toHex(x) + toHex(y));
}

TEST(P256, shared_secret_refuses_peer_keys_off_the_curve) {
    const auto& c = caseById("cavp-ecccdh:P-256:COUNT=1");
    const Bytes d = hex(c, "dIUT"), px = hex(c, "QCAVSx"), py = hex(c, "QCAVSy");
    for (int coord = 0; coord < 2; ++coord) {
        for (int bit : {0, 1, 7, 100, 200, 255}) {
            Bytes x = px, y = py;
            Bytes& t = coord ? y : x;
            // The bytes are big-endian, so bit 0 sits in byte 31; bit 100 is in byte 31 - 12 = 19
            // with mask 0x10.
            t[31 - bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            Bytes s(32, 0x55);
            EXPECT_FALSE(p256ComputeSharedSecret(d.data(), x.data(), y.data(), s.data())) << coord << " " << bit;
            EXPECT_EQ(s, Bytes(32, 0x55));
        }
    }
    // Valid coordinates run from 0 to p - 1, so p itself is the first value out of range.
    Bytes p(32);
    p256WordsToBytes(p.data(), kP256Prime);
    bool ok = true;
    secretOf(d, p, py, &ok);
    EXPECT_FALSE(ok);
    secretOf(d, px, p, &ok);
    EXPECT_FALSE(ok);
    // (0, 0) does not satisfy the curve equation, as b is not zero; it is also how the scalar
    // multiplication reports infinity.
    secretOf(d, Bytes(32, 0), Bytes(32, 0), &ok);
    EXPECT_FALSE(ok);
}

TEST(P256, shared_secret_fails_when_random_fails_or_the_product_is_infinity) {
    const auto& c = caseById("cavp-ecccdh:P-256:COUNT=0");
    const Bytes d = hex(c, "dIUT"), px = hex(c, "QCAVSx"), py = hex(c, "QCAVSy");
    bool ok = true;
    {
        FixedRandom r([](uint8_t*, std::size_t) { return false; });
        secretOf(d, px, py, &ok);
    }
    EXPECT_FALSE(ok);
    // n times any point of the curve is infinity, and so is 0 times it; neither has an x to use as
    // a secret.
    Bytes n(32);
    p256WordsToBytes(n.data(), kP256Order);
    secretOf(n, px, py, &ok);
    EXPECT_FALSE(ok);
    secretOf(Bytes(32, 0), px, py, &ok);
    EXPECT_FALSE(ok);
}

// (0, sqrt(b)) lies on the curve, and the ladder's final 1/Z has the peer's x as a
// factor: the inversion then sees 0. It must come back (the key is refused, nothing
// written) instead of spinning. The call runs on its own thread so a hang fails here.
TEST(P256, a_peer_key_with_x_zero_is_refused_without_hanging) {
    const Bytes d = hex(caseById("cavp-ecccdh:P-256:COUNT=0"), "dIUT");
    const Bytes x(32, 0);
    Bytes y(32);
    // Least significant word first, like the other word arrays.
    const uint64_t sqrtB[4] = {0x28bf856a174f93f4ULL, 0x541c2af31dae8717ULL, 0x2433bd5d84a06bb6ULL,
                               0x66485c780e2f83d7ULL};
    p256WordsToBytes(y.data(), sqrtB);
    P256Point peer;
    p256BytesToWords(peer.y, y.data());
    ASSERT_TRUE(p256IsOnCurve(peer));

    // After a timeout the detached thread may outlive the test, so it shares ownership of the
    // promise and holds its own copies of the inputs.
    auto done = std::make_shared<std::promise<std::pair<bool, Bytes>>>();
    auto result = done->get_future();
    std::thread([done, d, x, y] {
        Bytes s(32, 0x55);
        const bool ok = p256ComputeSharedSecret(d.data(), x.data(), y.data(), s.data());
        done->set_value({ok, s});
    }).detach();
    // Has to stop the test before get(), which would block for as long as the call hangs.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "inversion of 0 does not end";
    const auto [ok, s] = result.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(s, Bytes(32, 0x55));
}

#include "sim/SimCrypto.h"

#include "mesh/MeshCrypto.h"
#include "mesh/P256.h"

namespace sim::crypto {

Bytes aes(const Bytes& key, const Bytes& block)
{
    Bytes out = block;
    out.resize(16);
    MeshCryptoContext ctx;
    ctx.init();
    ctx.key = key.data();
    ctx.block = out.data();
    aesExpandKey(ctx);
    aesEncryptBlock(ctx);
    ctx.clear();
    return out;
}

Bytes cmac(const Bytes& key, const Bytes& message)
{
    Bytes tag(16);
    MeshCryptoContext ctx;
    ctx.init();
    aesCmac(ctx, key.data(), message.data(), uint32_t(message.size()), tag.data());
    ctx.clear();
    return tag;
}

Bytes ccmEncrypt(const Bytes& key, const Bytes& nonce, const Bytes& plain, unsigned micBytes)
{
    Bytes out(plain.size() + micBytes);
    MeshCryptoContext ctx;
    ctx.init();
    aesCcmEncrypt(ctx, key.data(), nonce.data(), plain.data(), uint32_t(plain.size()), out.data(),
                  out.data() + plain.size(), micBytes * 8);
    ctx.clear();
    return out;
}

std::optional<Bytes> ccmDecrypt(const Bytes& key, const Bytes& nonce, const Bytes& cipherAndMic, unsigned micBytes)
{
    if (cipherAndMic.size() < micBytes)
        return std::nullopt;
    Bytes plain(cipherAndMic.size());
    uint32_t plainLength = 0;
    MeshCryptoContext ctx;
    ctx.init();
    bool rejected = aesCcmDecrypt(ctx, key.data(), nonce.data(), cipherAndMic.data(), uint32_t(cipherAndMic.size()),
                                  micBytes, plain.data(), &plainLength);
    ctx.clear();
    if (rejected)
        return std::nullopt;
    plain.resize(plainLength);
    return plain;
}

Bytes s1(const Bytes& m) { return cmac(Bytes(16, 0), m); }
Bytes s1(std::string_view text) { return s1(Bytes(text.begin(), text.end())); }

Bytes k1(const Bytes& n, const Bytes& salt, const Bytes& p) { return cmac(cmac(salt, n), p); }

NetworkKeys k2(const Bytes& netKey, const Bytes& p)
{
    Bytes t = cmac(s1("smk2"), netKey);
    Bytes t1 = cmac(t, cat({p, {0x01}}));
    Bytes t2 = cmac(t, cat({t1, p, {0x02}}));
    Bytes t3 = cmac(t, cat({t2, p, {0x03}}));
    return NetworkKeys{uint8_t(t1[15] & 0x7F), t2, t3};
}

Bytes k3(const Bytes& netKey)
{
    Bytes t = cmac(s1("smk3"), netKey);
    return slice(cmac(t, Bytes{'i', 'd', '6', '4', 0x01}), 8, 8);
}

uint8_t k4(const Bytes& appKey)
{
    Bytes t = cmac(s1("smk4"), appKey);
    return uint8_t(cmac(t, Bytes{'i', 'd', '6', 0x01})[15] & 0x3F);
}

Bytes beaconKey(const Bytes& netKey) { return k1(netKey, s1("nkbk"), Bytes{'i', 'd', '1', '2', '8', 0x01}); }

uint16_t virtualAddress(const Bytes& labelUuid)
{
    Bytes hash = cmac(s1("vtad"), labelUuid);
    return uint16_t(0x8000 | ((hash[14] << 8 | hash[15]) & 0x3FFF));
}

} // namespace sim::crypto

// ---------------------------------------------------------------- P-256

namespace sim::crypto {

std::optional<KeyPair> makeKeyPair()
{
    KeyPair k{Bytes(32), Bytes(32), Bytes(32)};
    if (p256MakeKeyPair(k.x.data(), k.y.data(), k.privateKey.data()) != 1)
        return std::nullopt;
    return k;
}

std::optional<KeyPair> keyPairFromPrivate(const Bytes& privateKey)
{
    if (privateKey.size() != 32)
        return std::nullopt;
    uint64_t scalar[4];
    p256BytesToWords(scalar, privateKey.data());
    P256Point pub;
    p256ScalarMultiply(pub, kP256Generator, scalar);
    KeyPair k{privateKey, Bytes(32), Bytes(32)};
    p256WordsToBytes(k.x.data(), pub.x);
    p256WordsToBytes(k.y.data(), pub.y);
    if (k.x == Bytes(32, 0) && k.y == Bytes(32, 0))
        return std::nullopt;
    return k;
}

std::optional<Bytes> ecdh(const Bytes& privateKey, const Bytes& peerX, const Bytes& peerY)
{
    if (privateKey.size() != 32 || peerX.size() != 32 || peerY.size() != 32)
        return std::nullopt;
    Bytes secret(32);
    if (!p256ComputeSharedSecret(privateKey.data(), peerX.data(), peerY.data(), secret.data()))
        return std::nullopt;
    return secret;
}

} // namespace sim::crypto

/*
 * Wraps the AES, CCM, CMAC and key derivation primitives so that callers pass plain byte arrays
 * instead of a cipher context. The AES, CCM and CMAC wrappers each create their own
 * MeshCryptoContext, run one operation and clear it before returning, so calls share no state.
 * pecb is built on aes128; networkId and beaconKey hand over to the derivation functions.
 */
#include "mesh/TransportCrypto.h"

#include <cstring>

#include "mesh/MeshCrypto.h"

namespace tcrypto {

void aes128(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
    MeshCryptoContext ctx;
    std::memcpy(out, in, 16);
    // The context refers to the caller's key and output buffer; the block is encrypted in place,
    // hence the copy above.
    ctx.key = key;
    ctx.block = out;
    aesExpandKey(ctx);
    aesEncryptBlock(ctx);
    ctx.clear();
}

void ccmEncrypt(const uint8_t key[16], const uint8_t nonce[13], const uint8_t* plain, size_t length, uint8_t* cipher,
                uint8_t* mic, unsigned micBytes) {
    MeshCryptoContext ctx;
    // The MIC size goes in as bits here, so 4 octets become 32.
    aesCcmEncrypt(ctx, key, nonce, plain, static_cast<uint32_t>(length), cipher, mic, micBytes * 8);
    ctx.clear();
}

bool ccmDecrypt(const uint8_t key[16], const uint8_t nonce[13], const uint8_t* in, size_t inLength, unsigned micBytes,
                uint8_t* plain) {
    MeshCryptoContext ctx;
    uint32_t outLength = 0;
    // The primitive returns true on failure, the reverse of this function's result, and takes the
    // MIC size in octets.
    const bool rejected =
        aesCcmDecrypt(ctx, key, nonce, in, static_cast<uint32_t>(inLength), micBytes, plain, &outLength);
    ctx.clear();
#ifdef TAVRIX_FUZZING
    // Fuzz builds only: a fuzzer cannot forge a MIC, so a wrong one passes and
    // the bytes reach the layers above. A PDU too short for its MIC still fails.
    if (rejected && in && plain && inLength >= micBytes) return true;
#endif
    return !rejected;
}

void cmac(const uint8_t key[16], const uint8_t* message, size_t length, uint8_t tag[16]) {
    MeshCryptoContext ctx;
    aesCmac(ctx, key, message, static_cast<uint32_t>(length), tag);
    ctx.clear();
}

std::array<uint8_t, 16> pecb(const uint8_t privacyKey[16], uint32_t ivIndex, const uint8_t privacyRandom[7]) {
    uint8_t plain[16] = {};
    // Octets 0 to 4 stay zero. The IV index goes in big-endian, so 0x12345678 puts 0x12 in octet 5
    // and 0x78 in octet 8.
    plain[5] = uint8_t(ivIndex >> 24);
    plain[6] = uint8_t(ivIndex >> 16);
    plain[7] = uint8_t(ivIndex >> 8);
    plain[8] = uint8_t(ivIndex);
    std::memcpy(plain + 9, privacyRandom, 7);
    std::array<uint8_t, 16> out{};
    aes128(privacyKey, plain, out.data());
    return out;
}

std::array<uint8_t, 8> networkId(const uint8_t netKey[16]) {
    std::array<uint8_t, 8> id{};
    meshK3(netKey, id.data());
    return id;
}

std::array<uint8_t, 16> beaconKey(const uint8_t netKey[16]) {
    std::array<uint8_t, 16> key{};
    deriveBeaconKey(netKey, key.data());
    return key;
}

}  // namespace tcrypto

#pragma once
// The simulated devices' view of mesh cryptography. Only the block-level primitives (AES-128,
// AES-CMAC, AES-CCM, P-256) come from the system; the key derivations are written here from
// AES-CMAC, so a wrong derivation in the system shows against the simulated devices.
#include <optional>
#include <string_view>

#include "sim/SimBytes.h"

namespace sim::crypto {

Bytes aes(const Bytes& key, const Bytes& block);
Bytes cmac(const Bytes& key, const Bytes& message);
// Ciphertext followed by the MIC (micBytes 4 or 8).
Bytes ccmEncrypt(const Bytes& key, const Bytes& nonce, const Bytes& plain, unsigned micBytes);
// Plain text, or nothing when the MIC does not match.
std::optional<Bytes> ccmDecrypt(const Bytes& key, const Bytes& nonce, const Bytes& cipherAndMic, unsigned micBytes);

Bytes s1(const Bytes& m);
Bytes s1(std::string_view text);
Bytes k1(const Bytes& n, const Bytes& salt, const Bytes& p);

struct NetworkKeys {
    uint8_t nid = 0;
    Bytes encryptionKey;
    Bytes privacyKey;
};
NetworkKeys k2(const Bytes& netKey, const Bytes& p = Bytes{0x00});
Bytes k3(const Bytes& netKey);  // Network ID, 8 bytes
uint8_t k4(const Bytes& appKey);  // AID, 6 bits
Bytes beaconKey(const Bytes& netKey);
uint16_t virtualAddress(const Bytes& labelUuid);

struct KeyPair {
    Bytes privateKey;  // 32 bytes, big-endian
    Bytes x, y;        // 32 bytes each
};
std::optional<KeyPair> makeKeyPair();
// The key pair of a known private key (for the published sample data).
std::optional<KeyPair> keyPairFromPrivate(const Bytes& privateKey);
// ECDH: x coordinate of privateKey * (x, y); nothing when the peer key is not on the curve.
std::optional<Bytes> ecdh(const Bytes& privateKey, const Bytes& peerX, const Bytes& peerY);

} // namespace sim::crypto

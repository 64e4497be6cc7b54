#pragma once
// The few shapes in which the Transport uses the mesh security primitives.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tcrypto {

// AES-128 of one block.
void aes128(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// AES-CCM without associated data; `micBytes` is 4 or 8.
void ccmEncrypt(const uint8_t key[16], const uint8_t nonce[13], const uint8_t* plain, size_t length, uint8_t* cipher,
                uint8_t* mic, unsigned micBytes);

// `in` is the ciphertext followed by its MIC; writes `inLength - micBytes` octets.
// Returns true when the MIC matches.
bool ccmDecrypt(const uint8_t key[16], const uint8_t nonce[13], const uint8_t* in, size_t inLength, unsigned micBytes,
                uint8_t* plain);

void cmac(const uint8_t key[16], const uint8_t* message, size_t length, uint8_t tag[16]);

// PECB = AES(privacy key, 0x0000000000 || IV index || the 7-octet privacy random):
// its first 6 octets mask CTL|TTL, SEQ and SRC of a network PDU.
std::array<uint8_t, 16> pecb(const uint8_t privacyKey[16], uint32_t ivIndex, const uint8_t privacyRandom[7]);

// k3 of a network key.
std::array<uint8_t, 8> networkId(const uint8_t netKey[16]);
// k1 of a network key with the salt s1("nkbk") and P = "id128" || 0x01.
std::array<uint8_t, 16> beaconKey(const uint8_t netKey[16]);

}  // namespace tcrypto

#pragma once
// Symmetric primitives of mesh security: AES-128 (forward cipher only), AES-CMAC,
// AES-CCM without associated data, and the mesh derivations s1, k1, k2, k3, k4 and
// the virtual-address hash. Byte strings are big-endian as the standards print them.
//
// Every function is a pure function of its arguments. Block-level operations work
// on a MeshCryptoContext that the caller owns; nothing in it outlives an operation,
// so threads never share one.
#include <cstddef>
#include <cstdint>

#include "storage/NetworkModelRecords.h"

// Salt and P texts of the mesh key derivations, in the order of the label table.
enum class MeshLabel : uint8_t {
    Prck,   // provisioning ConfirmationKey
    Prsk,   // provisioning SessionKey
    Prsn,   // provisioning SessionNonce
    Prdk,   // provisioning DeviceKey
    Smk3,   // k3 salt
    Smk4,   // k4 salt
    Id64,   // k3 P
    Nkik,   // IdentityKey salt
    Id128,  // IdentityKey / BeaconKey P
    Smk2,   // k2 salt
    Id6,    // k4 P
    Nkbk,   // BeaconKey salt
    Vtad,   // virtual address salt
};
inline constexpr std::size_t kMeshLabelCount = 13;

struct MeshCryptoLabel {
    char text[5];    // not NUL-terminated when all five are used ("id128")
    uint8_t length;  // 4, except 5 for "id128" and 3 for "id6"
};

struct MeshCryptoContext {
    uint8_t* block = nullptr;        // the block that aesEncryptBlock encrypts in place
    uint8_t roundKeys[11][16] = {};  // expanded AES-128 key
    const uint8_t* key = nullptr;    // the 16-byte key that aesExpandKey expands
    MeshCryptoLabel labels[kMeshLabelCount] = {};

    // Clears the key pointer and fills the label table.
    void init();
    // Sets every byte of the context to zero (round keys included).
    void clear();

    const uint8_t* labelBytes(MeshLabel label) const;
    uint8_t labelLength(MeshLabel label) const;

    // Virtual address (0x8000..0xBFFF) of a 16-byte Label UUID; needs init() first.
    uint16_t virtualAddress(const uint8_t labelUuid[16]);
};

// FIPS-197 key expansion of the 16-byte key at ctx.key into ctx.roundKeys.
void aesExpandKey(MeshCryptoContext& ctx);
// Encrypts the 16 bytes at ctx.block in place with ctx.roundKeys.
void aesEncryptBlock(MeshCryptoContext& ctx);

// RFC 4493 AES-CMAC; `message` may be null when `length` is 0.
void aesCmac(MeshCryptoContext& ctx, const uint8_t key[16], const uint8_t* message, uint32_t length,
             uint8_t tag[16]);

// CCM counter mode: block i (from 1) uses the counter block with i written big-endian
// into its last two bytes; `counterBlock` is left holding the last counter used.
// `output` may equal `data`.
void aesCtrCrypt(MeshCryptoContext& ctx, const uint8_t key[16], const uint8_t* data, uint32_t length,
                 uint8_t* output, uint8_t counterBlock[16]);

// AES-CCM with a 13-byte nonce, a 2-byte length field and no associated data.
// `length` is at most 65535. The MIC is micBits / 8 bytes; micBits 0 means 64.
// `ciphertext` may equal `plaintext`.
void aesCcmEncrypt(MeshCryptoContext& ctx, const uint8_t key[16], const uint8_t nonce[13],
                   const uint8_t* plaintext, uint32_t length, uint8_t* ciphertext, uint8_t* mic,
                   uint32_t micBits);

// Decrypts `input` (ciphertext followed by a micLength-byte MIC) into `plaintext`.
// Returns false when the MIC matches and true when the message is rejected (MIC
// mismatch or a failed precondition). On a mismatch the output holds the decrypted
// bytes, which the caller discards. `plaintext` may equal `input`.
bool aesCcmDecrypt(MeshCryptoContext& ctx, const uint8_t key[16], const uint8_t nonce[13],
                   const uint8_t* input, uint32_t inputLength, uint32_t micLength, uint8_t* plaintext,
                   uint32_t* plaintextLength);

// s1(M): AES-CMAC under the all-zero key.
void meshS1(const uint8_t* message, uint32_t length, uint8_t out[16]);
// k1(N, SALT, P) = AES-CMAC(AES-CMAC(SALT, N), P).
void meshK1(const uint8_t* n, uint32_t nLength, const uint8_t salt[16], const uint8_t* p, uint32_t pLength,
            uint8_t out[16]);
// k2(N, P): NID (7 bits), encryption key and privacy key; P of 1 to 16 bytes.
void meshK2(const uint8_t netKey[16], const uint8_t* p, uint32_t pLength, uint8_t& nid,
            uint8_t encryptionKey[16], uint8_t privacyKey[16]);
// k3(N): the 64-bit Network ID.
void meshK3(const uint8_t netKey[16], uint8_t networkId[8]);
// k4(N): the 6-bit AID.
uint8_t meshK4(const uint8_t appKey[16]);

// k2 with P = 0x00: a record with NID, encryption key and privacy key set and every
// other field zero; the caller fills in the index and the key.
NetKeyRecord deriveNetworkKeys(const uint8_t netKey[16]);
// k4 of an application key.
uint8_t deriveAid(const uint8_t appKey[16]);
// k1 with salt s1("nkbk") and P "id128" || 0x01: the key of secure network beacons.
void deriveBeaconKey(const uint8_t netKey[16], uint8_t beaconKey[16]);
// k1 with salt s1("nkik") and P "id128" || 0x01: the key of node identity advertising.
void deriveIdentityKey(const uint8_t netKey[16], uint8_t identityKey[16]);
// k1(secret, salt, label) for the provisioning keys: label is Prck, Prsk, Prsn or Prdk.
void deriveProvisioningKey(const uint8_t* secret, uint32_t secretLength, const uint8_t salt[16],
                           MeshLabel label, uint8_t out[16]);

// Overwrites `len` bytes in a way the compiler keeps, for key material on the stack.
void meshSecureZero(void* p, std::size_t len);

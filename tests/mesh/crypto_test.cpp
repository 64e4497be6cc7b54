/*
 * Checks the mesh cryptography against published sample values looked up by caseById(), against
 * OpenSSL on the same random input, and for properties such as round trips and rejection of
 * altered data. Small helpers turn the pointer-based functions into calls on byte vectors, with
 * the MIC right after the ciphertext so that both compare as one string. The derivation tests go
 * from a root key to the keys, identifiers and addresses made from it. The AES-CCM tests then
 * cover block boundaries, shared buffers, MIC sizes and refused arguments. Random inputs come from
 * fixed seeds, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mesh/MeshCrypto.h"
#include "support/SampleData.h"

using sample::caseById;
using sample::hex;
using sample::toHex;
using Bytes = std::vector<uint8_t>;

namespace {

// Reference CMAC, independent of the code under test. The checks are EXPECT rather than ASSERT
// because GoogleTest's ASSERT macros return without a value and cannot be used in a function that
// returns Bytes.
Bytes opensslCmac(const Bytes& key, const Bytes& msg) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char cipher[] = "AES-128-CBC";
    // CMAC in EVP_MAC has no default cipher, so it must be named here; a length of 0 makes OpenSSL
    // measure the string itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
    Bytes tag(16);
    size_t len = 0;
    EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
    EXPECT_EQ(EVP_MAC_final(ctx, tag.data(), &len, tag.size()), 1);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return tag;
}

// AES-CCM of OpenSSL with L = 2 and no associated data: ciphertext followed by the MIC.
Bytes opensslCcm(const Bytes& key, const Bytes& nonce, const Bytes& pt, int micBytes) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr), 1);
    // Nonce and MIC lengths must be set between choosing the cipher and supplying the key and
    // nonce. A 13-byte nonce leaves L = 15 - 13 = 2 bytes for the message length.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, micBytes, nullptr);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()), 1);
    int len = 0;
    // CCM authenticates the message length in its first block, so the total has to be announced
    // before the data.
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &len, nullptr, static_cast<int>(pt.size())), 1);
    Bytes out(pt.size() + micBytes);
    // A null input means "no data" to OpenSSL 3.0 and the tag is then never
    // computed, so an empty plaintext still passes a real pointer.
    const uint8_t none = 0;
    const uint8_t* in = pt.empty() ? &none : pt.data();
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, in, static_cast<int>(pt.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + pt.size(), &len), 1);
    // The MIC goes straight behind the ciphertext, the same layout ccmEncrypt() returns; the final
    // call above yields no further bytes in CCM.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, micBytes, out.data() + pt.size()), 1);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes aesBlock(const Bytes& key, const Bytes& block) {
    MeshCryptoContext ctx;
    ctx.init();
    // aesEncryptBlock() works in place through ctx.block, so a copy is encrypted and the caller's
    // block stays intact.
    Bytes b = block;
    // init() leaves key null, so the pointers are set after it, and the key schedule must be
    // expanded before the block is encrypted.
    ctx.key = key.data();
    ctx.block = b.data();
    aesExpandKey(ctx);
    aesEncryptBlock(ctx);
    return b;
}

Bytes cmac(const Bytes& key, const Bytes& msg) {
    MeshCryptoContext ctx;
    Bytes tag(16);
    aesCmac(ctx, key.data(), msg.data(), static_cast<uint32_t>(msg.size()), tag.data());
    return tag;
}

Bytes ccmEncrypt(const Bytes& key, const Bytes& nonce, const Bytes& pt, uint32_t micBits) {
    MeshCryptoContext ctx;
    // Zero selects the 64-bit MIC, hence 8 bytes; otherwise 32 bits give 4. The buffer must have
    // this room, as the MIC is written at out.data() + pt.size().
    const uint32_t m = micBits == 0 ? 8 : micBits / 8;
    Bytes out(pt.size() + m);
    aesCcmEncrypt(ctx, key.data(), nonce.data(), pt.data(), static_cast<uint32_t>(pt.size()), out.data(),
                  out.data() + pt.size(), micBits);
    return out;
}

// Returns the rejection flag; `pt` receives the plaintext.
bool ccmDecrypt(const Bytes& key, const Bytes& nonce, const Bytes& in, uint32_t micBytes, Bytes& pt) {
    MeshCryptoContext ctx;
    // The 0xEE fill and the 0xDEAD length are markers: a length left unwritten would exceed
    // in.size() for the inputs used here and fail the check below.
    pt.assign(in.size() + 1, 0xEE);
    uint32_t len = 0xDEAD;
    const bool rejected = aesCcmDecrypt(ctx, key.data(), nonce.data(), in.data(), static_cast<uint32_t>(in.size()),
                                        micBytes, pt.data(), &len);
    EXPECT_LE(len, in.size());
    pt.resize(len);
    return rejected;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(Aes, encrypts_the_fips197_blocks) {
    for (const char* id : {"fips197:C.1", "fips197:B"}) {
        const auto& c = caseById(id);
        EXPECT_EQ(toHex(aesBlock(hex(c, "Key"), hex(c, "Plaintext"))), toHex(hex(c, "Ciphertext"))) << id;
    }
}

TEST(AesCmac, reproduces_rfc4493_examples) {
    for (const char* id : {"rfc4493:4.example1", "rfc4493:4.example2", "rfc4493:4.example3", "rfc4493:4.example4"}) {
        const auto& c = caseById(id);
        EXPECT_EQ(toHex(cmac(hex(c, "K"), hex(c, "M"))), toHex(hex(c, "T"))) << id;
    }
}

TEST(AesCmac, matches_openssl_for_every_length_up_to_600_bytes) {
    std::mt19937 rng(7);
    const Bytes key = randomBytes(rng, 16);
    // Stepping through each length covers the empty message, partial last blocks and exact
    // multiples of 16; CMAC uses a different subkey for a complete last block than for a padded
    // one.
    for (std::size_t len = 0; len <= 600; ++len) {
        const Bytes msg = randomBytes(rng, len);
        ASSERT_EQ(toHex(cmac(key, msg)), toHex(opensslCmac(key, msg))) << "length " << len;
    }
}

TEST(MeshCryptoContext, init_fills_the_label_table_in_order_and_clear_zeroes_everything) {
    MeshCryptoContext ctx;
    ctx.init();
    // The position in this array is cast to MeshLabel, so it must follow the enumeration, and it
    // needs as many entries as kMeshLabelCount because the loop runs that far.
    const char* texts[] = {"prck", "prsk", "prsn", "prdk", "smk3", "smk4", "id64",
                           "nkik", "id128", "smk2", "id6", "nkbk", "vtad"};
    for (std::size_t i = 0; i < kMeshLabelCount; ++i) {
        const auto label = static_cast<MeshLabel>(i);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx.labelBytes(label)), ctx.labelLength(label)),
                  texts[i]);
    }
    EXPECT_EQ(ctx.key, nullptr);

    Bytes key(16, 0x5A);
    ctx.key = key.data();
    aesExpandKey(ctx);
    ctx.clear();
    // The object is read byte by byte, padding included, so clear() has to wipe the whole object
    // and not only its members.
    const auto* raw = reinterpret_cast<const uint8_t*>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
}

TEST(MeshDerivations, reproduce_s1_k1_k2_k3_k4_sample_data) {
    {
        const auto& c = caseById("8.1.1");
        Bytes out(16);
        const Bytes m = hex(c, "M");
        meshS1(m.data(), static_cast<uint32_t>(m.size()), out.data());
        EXPECT_EQ(toHex(out), toHex(hex(c, "s1")));
    }
    {
        const auto& c = caseById("8.1.2");
        const Bytes n = hex(c, "N"), salt = hex(c, "SALT"), p = hex(c, "P");
        Bytes out(16);
        meshK1(n.data(), 16, salt.data(), p.data(), static_cast<uint32_t>(p.size()), out.data());
        EXPECT_EQ(toHex(out), toHex(hex(c, "k1")));
    }
    for (const char* id : {"8.1.3", "8.1.4", "8.2.2", "8.2.3"}) {
        const auto& c = caseById(id);
        const Bytes n = hex(c, "N"), p = hex(c, "P");
        uint8_t nid = 0;
        Bytes enc(16), priv(16);
        meshK2(n.data(), p.data(), static_cast<uint32_t>(p.size()), nid, enc.data(), priv.data());
        EXPECT_EQ(nid, sample::number(c, "NID")) << id;
        EXPECT_EQ(toHex(enc), toHex(hex(c, "EncryptionKey"))) << id;
        EXPECT_EQ(toHex(priv), toHex(hex(c, "PrivacyKey"))) << id;
    }
    for (const char* id : {"8.1.5", "8.2.4"}) {
        const auto& c = caseById(id);
        Bytes id64(8);
        meshK3(hex(c, "N").data(), id64.data());
        EXPECT_EQ(toHex(id64), toHex(hex(c, "NetworkID"))) << id;
    }
    for (const char* id : {"8.1.6", "8.2.1"}) {
        const auto& c = caseById(id);
        EXPECT_EQ(meshK4(hex(c, "N").data()), sample::number(c, "AID")) << id;
    }
}

TEST(MeshDerivations, derive_record_fields_and_network_keys_of_the_sample_keys) {
    const auto& keys = caseById("8.2");
    const Bytes netKey = hex(keys, "NetKey");
    const NetKeyRecord rec = deriveNetworkKeys(netKey.data());
    const auto& k2 = caseById("8.2.2");
    EXPECT_EQ(rec.nid, sample::number(k2, "NID"));
    EXPECT_EQ(toHex(rec.encryptionKey), toHex(hex(k2, "EncryptionKey")));
    EXPECT_EQ(toHex(rec.privacyKey), toHex(hex(k2, "PrivacyKey")));
    // deriveNetworkKeys() fills only the derived fields. Index and NetKey stay zero, so whoever
    // needs them in the record has to set them.
    EXPECT_EQ(rec.netKeyIndex, 0);
    EXPECT_EQ(rec.netKey, (std::array<uint8_t, 16>{}));

    EXPECT_EQ(deriveAid(hex(keys, "AppKey").data()), sample::number(caseById("8.2.1"), "AID"));
    EXPECT_EQ(deriveAid(hex(caseById("8.1"), "AppKey").data()), sample::number(caseById("8.1.6"), "AID"));

    Bytes out(16);
    deriveIdentityKey(netKey.data(), out.data());
    EXPECT_EQ(toHex(out), toHex(hex(caseById("8.2.5"), "IdentityKey")));
    deriveBeaconKey(netKey.data(), out.data());
    EXPECT_EQ(toHex(out), toHex(hex(caseById("8.2.6"), "BeaconKey")));
}

TEST(MeshDerivations, reproduce_the_provisioning_keys_and_data_encryption) {
    const auto& c = caseById("8.7");
    const Bytes secret = hex(c, "ECDHSecret");
    const Bytes inputs = hex(c, "ConfirmationInputs");
    Bytes confSalt(16), provSalt(16), out(16);
    meshS1(inputs.data(), static_cast<uint32_t>(inputs.size()), confSalt.data());
    EXPECT_EQ(toHex(confSalt), toHex(hex(c, "ConfirmationSalt")));
    // The secret stays the same throughout; salt and label decide which key results. The
    // confirmation salt with Prck gives the confirmation key, while the provisioning salt below
    // gives session key, nonce and device key, told apart only by Prsk, Prsn and Prdk.
    deriveProvisioningKey(secret.data(), 32, confSalt.data(), MeshLabel::Prck, out.data());
    EXPECT_EQ(toHex(out), toHex(hex(c, "ConfirmationKey")));

    const Bytes provInputs = hex(c, "ProvisioningInputs");
    meshS1(provInputs.data(), static_cast<uint32_t>(provInputs.size()), provSalt.data());
    EXPECT_EQ(toHex(provSalt), toHex(hex(c, "ProvisioningSalt")));
    Bytes sessionKey(16), nonceFull(16);
    deriveProvisioningKey(secret.data(), 32, provSalt.data(), MeshLabel::Prsk, sessionKey.data());
    EXPECT_EQ(toHex(sessionKey), toHex(hex(c, "SessionKey")));
    deriveProvisioningKey(secret.data(), 32, provSalt.data(), MeshLabel::Prsn, nonceFull.data());
    EXPECT_EQ(toHex(nonceFull), toHex(hex(c, "SessionNonceFull")));
    deriveProvisioningKey(secret.data(), 32, provSalt.data(), MeshLabel::Prdk, out.data());
    EXPECT_EQ(toHex(out), toHex(hex(c, "DeviceKey")));

    // CCM takes 13 nonce bytes here, so the first three of the sixteen derived ones are dropped:
    // 16 - 3 = 13.
    const Bytes nonce(nonceFull.begin() + 3, nonceFull.end());
    EXPECT_EQ(toHex(ccmEncrypt(sessionKey, nonce, hex(c, "ProvisioningData"), 64)),
              toHex(hex(c, "EncProvisioningData")) + toHex(hex(c, "ProvisioningDataMIC")));
}

TEST(MeshDerivations, virtual_address_of_the_sample_label_uuid) {
    const auto& c = caseById("8.3.22");
    MeshCryptoContext ctx;
    ctx.init();
    EXPECT_EQ(ctx.virtualAddress(hex(c, "LabelUUID").data()), sample::number(c, "VirtualAddress"));
    ctx.clear();
}

TEST(MeshDerivations, virtual_addresses_have_bit_15_set_and_bit_14_clear) {
    std::mt19937 rng(3);
    MeshCryptoContext ctx;
    ctx.init();
    for (int i = 0; i < 2000; ++i) {
        const uint16_t a = ctx.virtualAddress(randomBytes(rng, 16).data());
        // Masking with 0xC000 keeps the top two bits; 0x8000 then means binary 10, the virtual
        // range 0x8000 to 0xBFFF.
        ASSERT_EQ(a & 0xC000, 0x8000) << std::hex << a;
    }
}

// The sample messages: network layer (DST || lower transport PDU under the network
// nonce), upper transport (access payload under the device or application nonce),
// obfuscation and the secure network beacon.
TEST(AesCcm, reproduces_the_sample_messages) {
    for (const char* id : {"8.3.1", "8.3.6", "8.3.16", "8.3.22"}) {
        const auto& c = caseById(id);
        for (const auto& v : c.at("NetworkPDUs").get<picojson::array>()) {
            const auto& pdu = v.get<picojson::object>();
            const uint16_t dst = static_cast<uint16_t>(sample::number(pdu, "DST"));
            const Bytes plain = cat({static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(dst)},
                                    hex(pdu, "LowerTransportPDU"));
            // The sample gives the MIC size in bits, which encryption takes as it is, while
            // decryption wants bytes: 64 / 8 = 8.
            const auto bits = static_cast<uint32_t>(sample::number(pdu, "NetMICSize"));
            const Bytes expected = cat(hex(pdu, "EncDST_EncTransportPDU"), hex(pdu, "NetMIC"));
            const Bytes key = hex(pdu, "EncryptionKey"), nonce = hex(pdu, "NetworkNonce");
            EXPECT_EQ(toHex(ccmEncrypt(key, nonce, plain, bits)), toHex(expected)) << id;
            Bytes back;
            EXPECT_FALSE(ccmDecrypt(key, nonce, expected, bits / 8, back)) << id;
            EXPECT_EQ(toHex(back), toHex(plain)) << id;

            const Bytes pecb = aesBlock(hex(pdu, "PrivacyKey"), hex(pdu, "PrivacyPlaintext"));
            EXPECT_EQ(toHex(Bytes(pecb.begin(), pecb.begin() + 6)), toHex(hex(pdu, "PECB"))) << id;
        }
        auto ut = c.find("UpperTransport");
        if (ut == c.end()) continue;
        const auto& u = ut->second.get<picojson::object>();
        // The nonce found in the sample decides the key: a device nonce goes with DevKey,
        // otherwise the application nonce goes with AppKey.
        const bool devKey = u.count("DeviceNonce") != 0;
        const Bytes key = hex(c, devKey ? "DevKey" : "AppKey");
        const Bytes nonce = hex(u, devKey ? "DeviceNonce" : "ApplicationNonce");
        const Bytes payload = hex(c, "AccessPayload");
        const Bytes sealed = ccmEncrypt(key, nonce, payload, 32);
        // The last four bytes are the 32-bit MIC. Associated data changes only the MIC in CCM, so
        // the ciphertext must match for a virtual destination too.
        EXPECT_EQ(toHex(Bytes(sealed.begin(), sealed.end() - 4)), toHex(hex(u, "EncAccessPayload"))) << id;
        // A virtual destination authenticates its Label UUID as associated data, which
        // this stack does not use; only the MIC of the other messages can match.
        const bool virtualDst = (sample::number(u, "DST") & 0xC000) == 0x8000;
        if (!virtualDst) {
            EXPECT_EQ(toHex(sealed), toHex(hex(u, "UpperTransportPDU"))) << id;
        }
    }

    const auto& b = caseById("8.4.3");
    // The full 16-byte CMAC is compared here; a beacon carries only its first eight bytes.
    const Bytes tag = cmac(hex(b, "BeaconKey"), hex(b, "AuthenticatedData"));
    EXPECT_EQ(toHex(tag), toHex(hex(b, "AuthenticationValueCMAC")));
}

TEST(AesCcm, round_trips_and_matches_openssl_for_the_edge_lengths) {
    std::mt19937 rng(11);
    const Bytes key = randomBytes(rng, 16), nonce = randomBytes(rng, 13);
    // Lengths 15, 16 and 17 straddle a cipher block, 0 has no data block, and 256 is the first to
    // need the high byte of the two-byte length field.
    for (uint32_t len : {0u, 1u, 15u, 16u, 17u, 255u, 256u, 380u}) {
        for (uint32_t bits : {32u, 64u}) {
            const Bytes pt = randomBytes(rng, len);
            const Bytes ct = ccmEncrypt(key, nonce, pt, bits);
            EXPECT_EQ(toHex(ct), toHex(opensslCcm(key, nonce, pt, static_cast<int>(bits / 8)))) << len;
            Bytes back;
            EXPECT_FALSE(ccmDecrypt(key, nonce, ct, bits / 8, back)) << len;
            EXPECT_EQ(back, pt) << len;
        }
    }
}

TEST(AesCcm, in_place_encryption_and_decryption_give_the_same_bytes) {
    std::mt19937 rng(12);
    const Bytes key = randomBytes(rng, 16), nonce = randomBytes(rng, 13), pt = randomBytes(rng, 45);
    const Bytes expected = ccmEncrypt(key, nonce, pt, 32);
    Bytes buf = pt;
    // One buffer is input and output at once. It is enlarged by 4 for the MIC, so decryption later
    // gets 45 + 4 = 49 bytes.
    buf.resize(pt.size() + 4);
    MeshCryptoContext ctx;
    aesCcmEncrypt(ctx, key.data(), nonce.data(), buf.data(), 45, buf.data(), buf.data() + 45, 32);
    EXPECT_EQ(buf, expected);
    uint32_t len = 0;
    EXPECT_FALSE(aesCcmDecrypt(ctx, key.data(), nonce.data(), buf.data(), 49, 4, buf.data(), &len));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), pt);
}

TEST(AesCcm, any_flipped_bit_of_ciphertext_or_mic_is_rejected) {
    std::mt19937 rng(13);
    const Bytes key = randomBytes(rng, 16), nonce = randomBytes(rng, 13);
    for (uint32_t len : {0u, 1u, 15u, 16u, 17u, 255u, 256u, 380u}) {
        const uint32_t bits = len % 2 ? 64 : 32;
        const Bytes ct = ccmEncrypt(key, nonce, randomBytes(rng, len), bits);
        // Ciphertext and MIC are walked bit by bit: for 380 bytes with a 4-byte MIC that is 384 *
        // 8 = 3072 variants.
        for (std::size_t bit = 0; bit < ct.size() * 8; ++bit) {
            Bytes bad = ct;
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            Bytes out;
            ASSERT_TRUE(ccmDecrypt(key, nonce, bad, bits / 8, out)) << "length " << len << " bit " << bit;
            // A failed MIC still reports the plaintext length, so callers must go by the returned
            // flag, not by the length.
            EXPECT_EQ(out.size(), len);
        }
    }
}

TEST(AesCcm, mic_length_zero_means_64_bits) {
    std::mt19937 rng(14);
    const Bytes key = randomBytes(rng, 16), nonce = randomBytes(rng, 13), pt = randomBytes(rng, 25);
    // Encryption treats 0 as 64 bits, whereas decryption refuses a MIC length of 0, as the next
    // test shows.
    const Bytes a = ccmEncrypt(key, nonce, pt, 0);
    EXPECT_EQ(a.size(), pt.size() + 8);
    EXPECT_EQ(a, ccmEncrypt(key, nonce, pt, 64));
}

TEST(AesCcm, decryption_refuses_bad_preconditions_with_one_line) {
    const Bytes key(16, 1), nonce(13, 2), in(20, 3);
    // MIC lengths must be even and from 4 to 16, so 3, 5, 18, 0 and 2 are refused; the last pair
    // fails because 7 input bytes cannot hold an 8-byte MIC.
    struct Case {
        uint32_t inLen, mic;
    } cases[] = {{20, 3}, {20, 5}, {20, 18}, {20, 0}, {20, 2}, {7, 8}};
    for (const Case& c : cases) {
        MeshCryptoContext ctx;
        Bytes out(32);
        uint32_t len = 99;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(aesCcmDecrypt(ctx, key.data(), nonce.data(), in.data(), c.inLen, c.mic, out.data(), &len));
        const std::string err = testing::internal::GetCapturedStderr();
        // Here the length is set to 0, unlike after a MIC mismatch or a null pointer.
        EXPECT_EQ(len, 0u);
        const std::string head = "[AES_CCM_Decrypt] bad precondition inlen=" + std::to_string(c.inLen) +
                                 " micByteSize=" + std::to_string(c.mic) + " alen=0 nonce=";
        EXPECT_EQ(err.substr(0, head.size()), head) << err;
        EXPECT_NE(err.find(" datatin="), std::string::npos) << err;
        EXPECT_EQ(err.back(), '\n');
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
}

TEST(AesCcm, decryption_refuses_null_buffers_without_touching_the_length) {
    const Bytes key(16, 1), nonce(13, 2), in(20, 3);
    Bytes out(32);
    uint32_t len = 99;
    MeshCryptoContext ctx;
    testing::internal::CaptureStderr();
    // The first call gets a null nonce but a valid length pointer, so the unchanged 99 shows that
    // this refusal leaves the length alone. The second call has nowhere to write it.
    EXPECT_TRUE(aesCcmDecrypt(ctx, key.data(), nullptr, in.data(), 20, 4, out.data(), &len));
    EXPECT_TRUE(aesCcmDecrypt(ctx, key.data(), nonce.data(), in.data(), 20, 4, out.data(), nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(len, 99u);
    const std::string head = "[AES_CCM_Decrypt] invalid null input key=";
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
    for (const char* part : {" nonce=", " datatin=", " dataout=", " lenout="})
        EXPECT_NE(err.find(part), std::string::npos) << part;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST(AesCcm, decryption_accepts_every_even_mic_length_from_4_to_16) {
    std::mt19937 rng(15);
    const Bytes key = randomBytes(rng, 16), nonce = randomBytes(rng, 13), pt = randomBytes(rng, 30);
    for (int m = 4; m <= 16; m += 2) {
        // OpenSSL produces the input, so decryption is tested without relying on aesCcmEncrypt()
        // to agree with it.
        const Bytes ct = opensslCcm(key, nonce, pt, m);
        Bytes back;
        EXPECT_FALSE(ccmDecrypt(key, nonce, ct, static_cast<uint32_t>(m), back)) << m;
        EXPECT_EQ(back, pt) << m;
    }
}

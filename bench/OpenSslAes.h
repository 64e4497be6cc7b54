/*
 * Keeps two OpenSSL cipher contexts, one for ECB blocks and one for CCM, and keys them anew on
 * every call, so key setup is part of the measured time. seal and open share the CCM context, so
 * one object cannot run both at once.
 */
#pragma once
// OpenSSL's AES-128 as the benchmarks compare against: one block, and CCM with
// a 13-octet nonce and no associated data, the MIC written after the ciphertext.
#include <openssl/evp.h>

#include <cstdint>

struct OsslAes {
    EVP_CIPHER_CTX* ccm = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
    ~OsslAes() {
        EVP_CIPHER_CTX_free(ccm);
        EVP_CIPHER_CTX_free(ecb);
    }
    OsslAes() = default;
    // A copy would free both contexts a second time.
    OsslAes(const OsslAes&) = delete;
    OsslAes& operator=(const OsslAes&) = delete;

    void block(const uint8_t* key, const uint8_t in[16], uint8_t out[16]) {
        int n = 0;
        EVP_EncryptInit_ex(ecb, EVP_aes_128_ecb(), nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(ecb, 0);
        EVP_EncryptUpdate(ecb, out, &n, in, 16);
    }
    void seal(const uint8_t* key, const uint8_t* nonce, const uint8_t* pt, int len, uint8_t* ct, int micBytes) {
        int n = 0;
        EVP_EncryptInit_ex(ccm, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(ccm, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
        // With no data this sets only the MIC length, which CCM needs before the key and nonce.
        EVP_CIPHER_CTX_ctrl(ccm, EVP_CTRL_AEAD_SET_TAG, micBytes, nullptr);
        EVP_EncryptInit_ex(ccm, nullptr, nullptr, key, nonce);
        // CCM authenticates the message length first, so it is declared here before any data.
        EVP_EncryptUpdate(ccm, nullptr, &n, nullptr, len);
        EVP_EncryptUpdate(ccm, ct, &n, pt, len);
        EVP_EncryptFinal_ex(ccm, ct + len, &n);
        // ct needs room for len + micBytes octets.
        EVP_CIPHER_CTX_ctrl(ccm, EVP_CTRL_AEAD_GET_TAG, micBytes, ct + len);
    }
    bool open(const uint8_t* key, const uint8_t* nonce, const uint8_t* ct, int len, uint8_t* pt, int micBytes) {
        int n = 0;
        EVP_DecryptInit_ex(ccm, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(ccm, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr);
        EVP_CIPHER_CTX_ctrl(ccm, EVP_CTRL_AEAD_SET_TAG, micBytes, const_cast<uint8_t*>(ct + len));
        EVP_DecryptInit_ex(ccm, nullptr, nullptr, key, nonce);
        EVP_DecryptUpdate(ccm, nullptr, &n, nullptr, len);
        // CCM checks the MIC in this call, so a mismatch returns false and no final step follows.
        return EVP_DecryptUpdate(ccm, pt, &n, ct, len) == 1;
    }
};

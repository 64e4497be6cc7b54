#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <string>

#include "platform/BackupCipher.h"

using platform::ByteVector;
using platform::CipherFailure;
using platform::CipherStep;

namespace {

ByteVector hex(const QJsonValue& v) {
    const QByteArray b = QByteArray::fromHex(v.toString().toLatin1());
    return ByteVector(b.begin(), b.end());
}

ByteVector text(const QJsonValue& v) {
    const QByteArray b = v.toString().toUtf8();
    return ByteVector(b.begin(), b.end());
}

QJsonArray vectors(const QString& kind) {
    QFile file(TAVRIX_TESTDATA_DIR "/backup-crypto-vectors.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonArray out;
    for (const QJsonValue& c : QJsonDocument::fromJson(file.readAll()).object().value("cases").toArray())
        if (c.toObject().value("kind").toString() == kind) out.append(c);
    return out;
}

TEST(BackupCipher, Pbkdf2MatchesThePublishedVectors) {
    const QJsonArray cases = vectors("pbkdf2-hmac-sha256");
    ASSERT_EQ(cases.size(), 2);
    for (const QJsonValue& v : cases) {
        const QJsonObject c = v.toObject();
        SCOPED_TRACE(c.value("source").toString().toStdString());
        ByteVector key;
        CipherFailure failure;
        const std::string password = c.value("password").toString().toStdString();
        ASSERT_TRUE(platform::pbkdf2HmacSha256(password, text(c.value("salt")), c.value("iterations").toInt(),
                                               c.value("dkLen").toInt(), key, failure));
        EXPECT_EQ(key, hex(c.value("dk")));
    }
}

TEST(BackupCipher, Pbkdf2ReportsProgressUpToTheEnd) {
    // RFC 7914's second vector: 80000 iterations over two blocks.
    ByteVector key;
    CipherFailure failure;
    uint64_t last = 0, total = 0;
    int calls = 0;
    ASSERT_TRUE(platform::pbkdf2HmacSha256("Password", {'N', 'a', 'C', 'l'}, 80000, 64, key, failure,
                                           [&](uint64_t done, uint64_t all) {
                                               EXPECT_GE(done, last);
                                               last = done;
                                               total = all;
                                               ++calls;
                                           }));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key.data()), 64).toHex(),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    EXPECT_EQ(last, total);
    EXPECT_GT(calls, 10);
}

TEST(BackupCipher, AesGcmMatchesThePublishedVectorsBothWays) {
    const QJsonArray cases = vectors("aes-256-gcm");
    ASSERT_EQ(cases.size(), 3);
    for (const QJsonValue& v : cases) {
        const QJsonObject c = v.toObject();
        SCOPED_TRACE(c.value("source").toString().toStdString());
        ByteVector cipher, tag, plain;
        CipherFailure failure;
        ASSERT_TRUE(platform::aesGcmEncrypt(hex(c["key"]), hex(c["iv"]), hex(c["plaintext"]), cipher, tag, failure));
        EXPECT_EQ(cipher, hex(c["ciphertext"]));
        EXPECT_EQ(tag, hex(c["tag"]));
        ASSERT_TRUE(platform::aesGcmDecrypt(hex(c["key"]), hex(c["iv"]), cipher, tag, plain, failure));
        EXPECT_EQ(plain, hex(c["plaintext"]));
    }
}

TEST(BackupCipher, AlteredCipherTagOrKeyFailsTheDecryptStep) {
    const QJsonObject c = vectors("aes-256-gcm").at(2).toObject();
    const ByteVector key = hex(c["key"]), nonce = hex(c["iv"]), cipher = hex(c["ciphertext"]), tag = hex(c["tag"]);
    struct Case {
        ByteVector key, cipher, tag;
    };
    ByteVector otherKey = key, otherCipher = cipher, otherTag = tag;
    otherKey[31] ^= 1;
    otherCipher[0] ^= 0x80;
    otherTag[15] ^= 1;
    for (const Case& k : {Case{otherKey, cipher, tag}, Case{key, otherCipher, tag}, Case{key, cipher, otherTag},
                          Case{key, cipher, ByteVector(tag.begin(), tag.end() - 1)}}) {
        ByteVector plain{1, 2, 3};
        CipherFailure failure;
        EXPECT_FALSE(platform::aesGcmDecrypt(k.key, nonce, k.cipher, k.tag, plain, failure));
        EXPECT_EQ(failure.step, CipherStep::Decrypt);
        EXPECT_TRUE(plain.empty());
    }
    ByteVector out, outTag;
    CipherFailure failure;
    EXPECT_FALSE(platform::aesGcmEncrypt(ByteVector(16), nonce, {}, out, outTag, failure));
    EXPECT_EQ(failure.step, CipherStep::CreateKey);
}

// Decrypted in uneven pieces, in place, a ciphertext gives what the one-shot
// call gives; the tag is checked over everything that went through.
TEST(BackupCipher, DecryptionInPiecesMatchesTheWholeAndChecksTheTagAtTheEnd) {
    const ByteVector key(32, 7), nonce(12, 9);
    ByteVector plain(100000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31);
    ByteVector cipher, tag;
    CipherFailure failure;
    ASSERT_TRUE(platform::aesGcmEncrypt(key, nonce, plain, cipher, tag, failure));
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a changed byte" : "as written");
        ByteVector buffer = cipher;
        if (changed) buffer[77777] ^= 1;
        platform::GcmDecryptor decryptor;
        ASSERT_TRUE(decryptor.start(key, nonce, failure));
        for (std::size_t at = 0, piece = 1; at < buffer.size(); at += piece, piece = piece * 3 + 1) {
            piece = std::min(piece, buffer.size() - at);
            ASSERT_TRUE(decryptor.update(buffer.data() + at, piece, buffer.data() + at, failure));
        }
        EXPECT_EQ(decryptor.finish(tag, failure), !changed);
        if (!changed) EXPECT_EQ(buffer, plain);
        if (changed) EXPECT_EQ(failure.step, CipherStep::Decrypt);
    }
}

}  // namespace

/*
 * Checks the password-protected file format from three sides: whole files on disk, byte arrays in
 * memory, and the separate parse, derive and decrypt steps that the byte-array calls stand for.
 * The expected layout is a fixed 20-byte header, 16 bytes of salt, 12 of nonce, a 16-byte tag,
 * then ciphertext as long as the plaintext. Refusals are compared by exact text, because the text
 * tells which step stopped the work. The file tests also check that a refused input leaves the
 * destination as it was.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include "app/ProtectedFile.h"
#include "mesh/support/TempFolder.h"
#include "platform/SecureRandom.h"

namespace {

// GoogleTest builds a new fixture object for each test, so the folder and the error text are not
// carried from one test to the next.
class ProtectedFileTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return QDir(QString::fromStdString(tmp.path().string())).filePath(name); }
    // A failed ASSERT in here returns from this helper only; the calling test is marked failed but
    // runs on. The QFile closes at the end of the scope, so the bytes are on disk before the next
    // step opens the path.
    void write(const char* name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened also gives an empty array, so a test that expects empty content
    // has to check separately that the file exists.
    QByteArray read(const char* name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    testsupport::TempFolder tmp;
    QString error;
};

TEST_F(ProtectedFileTest, EmptyInputGivesTheBareHeaderAndReadsBackEmpty) {
    write("plain", {});
    ASSERT_TRUE(writeProtectedFile(path("plain"), path("enc"), "pw", error)) << error.toStdString();
    const QByteArray file = read("enc");
    // 20 header bytes + 16 salt + 12 nonce + 16 tag = 64, with no ciphertext after them for empty
    // input.
    ASSERT_EQ(file.size(), 64);
    // After the four magic bytes come little-endian 32-bit values: 50 34 03 00 is 0x00033450 =
    // 210000, followed by 16, 12 and 16. Changing any of them changes the format on disk.
    EXPECT_EQ(file.left(20), QByteArray::fromHex("505a5031" "50340300" "10000000" "0c000000" "10000000"));
    ASSERT_TRUE(readProtectedFile(path("enc"), path("back"), "pw", error)) << error.toStdString();
    EXPECT_TRUE(QFile::exists(path("back")));
    EXPECT_TRUE(read("back").isEmpty());
}

TEST_F(ProtectedFileTest, EachProtectionDrawsNewSaltAndNonce) {
    QByteArray a, b;
    ASSERT_TRUE(protectBytes("same content", "pw", a, error));
    ASSERT_TRUE(protectBytes("same content", "pw", b, error));
    // The ciphertext has no padding: 12 characters of content add exactly 12 bytes to the 64.
    ASSERT_EQ(a.size(), 64 + 12);
    // Offsets follow the layout: salt at 20, nonce at 36, tag at 48, ciphertext at 64. Content and
    // password are the same in both calls, so any difference comes from the newly drawn values.
    EXPECT_NE(a.mid(20, 16), b.mid(20, 16));
    EXPECT_NE(a.mid(36, 12), b.mid(36, 12));
    EXPECT_NE(a.mid(48, 16), b.mid(48, 16));
    EXPECT_NE(a.mid(64), b.mid(64));
}

TEST_F(ProtectedFileTest, CutOrAlteredHeadersFailBeforeAnyKeyIsDerived) {
    QByteArray file;
    ASSERT_TRUE(protectBytes("payload", "pw", file, error));
    // Works on a copy; data() detaches it, so `file` stays intact for the next case. The value
    // overwrites four bytes at the offset, e.g. withField(4, 209999) replaces the 210000 there.
    auto withField = [&](int offset, uint32_t value) {
        QByteArray f = file;
        qToLittleEndian(value, f.data() + offset);
        return f;
    };
    // The cut lengths sit on the borders of the checks. 63 bytes hold the full fixed header but
    // lack one byte of the tag, 19 bytes have the right magic but not all of the header, and 3
    // bytes cannot even hold the magic. The altered fields keep the full length, so only their
    // values can be the reason for the refusal.
    const struct {
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {file.left(63), "Encrypted file metadata is incomplete."},
        {file.left(19), "Encrypted file header is incomplete."},
        {file.left(3), "Encrypted file has an invalid protect-zip header."},
        {"PK\3\4" + file.mid(4), "Encrypted file has an invalid protect-zip header."},
        {withField(4, 209999), "Encrypted file uses unsupported protect-zip parameters."},
        {withField(4, 1), "Encrypted file uses unsupported protect-zip parameters."},
        {withField(8, 32), "Encrypted file uses unsupported protect-zip parameters."},
        {withField(12, 16), "Encrypted file uses unsupported protect-zip parameters."},
        {withField(16, 12), "Encrypted file uses unsupported protect-zip parameters."},
    };
    for (const auto& c : cases) {
        QByteArray plain;
        // A derivation would take its time; the progress shows none was started.
        bool derived = false;
        EXPECT_FALSE(unprotectBytes(c.bytes, "pw", plain, error, [&](int) { derived = true; }));
        EXPECT_EQ(error, c.text);
        EXPECT_FALSE(derived);
    }
}

TEST_F(ProtectedFileTest, WrongPasswordFailsTheTagCheckAndWritesNoOutput) {
    write("plain", "secret database");
    ASSERT_TRUE(writeProtectedFile(path("plain"), path("enc"), "pw ", error));
    EXPECT_FALSE(readProtectedFile(path("enc"), path("out"), "pw", error));  // the trailing space counts
    EXPECT_EQ(error, "AES-GCM decrypt failed (0xffffffff).");  // libcrypto queues no code for a bad tag
    // The output path must not even be created when the tag does not match; the same path is then
    // used for the read that succeeds.
    EXPECT_FALSE(QFile::exists(path("out")));
    ASSERT_TRUE(readProtectedFile(path("enc"), path("out"), "pw ", error));
    EXPECT_EQ(read("out"), "secret database");
}

// A file is decrypted piece by piece: one of several pieces reads back whole,
// and a byte changed in its last piece leaves the output as it was.
TEST_F(ProtectedFileTest, AFileOfManyPiecesReadsBackWholeAndAChangeInItsLastPieceWritesNothing) {
    // 3 * 1048576 + 5 = 3145733 bytes. The odd length means that pieces of any power-of-two size
    // above one byte leave a shorter piece at the end.
    QByteArray plain((3 << 20) + 5, Qt::Uninitialized);
    ASSERT_TRUE(platform::secureRandomBytes(reinterpret_cast<uint8_t*>(plain.data()),
                                            static_cast<std::size_t>(plain.size())));
    write("plain", plain);
    ASSERT_TRUE(writeProtectedFile(path("plain"), path("enc"), "pw", error)) << error.toStdString();
    ASSERT_TRUE(readProtectedFile(path("enc"), path("back"), "pw", error)) << error.toStdString();
    EXPECT_TRUE(read("back") == plain);

    QByteArray altered = read("enc");
    // Ciphertext fills the end of the file, so this flips one bit of its last byte. By then all
    // earlier pieces have been decrypted, which makes it the latest point at which a change can be
    // noticed.
    altered[altered.size() - 1] = static_cast<char>(altered.back() ^ 1);
    write("altered", altered);
    // The destination exists beforehand, so the test can tell an untouched file from one that was
    // truncated or replaced before the tag was checked.
    write("out", "earlier output");
    EXPECT_FALSE(readProtectedFile(path("altered"), path("out"), "pw", error));
    EXPECT_EQ(error, "AES-GCM decrypt failed (0xffffffff).");
    EXPECT_EQ(read("out"), "earlier output");
    // plain, enc, back, altered and out: no temporary file is left
    EXPECT_EQ(QDir(QString::fromStdString(tmp.path().string())).entryList(QDir::Files).size(), 5);
}

TEST_F(ProtectedFileTest, AFlippedByteAnywhereIsRefused) {
    QByteArray file;
    ASSERT_TRUE(protectBytes("0123456789", "pw", file, error));
    ProtectedParts parts;
    ASSERT_TRUE(parseProtectedFile(file, parts, error));
    QByteArray key, plain;
    // The key is derived once and used for every altered copy in the loop, since a derivation per
    // byte would make the test slow.
    ASSERT_TRUE(deriveBackupKey("pw", parts.salt, key, error));
    ASSERT_TRUE(decryptProtectedParts(parts, key, plain, error));
    EXPECT_EQ(plain, "0123456789");

    // The file has 64 + 10 = 74 bytes; leaving out the 16 salt bytes, 58 are altered one at a
    // time.
    for (int i = 0; i < file.size(); ++i) {
        if (i >= 20 && i < 36) continue;  // the salt changes the key: checked once below
        QByteArray altered = file;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        ProtectedParts p;
        // Decryption runs only if parsing succeeded, so `p` is filled when it is used. The key
        // belongs to the unaltered file, so a changed header value cannot be caught through a
        // different key: parsing or the tag check has to refuse it.
        const bool refused = !parseProtectedFile(altered, p, error) || !decryptProtectedParts(p, key, plain, error);
        EXPECT_TRUE(refused) << "byte " << i;
    }
    // Byte 27 lies within the salt (20 to 35). This goes through unprotectBytes, which derives the
    // key again from the changed salt, and the mismatch appears as a failed tag check.
    QByteArray saltFlipped = file;
    saltFlipped[27] = static_cast<char>(saltFlipped[27] ^ 0x40);
    EXPECT_FALSE(unprotectBytes(saltFlipped, "pw", plain, error));
    EXPECT_TRUE(error.startsWith("AES-GCM decrypt failed"));
}

TEST_F(ProtectedFileTest, ProgressRunsUpToAHundred) {
    QByteArray file;
    // Starting at -1 lets a first report of 0 pass the check that the percentage never falls.
    int last = -1, calls = 0;
    ASSERT_TRUE(protectBytes("x", "pw", file, error, [&](int percent) {
        EXPECT_GE(percent, last);
        last = percent;
        ++calls;
    }));
    EXPECT_EQ(last, 100);
    EXPECT_GT(calls, 10);
}

TEST_F(ProtectedFileTest, RecognisesProtectedBackups) {
    write("zip", "PK\3\4rest");
    write("enc", "PZP1");
    write("short", "PZ");
    // Starts with old text to show that a plain archive clears it. Callers can thus tell "not
    // protected" (false, empty error) from "could not be examined" (false, error set).
    QString err = "stale";
    EXPECT_FALSE(isProtectedBackup(path("zip"), &err));
    EXPECT_TRUE(err.isEmpty());
    // The four magic bytes are enough here; the rest of the header is not needed for recognition.
    // The two bytes of "short" are too few to decide, which is reported as an error.
    EXPECT_TRUE(isProtectedBackup(path("enc"), &err));
    EXPECT_FALSE(isProtectedBackup(path("short"), &err));
    EXPECT_EQ(err, "Backup file is empty or incomplete: " + path("short"));
    EXPECT_FALSE(isProtectedBackup(path("none"), &err));
    EXPECT_EQ(err, "Cannot open backup file: " + path("none"));
    // The error pointer may be left out.
    EXPECT_FALSE(isProtectedBackup(path("none")));
}

TEST_F(ProtectedFileTest, FailuresNameTheirStep) {
    // The replaced source outlives this test's fixture, so it has to be reset before anything else
    // needs random bytes. The call in between uses EXPECT rather than ASSERT, because an early
    // return would skip the reset.
    platform::setRandomSourceForTesting([](uint8_t*, std::size_t) { return false; });
    QByteArray file;
    EXPECT_FALSE(protectBytes("x", "pw", file, error));
    platform::setRandomSourceForTesting({});
    EXPECT_EQ(error, "Random generation failed (0xffffffff).");
    EXPECT_EQ(cryptoFailureText("PBKDF2", 0xC000000D), "PBKDF2 failed (0xc000000d).");

    EXPECT_FALSE(readFileBytes(path("missing"), file, error));
    EXPECT_EQ(error, "Cannot read file: " + path("missing"));
    // Missing parent folders are not created; saving fails and names the full path.
    EXPECT_FALSE(saveFileBytes(path("no/such/folder/f"), "x", error));
    EXPECT_EQ(error, "Cannot write file: " + path("no/such/folder/f"));
}

}  // namespace

#pragma once
// The protected file "PZP1": one whole file under password-based AES-256-GCM.
// Layout (little-endian 32-bit integers): "PZP1", iterations 210000, salt,
// nonce and tag lengths 16, 12, 16, then salt, nonce, tag and the ciphertext,
// as long as the input. The header is not authenticated, so every field is
// checked against the one accepted value before any key is derived.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

inline constexpr uint32_t kProtectIterations = 210000;
inline constexpr int kProtectSaltLength = 16;
inline constexpr int kProtectNonceLength = 12;
inline constexpr int kProtectTagLength = 16;
inline constexpr int kProtectHeaderLength = 64;
// The largest protected file read, and the largest file protected (which
// is read and encrypted whole).
inline constexpr qint64 kProtectMaxFileBytes = qint64{2} << 30;
// "The file is larger than 2048 MiB: %1".
QString protectTooLargeText(const QString& path);

// Share of the key derivation done, 0 to 100; called on the working thread.
using ProtectProgress = std::function<void(int percent)>;

bool writeProtectedFile(const QString& inputPath, const QString& outputPath, const QString& password,
                        QString& error, const ProtectProgress& progress = {});

// What stopped a read, so that callers tell a wrong password from a full disk.
enum class ProtectedReadFailure {
    None,
    Input,    // the protected file could not be read
    Header,   // not a protected file, or one with other parameters
    Decrypt,  // no key, or the tag does not match: a wrong password or an altered file
    Room,     // the room check refused the plain bytes
    Write,    // the plain bytes could not be written
};
struct ProtectedReadReport {
    ProtectedReadFailure failure = ProtectedReadFailure::None;
    int errorNumber = 0;  // the system's reason of a Write failure, 0 when unknown
};
// Asked once the tag matched, before any plain byte is written, with their
// count; false, with its text in `error`, stops the read.
using ProtectedRoomCheck = std::function<bool(qint64 plainBytes, QString& error)>;

// Decrypts piece by piece, so memory stays small whatever the file's size;
// nothing is written unless the tag matches, and then only whole.
bool readProtectedFile(const QString& inputPath, const QString& outputPath, const QString& password,
                       QString& error, const ProtectProgress& progress = {}, const ProtectedRoomCheck& room = {},
                       ProtectedReadReport* report = nullptr);
bool isProtectedBackup(const QString& path, QString* error = nullptr);

// The same in memory.
bool protectBytes(const QByteArray& plain, const QString& password, QByteArray& file, QString& error,
                  const ProtectProgress& progress = {});
bool unprotectBytes(const QByteArray& file, const QString& password, QByteArray& plain, QString& error,
                    const ProtectProgress& progress = {});

// The checks of the header alone, and the decryption under a derived key.
struct ProtectedParts {
    QByteArray salt, nonce, tag, cipher;
};
bool parseProtectedFile(const QByteArray& file, ProtectedParts& parts, QString& error);
bool decryptProtectedParts(const ProtectedParts& parts, const QByteArray& key, QByteArray& plain, QString& error);

bool randomBytes(QByteArray& buffer, int count, QString& error);
bool deriveBackupKey(const QString& password, const QByteArray& salt, QByteArray& key, QString& error,
                     const ProtectProgress& progress = {});
bool aesGcmEncrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& nonce, QByteArray& cipher,
                   QByteArray& tag, QString& error);
bool aesGcmDecrypt(const QByteArray& cipher, const QByteArray& key, const QByteArray& nonce, const QByteArray& tag,
                   QByteArray& plain, QString& error);

bool readFileBytes(const QString& path, QByteArray& bytes, QString& error);
// Written through a save file: an existing target stays unchanged on failure.
bool saveFileBytes(const QString& path, const QByteArray& bytes, QString& error);

// "%1 failed (0x%2)." with the provider's status as eight hexadecimal digits.
QString cryptoFailureText(const QString& step, uint32_t status);

#include "app/ProtectedFile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

#include "platform/AtomicFile.h"
#include "platform/BackupCipher.h"
#include "platform/SecureRandom.h"

namespace {

const QByteArray kMagic = QByteArrayLiteral("PZP1");

platform::ByteVector toVector(const QByteArray& b) { return platform::ByteVector(b.begin(), b.end()); }

QByteArray toBytes(const platform::ByteVector& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

void wipe(QByteArray& b) {
    std::fill(b.begin(), b.end(), '\0');
    b.clear();
}

QString failureText(const platform::CipherFailure& f) {
    using platform::CipherStep;
    switch (f.step) {
    case CipherStep::OpenHmac: return cryptoFailureText(QStringLiteral("Open SHA-256 provider"), f.status);
    case CipherStep::Pbkdf2: return cryptoFailureText(QStringLiteral("PBKDF2"), f.status);
    case CipherStep::OpenCipher: return cryptoFailureText(QStringLiteral("Open AES provider"), f.status);
    case CipherStep::SetGcmMode: return cryptoFailureText(QStringLiteral("Set AES-GCM mode"), f.status);
    case CipherStep::CreateKey: return QStringLiteral("Cannot create AES key.");
    case CipherStep::Encrypt: return cryptoFailureText(QStringLiteral("AES-GCM encrypt"), f.status);
    case CipherStep::Decrypt: return cryptoFailureText(QStringLiteral("AES-GCM decrypt"), f.status);
    }
    return {};
}

void appendU32(QByteArray& out, uint32_t v) {
    char le[4];
    qToLittleEndian(v, le);
    out.append(le, 4);
}

uint32_t u32At(const QByteArray& b, int offset) { return qFromLittleEndian<uint32_t>(b.constData() + offset); }

}  // namespace

QString cryptoFailureText(const QString& step, uint32_t status) {
    return QStringLiteral("%1 failed (0x%2).").arg(step).arg(status, 8, 16, QLatin1Char('0'));
}

bool randomBytes(QByteArray& buffer, int count, QString& error) {
    buffer.resize(count);
    if (platform::secureRandomBytes(reinterpret_cast<uint8_t*>(buffer.data()), static_cast<std::size_t>(count)))
        return true;
    error = cryptoFailureText(QStringLiteral("Random generation"), platform::kNoProviderCode);
    return false;
}

bool deriveBackupKey(const QString& password, const QByteArray& salt, QByteArray& key, QString& error,
                     const ProtectProgress& progress) {
    QByteArray utf8 = password.toUtf8();
    platform::ByteVector derived;
    platform::CipherFailure failure;
    platform::KdfProgress kdfProgress;
    if (progress) kdfProgress = [&](uint64_t done, uint64_t total) { progress(static_cast<int>(done * 100 / total)); };
    const bool ok = platform::pbkdf2HmacSha256(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                               toVector(salt), kProtectIterations, 32, derived, failure, kdfProgress);
    wipe(utf8);
    if (!ok) {
        error = failureText(failure);
        return false;
    }
    key = toBytes(derived);
    platform::wipeBytes(derived);
    return true;
}

bool aesGcmEncrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& nonce, QByteArray& cipher,
                   QByteArray& tag, QString& error) {
    platform::ByteVector k = toVector(key), c, t;
    platform::CipherFailure failure;
    const bool ok = platform::aesGcmEncrypt(k, toVector(nonce), toVector(plain), c, t, failure);
    platform::wipeBytes(k);
    if (!ok) {
        error = failureText(failure);
        return false;
    }
    cipher = toBytes(c);
    tag = toBytes(t);
    return true;
}

bool aesGcmDecrypt(const QByteArray& cipher, const QByteArray& key, const QByteArray& nonce, const QByteArray& tag,
                   QByteArray& plain, QString& error) {
    platform::ByteVector k = toVector(key), p;
    platform::CipherFailure failure;
    const bool ok = platform::aesGcmDecrypt(k, toVector(nonce), toVector(cipher), toVector(tag), p, failure);
    platform::wipeBytes(k);
    if (!ok) {
        error = failureText(failure);
        return false;
    }
    plain = toBytes(p);
    return true;
}

bool protectBytes(const QByteArray& plain, const QString& password, QByteArray& file, QString& error,
                  const ProtectProgress& progress) {
    QByteArray salt, nonce, key, cipher, tag;
    if (!randomBytes(salt, kProtectSaltLength, error) || !randomBytes(nonce, kProtectNonceLength, error)) return false;
    if (!deriveBackupKey(password, salt, key, error, progress)) return false;
    const bool ok = aesGcmEncrypt(plain, key, nonce, cipher, tag, error);
    wipe(key);
    if (!ok) return false;
    file = kMagic;
    appendU32(file, kProtectIterations);
    appendU32(file, static_cast<uint32_t>(salt.size()));
    appendU32(file, static_cast<uint32_t>(nonce.size()));
    appendU32(file, static_cast<uint32_t>(tag.size()));
    file += salt + nonce + tag + cipher;
    return true;
}

namespace {

// The header checks in their order, on the first bytes of a file of `size` bytes.
bool checkProtectedHeader(const QByteArray& head, qint64 size, QString& error) {
    if (size < 4 || !head.startsWith(kMagic)) {
        error = QStringLiteral("Encrypted file has an invalid protect-zip header.");
        return false;
    }
    if (size < 20) {
        error = QStringLiteral("Encrypted file header is incomplete.");
        return false;
    }
    if (u32At(head, 4) != kProtectIterations || u32At(head, 8) != kProtectSaltLength ||
        u32At(head, 12) != kProtectNonceLength || u32At(head, 16) != kProtectTagLength) {
        error = QStringLiteral("Encrypted file uses unsupported protect-zip parameters.");
        return false;
    }
    if (size < kProtectHeaderLength) {
        error = QStringLiteral("Encrypted file metadata is incomplete.");
        return false;
    }
    return true;
}

void takeHeaderParts(const QByteArray& head, ProtectedParts& parts) {
    parts.salt = head.mid(20, kProtectSaltLength);
    parts.nonce = head.mid(36, kProtectNonceLength);
    parts.tag = head.mid(48, kProtectTagLength);
}

const QString kCannotDecrypt = QStringLiteral("Cannot decrypt file. Check the password and file contents.");

// One pass over the ciphertext of an open protected file, piece by piece in
// one buffer; `sink` (when given) takes each decrypted piece. True when the
// whole file went through and the tag matched.
bool decryptStream(QFile& file, const ProtectedParts& parts, const QByteArray& key, QString& error,
                   ProtectedReadFailure& failed, const std::function<bool(const QByteArray&)>& sink) {
    error.clear();
    if (!file.seek(kProtectHeaderLength)) {
        error = QStringLiteral("Cannot read file: %1").arg(file.fileName());
        failed = ProtectedReadFailure::Input;
        return false;
    }
    platform::ByteVector k = toVector(key);
    platform::CipherFailure failure;
    platform::GcmDecryptor decryptor;
    bool ok = decryptor.start(k, toVector(parts.nonce), failure);
    platform::wipeBytes(k);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 left = file.size() - kProtectHeaderLength;
    while (ok && left > 0) {
        const qint64 n = file.read(buffer.data(), std::min<qint64>(buffer.size(), left));
        if (n <= 0) {
            error = QStringLiteral("Cannot read file: %1").arg(file.fileName());
            failed = ProtectedReadFailure::Input;
            ok = false;
            break;
        }
        auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
        ok = decryptor.update(bytes, static_cast<std::size_t>(n), bytes, failure);
        if (ok && sink && !sink(QByteArray::fromRawData(buffer.constData(), n))) {
            failed = ProtectedReadFailure::Write;
            ok = false;
        }
        left -= n;
    }
    ok = ok && decryptor.finish(toVector(parts.tag), failure);
    std::fill(buffer.begin(), buffer.end(), '\0');
    if (!ok && failed == ProtectedReadFailure::None) failed = ProtectedReadFailure::Decrypt;
    if (!ok && error.isEmpty()) error = failureText(failure);
    if (!ok && error.isEmpty()) error = kCannotDecrypt;
    return ok;
}

}  // namespace

bool parseProtectedFile(const QByteArray& file, ProtectedParts& parts, QString& error) {
    if (!checkProtectedHeader(file.left(kProtectHeaderLength), file.size(), error)) return false;
    takeHeaderParts(file, parts);
    parts.cipher = file.mid(kProtectHeaderLength);
    return true;
}

bool decryptProtectedParts(const ProtectedParts& parts, const QByteArray& key, QByteArray& plain, QString& error) {
    error.clear();
    if (aesGcmDecrypt(parts.cipher, key, parts.nonce, parts.tag, plain, error)) return true;
    if (error.isEmpty()) error = kCannotDecrypt;
    return false;
}

bool unprotectBytes(const QByteArray& file, const QString& password, QByteArray& plain, QString& error,
                    const ProtectProgress& progress) {
    ProtectedParts parts;
    QByteArray key;
    if (!parseProtectedFile(file, parts, error) || !deriveBackupKey(password, parts.salt, key, error, progress))
        return false;
    const bool ok = decryptProtectedParts(parts, key, plain, error);
    wipe(key);
    return ok;
}

bool writeProtectedFile(const QString& inputPath, const QString& outputPath, const QString& password,
                        QString& error, const ProtectProgress& progress) {
    QByteArray plain, file;
    return readFileBytes(inputPath, plain, error) && protectBytes(plain, password, file, error, progress) &&
           saveFileBytes(outputPath, file, error);
}

// The file is read piece by piece, twice: the first pass only checks the
// tag, so a wrong password writes nothing; the second writes the plain bytes
// and commits them only when the tag matches again.
bool readProtectedFile(const QString& inputPath, const QString& outputPath, const QString& password,
                       QString& error, const ProtectProgress& progress, const ProtectedRoomCheck& room,
                       ProtectedReadReport* report) {
    ProtectedReadReport local;
    ProtectedReadReport& r = report ? *report : local;
    r = {};
    const auto fail = [&](ProtectedReadFailure why) {
        r.failure = why;
        return false;
    };
    QFile file(inputPath);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read file: %1").arg(inputPath);
        return fail(ProtectedReadFailure::Input);
    }
    if (file.size() > kProtectMaxFileBytes) {
        error = protectTooLargeText(inputPath);
        return fail(ProtectedReadFailure::Input);
    }
    const QByteArray head = file.read(kProtectHeaderLength);
    if (head.size() != std::min<qint64>(file.size(), kProtectHeaderLength)) {
        error = QStringLiteral("Cannot read file: %1").arg(inputPath);
        return fail(ProtectedReadFailure::Input);
    }
    ProtectedParts parts;
    QByteArray key;
    if (!checkProtectedHeader(head, file.size(), error)) return fail(ProtectedReadFailure::Header);
    takeHeaderParts(head, parts);
    if (!deriveBackupKey(password, parts.salt, key, error, progress)) return fail(ProtectedReadFailure::Decrypt);
    const QString writeError = QStringLiteral("Cannot write file: %1").arg(outputPath);
    platform::AtomicFileWriter out;
    const auto write = [&](const QByteArray& piece) {
        if (out.write(std::string_view(piece.constData(), static_cast<std::size_t>(piece.size())))) return true;
        error = writeError;
        return false;
    };
    const auto writeFailed = [&] {
        error = writeError;
        r.errorNumber = out.lastErrorNumber();
        return fail(ProtectedReadFailure::Write);
    };
    ProtectedReadFailure failed = ProtectedReadFailure::None;
    bool ok = decryptStream(file, parts, key, error, failed, {});
    // The room is known to be needed only once the password proved right.
    if (ok && room && !room(file.size() - kProtectHeaderLength, error)) {
        failed = ProtectedReadFailure::Room;
        ok = false;
    }
    if (ok && !out.open(QFile::encodeName(outputPath).toStdString(), platform::AtomicWriteMode::ReplaceExisting)) {
        wipe(key);
        return writeFailed();
    }
    ok = ok && decryptStream(file, parts, key, error, failed, write);
    wipe(key);
    if (!ok && failed == ProtectedReadFailure::Write) return writeFailed();
    if (!ok) return fail(failed);
    if (!out.commit()) return writeFailed();
    return true;
}

bool isProtectedBackup(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("Cannot open backup file: %1").arg(path);
        return false;
    }
    const QByteArray head = file.read(4);
    if (head.size() < 4) {
        if (error) *error = QStringLiteral("Backup file is empty or incomplete: %1").arg(path);
        return false;
    }
    if (error) error->clear();
    return head == kMagic;
}

QString protectTooLargeText(const QString& path) {
    return QStringLiteral("The file is larger than %1 MiB: %2").arg(kProtectMaxFileBytes >> 20).arg(path);
}

bool readFileBytes(const QString& path, QByteArray& bytes, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read file: %1").arg(path);
        return false;
    }
    // Processed whole in memory: a file beyond the limit is refused, never cut short.
    if (file.size() > kProtectMaxFileBytes) {
        error = protectTooLargeText(path);
        return false;
    }
    bytes = file.readAll();
    if (bytes.size() != file.size()) {
        error = QStringLiteral("Cannot read file: %1").arg(path);
        return false;
    }
    return true;
}

bool saveFileBytes(const QString& path, const QByteArray& bytes, QString& error) {
    // Owner-only from the first byte: these files carry network keys.
    if (platform::writeFileAtomically(QFile::encodeName(path).toStdString(),
                                      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                      platform::AtomicWriteMode::ReplaceExisting))
        return true;
    error = QStringLiteral("Cannot write file: %1").arg(path);
    return false;
}

// The protected backup file reader: the header checks, then the AES-256-GCM
// decryption and tag check under a fixed key, since deriving the password
// key (210000 rounds) for every input would leave no time to fuzz.
//
// Input: the whole file.
//
// A file is either refused with a text, or it passed every header check and
// decrypts to exactly as many bytes as it carries after the 64-byte header.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "app/ProtectedFile.h"

namespace {

QByteArray fuzzKey() {
    QByteArray key(32, '\0');
    for (int i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i);
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ProtectedParts parts;
    QString error;
    if (!parseProtectedFile(file, parts, error)) {
        const bool wholeHeader = file.size() >= kProtectHeaderLength && file.startsWith("PZP1");
        if (error.isEmpty() ||
            (wholeHeader && error != QStringLiteral("Encrypted file uses unsupported protect-zip parameters.")))
            std::abort();
        return 0;
    }
    if (file.size() < kProtectHeaderLength || parts.salt.size() != kProtectSaltLength ||
        parts.nonce.size() != kProtectNonceLength || parts.tag.size() != kProtectTagLength)
        std::abort();
    static const QByteArray key = fuzzKey();
    QByteArray plain;
    if (decryptProtectedParts(parts, key, plain, error)) {
        if (plain.size() != file.size() - kProtectHeaderLength) std::abort();
    } else if (!error.startsWith(QStringLiteral("AES-GCM decrypt failed (0x"))) {
        std::abort();
    }
    return 0;
}

/*
 * Turns passwords into storable digests and checks passwords against them. hashPassword draws a
 * fresh salt, calls derive and joins scheme, count, salt and hash with '$'. checkPassword splits
 * that text and repeats derive with the stored salt and count, so digests made with another count
 * still verify. Older digests take a separate path that answers MatchNeedsUpgrade, and malformed
 * text counts as Wrong.
 */
#include "app/UsersPassword.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringList>

#include <vector>

#include "platform/BackupCipher.h"
#include "platform/SecureRandom.h"

namespace app {
namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr int kMaxIterations = 10'000'000;  // a stored count beyond this is not ours

std::vector<uint8_t> bytesOf(const QByteArray& b) { return {b.begin(), b.end()}; }

QByteArray toByteArray(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

std::vector<uint8_t> derive(const QString& password, const std::vector<uint8_t>& salt, int iterations) {
    const QByteArray utf8 = password.toUtf8();
    std::vector<uint8_t> key;
    platform::CipherFailure failure;
    // Tested before the cast to unsigned, where -1 would become 4294967295 rounds. An empty result
    // means failure.
    if (iterations < 1 ||
        !platform::pbkdf2HmacSha256(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), salt,
                                    static_cast<uint32_t>(iterations), kHashBytes, key, failure))
        return {};
    return key;
}

bool isLegacyDigest(const QString& stored) {
    // The salted form cannot pass as an older digest, since its '$' is no hex digit.
    if (stored.size() != 64) return false;
    for (QChar c : stored) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

}  // namespace

QString hashPassword(const QString& password, int iterations) {
    std::vector<uint8_t> salt(kSaltBytes);
    if (!platform::secureRandomBytes(salt.data(), salt.size())) return {};
    const std::vector<uint8_t> hash = derive(password, salt, iterations);
    if (hash.empty()) return {};
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(iterations)
        .arg(QString::fromLatin1(toByteArray(salt).toHex()), QString::fromLatin1(toByteArray(hash).toHex()));
}

PasswordCheck checkPassword(const QString& stored, const QString& password) {
    if (isLegacyDigest(stored)) {
        const QByteArray digest = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
        const bool same =
            platform::constantTimeEqual(bytesOf(digest), bytesOf(QByteArray::fromHex(stored.toLatin1())));
        return same ? PasswordCheck::MatchNeedsUpgrade : PasswordCheck::Wrong;
    }
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != kScheme) return PasswordCheck::Wrong;
    bool numeric = false;
    const int iterations = parts[1].toInt(&numeric);
    // Checked before derive because the count sets its cost: 600000 goes on, 20000000 is refused
    // without hashing.
    if (!numeric || iterations < 1 || iterations > kMaxIterations) return PasswordCheck::Wrong;
    const std::vector<uint8_t> salt = bytesOf(QByteArray::fromHex(parts[2].toLatin1()));
    const std::vector<uint8_t> expected = bytesOf(QByteArray::fromHex(parts[3].toLatin1()));
    // A hash cut to 40 digits gives 20 bytes and stops here. An empty one must not get through
    // either, as derive returns an empty vector on failure and the two could compare equal.
    if (salt.empty() || expected.size() != kHashBytes) return PasswordCheck::Wrong;
    return platform::constantTimeEqual(derive(password, salt, iterations), expected) ? PasswordCheck::Match
                                                                                     : PasswordCheck::Wrong;
}

}  // namespace app

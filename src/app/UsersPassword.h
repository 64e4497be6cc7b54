#pragma once
// Stored password digests. New digests are salted PBKDF2-HMAC-SHA-256 in the
// text form "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". Older stores
// hold the unsalted SHA-256 of the password as 64 lower-case hex digits; such
// a digest still verifies, and the caller replaces it at once.
#include <QString>

namespace app {

inline constexpr int kPasswordIterations = 600000;

// A fresh digest with a random 16-byte salt; empty when no random bytes or
// no hash could be had.
QString hashPassword(const QString& password, int iterations = kPasswordIterations);

enum class PasswordCheck { Wrong, Match, MatchNeedsUpgrade };

PasswordCheck checkPassword(const QString& stored, const QString& password);

}  // namespace app

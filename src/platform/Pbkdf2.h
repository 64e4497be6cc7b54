#pragma once
// PBKDF2 with HMAC-SHA-256 (RFC 8018), the slow salted hash for passwords.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// The derived key of `outLen` bytes; empty when the arguments are unusable
// (no iterations, no output length) or the library call failed.
std::vector<uint8_t> pbkdf2HmacSha256(std::string_view password, const std::vector<uint8_t>& salt, int iterations,
                                      std::size_t outLen);

// Compares two byte strings in time that depends on their length only.
bool constantTimeEqual(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace platform

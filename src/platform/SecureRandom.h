#pragma once
// Cryptographically secure random bytes from the operating system.
// Tests can install a source of their own (fixed values, or a failure).
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

// Fills `out` with `len` random bytes; returns false when the source failed,
// in which case the contents of `out` must not be used.
bool secureRandomBytes(uint8_t* out, std::size_t len);

using RandomSource = std::function<bool(uint8_t* out, std::size_t len)>;

// Replaces the process-wide source; an empty function restores getrandom(2).
void setRandomSourceForTesting(RandomSource source);

}  // namespace platform

/*
 * Fills a buffer from the installed test source or, without one, from getrandom.
 */
#include "platform/SecureRandom.h"

#include <cerrno>
#include <mutex>
#include <sys/random.h>

namespace platform {
namespace {

std::mutex& sourceMutex() {
    static std::mutex m;
    return m;
}

RandomSource& testSource() {
    static RandomSource s;
    return s;
}

bool systemRandom(uint8_t* out, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        // May deliver less than asked: after 256 of 300 bytes the next call asks for the remaining
        // 44.
        ssize_t n = ::getrandom(out + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool secureRandomBytes(uint8_t* out, std::size_t len) {
    if (len == 0) return true;
    if (!out) return false;
    RandomSource source;
    {
        std::lock_guard<std::mutex> lock(sourceMutex());
        // Copied so that the source runs without the lock; it may then be slow or replace itself
        // without blocking on this mutex.
        source = testSource();
    }
    return source ? source(out, len) : systemRandom(out, len);
}

void setRandomSourceForTesting(RandomSource source) {
    std::lock_guard<std::mutex> lock(sourceMutex());
    testSource() = std::move(source);
}

}  // namespace platform

#pragma once
// Number forms of the Transport's trace lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace txt {

// Lower-case hexadecimal without leading zeros.
inline std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Lower-case hexadecimal with leading zeros to `width` digits.
inline std::string hexw(uint64_t v, int width) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(v));
    return buf;
}

inline std::string hex4(uint64_t v) { return hexw(v, 4); }
inline std::string hex2(uint64_t v) { return hexw(v, 2); }

inline std::string dec(int64_t v) { return std::to_string(v); }

// Every octet as `prefix` + two hexadecimal digits + `suffix`.
inline std::string octets(const uint8_t* p, size_t n, const char* prefix, const char* suffix) {
    std::string out;
    out.reserve(n * 4);
    for (size_t i = 0; i < n; ++i) {
        out += prefix;
        out += hex2(p[i]);
        out += suffix;
    }
    return out;
}

inline const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace txt

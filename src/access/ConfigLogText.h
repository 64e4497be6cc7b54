#pragma once
// Number and byte texts of the "[CFG]" log lines: lower-case hexadecimal,
// addresses and key indexes with four digits, status codes, pages and states
// with two, model ids with eight (or none padded, where a line says so).
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace cfglog {

inline std::string hexDigits(uint64_t value, int width) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(out.size()) < width) out.insert(0, static_cast<size_t>(width) - out.size(), '0');
    return out;
}

inline std::string hex2(uint8_t value) { return hexDigits(value, 2); }
inline std::string hex4(uint16_t value) { return hexDigits(value, 4); }
inline std::string hex8(uint32_t value) { return hexDigits(value, 8); }

inline std::string bytes(const uint8_t* data, uint64_t length) {
    std::string out;
    out.reserve(static_cast<size_t>(length) * 2);
    for (uint64_t i = 0; i < length; ++i) out += hex2(data[i]);
    return out;
}

inline std::string bytes(const std::vector<uint8_t>& data) { return bytes(data.data(), data.size()); }

// One line on the standard output, in a single insertion so that lines of
// different threads do not mix.
inline void line(const std::string& text) { std::cout << (text + '\n'); }

}  // namespace cfglog

/*
 * Turns bytes and 16-bit words into upper-case hexadecimal text through one shared nibble-to-digit
 * helper, and writes finished lines to standard output.
 */
#include "bearers/HexText.h"

#include <iostream>

namespace hextext {

namespace {
const char kDigits[] = "0123456789ABCDEF";

void append(std::string& out, uint8_t b) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
}
}  // namespace

std::string bytes(const uint8_t* data, std::size_t length, char separator) {
    std::string out;
    // Room for two digits and a separator per byte, so the appends below do not reallocate.
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0 && separator != '\0') out.push_back(separator);
        append(out, data[i]);
    }
    return out;
}

std::string bytesReversed(const uint8_t* data, std::size_t length, char separator) {
    std::string out;
    out.reserve(length * 3);
    // Testing before the decrement lets the unsigned index reach 0 without wrapping, and a length
    // of 0 skips the loop. Bytes 01 02 03 with ':' give "03:02:01"; index 0 gets no trailing
    // separator.
    for (std::size_t i = length; i-- > 0;) {
        append(out, data[i]);
        if (i > 0 && separator != '\0') out.push_back(separator);
    }
    return out;
}

std::string byte0x(uint8_t value) {
    std::string out = "0x";
    append(out, value);
    return out;
}

std::string word0x(uint16_t value) {
    std::string out = "0x";
    append(out, static_cast<uint8_t>(value >> 8));
    append(out, static_cast<uint8_t>(value & 0xFF));
    return out;
}

}  // namespace hextext

void writeStdoutLine(const std::string& line) {
    // One insertion per line keeps lines of different threads apart.
    std::string whole = line;
    whole.push_back('\n');
    std::cout << whole << std::flush;
}

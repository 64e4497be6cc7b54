#pragma once
// Upper-case hexadecimal text forms used in the bearer and provisioning log lines.
#include <cstddef>
#include <cstdint>
#include <string>

namespace hextext {

// Two digits per byte, joined by `separator` when it is not '\0'.
std::string bytes(const uint8_t* data, std::size_t length, char separator = '\0');
// The bytes from last to first, joined by `separator`: a MAC stored least
// significant byte first, as people read it.
std::string bytesReversed(const uint8_t* data, std::size_t length, char separator);
// "0x" and two digits.
std::string byte0x(uint8_t value);
// "0x" and four digits.
std::string word0x(uint16_t value);

}  // namespace hextext

// Writes one whole line (a line end is appended) to the standard output.
void writeStdoutLine(const std::string& line);

#pragma once
// Byte strings of the simulated mesh and the few helpers every layer needs.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// "0a1B" -> {0x0a, 0x1b}; characters other than hex digits are skipped. An odd digit count drops the last one.
Bytes fromHex(std::string_view text);
// Lower-case hex without separators.
std::string toHex(const Bytes& bytes);

inline void putBe16(Bytes& out, uint16_t v) { out.push_back(uint8_t(v >> 8)); out.push_back(uint8_t(v)); }
inline void putLe16(Bytes& out, uint16_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); }
inline void putBe24(Bytes& out, uint32_t v) { out.push_back(uint8_t(v >> 16)); putBe16(out, uint16_t(v)); }
inline void putLe24(Bytes& out, uint32_t v) { putLe16(out, uint16_t(v)); out.push_back(uint8_t(v >> 16)); }
inline void putBe32(Bytes& out, uint32_t v) { putBe16(out, uint16_t(v >> 16)); putBe16(out, uint16_t(v)); }
inline void putLe32(Bytes& out, uint32_t v) { putLe16(out, uint16_t(v)); putLe16(out, uint16_t(v >> 16)); }
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t le24(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
inline uint32_t be32(const uint8_t* p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }
inline uint32_t le32(const uint8_t* p) { return uint32_t(le16(p + 2)) << 16 | le16(p); }

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes slice(const Bytes& b, size_t from, size_t count = SIZE_MAX)
{
    if (from >= b.size())
        return {};
    size_t n = count < b.size() - from ? count : b.size() - from;
    return Bytes(b.begin() + long(from), b.begin() + long(from + n));
}

} // namespace sim

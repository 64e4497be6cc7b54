#pragma once
// Reading a fuzz input front to back. Past the end every read yields zeros or
// nothing, so a harness never has to check lengths itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    bool empty() const { return n_ == 0; }
    std::size_t left() const { return n_; }

    uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    // Big-endian, as on the air.
    uint16_t u16() { return static_cast<uint16_t>((u8() << 8) | u8()); }
    uint32_t u24() { return (uint32_t(u8()) << 16) | (uint32_t(u8()) << 8) | u8(); }
    uint32_t u32() { return (uint32_t(u16()) << 16) | u16(); }

    std::vector<uint8_t> bytes(std::size_t count) {
        count = std::min(count, n_);
        std::vector<uint8_t> out(p_, p_ + count);
        p_ += count;
        n_ -= count;
        return out;
    }
    std::vector<uint8_t> rest() { return bytes(n_); }

    // One record: a length octet, then that many octets (fewer at the end).
    Input record() {
        const std::size_t count = std::min<std::size_t>(u8(), n_);
        Input r(p_, count);
        p_ += count;
        n_ -= count;
        return r;
    }

private:
    const uint8_t* p_;
    std::size_t n_;
};

inline std::string text(const uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz

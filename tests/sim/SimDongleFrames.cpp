#include "sim/SimDongleFrames.h"

namespace sim {

uint16_t dongleCrc(const uint8_t* data, std::size_t length) {
    uint16_t reg = 0x6363;
    for (std::size_t i = 0; i < length; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0x8408) : reg >> 1;
    }
    return reg;
}

std::vector<uint8_t> dongleFrame(uint8_t command, const std::vector<uint8_t>& payload, bool corruptCrc) {
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 5);
    out.push_back(0xFD);
    out.push_back(command);
    out.push_back(static_cast<uint8_t>(payload.size() + 2));
    out.insert(out.end(), payload.begin(), payload.end());
    uint16_t crc = dongleCrc(out.data(), out.size());
    if (corruptCrc) crc ^= 0x5A5A;
    out.push_back(static_cast<uint8_t>(crc));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

std::optional<DongleFrame> DongleFrameReader::push(uint8_t byte) {
    if (bytes_.empty()) {
        if (byte == 0xFD) bytes_.push_back(byte);
        return std::nullopt;
    }
    bytes_.push_back(byte);
    if (bytes_.size() == 3) {
        if (byte < 2) {  // no room for a CRC: not a frame
            ++dropped_;
            bytes_.clear();
            return std::nullopt;
        }
        expected_ = 3 + static_cast<std::size_t>(byte);
    }
    if (bytes_.size() < 3 || bytes_.size() < expected_) return std::nullopt;

    std::optional<DongleFrame> frame;
    const std::size_t n = bytes_.size();
    const uint16_t got = static_cast<uint16_t>(bytes_[n - 2] | bytes_[n - 1] << 8);
    if (dongleCrc(bytes_.data(), n - 2) == got) {
        frame = DongleFrame{bytes_[1], std::vector<uint8_t>(bytes_.begin() + 3, bytes_.end() - 2)};
    } else {
        ++dropped_;
    }
    bytes_.clear();
    return frame;
}

}  // namespace sim

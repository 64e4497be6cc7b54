#pragma once
// The dongle side of the serial framing, written apart from the system's codec
// so that a fault in one does not hide behind the same fault in the other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

// CRC_A of ISO/IEC 14443-3, bit by bit (reflected 0x1021, register preset 0x6363).
uint16_t dongleCrc(const uint8_t* data, std::size_t length);

// FD, command, payload length + 2, payload, CRC low byte first. `corruptCrc`
// flips the CRC so that the receiver must drop the frame.
std::vector<uint8_t> dongleFrame(uint8_t command, const std::vector<uint8_t>& payload,
                                 bool corruptCrc = false);

struct DongleFrame {
    uint8_t command = 0;
    std::vector<uint8_t> payload;
};

// Collects frames byte by byte; counts the frames it had to drop.
class DongleFrameReader {
public:
    std::optional<DongleFrame> push(uint8_t byte);
    unsigned droppedFrames() const { return dropped_; }

private:
    std::vector<uint8_t> bytes_;
    std::size_t expected_ = 0;  // whole frame length once the length byte is in
    unsigned dropped_ = 0;
};

}  // namespace sim

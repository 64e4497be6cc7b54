/*
 * Builds outgoing dongle frames and decodes the incoming byte stream. Encoding lays out the header
 * and payload, then appends a CRC over both; the mesh variant adds its two-byte prefix and uses
 * the same encoder. The parser moves byte by byte from start to command, length and body, and
 * keeps its position between calls, so a frame may arrive split over several feeds.
 */
#include "bearers/SerialFrame.h"

#include <cstring>

SerialFrameParser dongleFrameParser;
std::mutex dongleCodecMutex;

// The result can be passed back in as `crc` to continue over a further block of data.
uint16_t crcA(const uint8_t* data, std::size_t length, uint16_t crc) {
    for (std::size_t i = 0; i < length; ++i) {
        uint8_t ch = static_cast<uint8_t>(data[i] ^ (crc & 0xFF));
        ch = static_cast<uint8_t>(ch ^ (ch << 4));
        crc = static_cast<uint16_t>((crc >> 8) ^ (ch << 8) ^ (ch << 3) ^ (ch >> 4));
    }
    return crc;
}

unsigned encodeSerialFrame(uint8_t command, const uint8_t* payload, unsigned n, uint8_t* out) {
    if (n > kSerialFrameMaxPayload || (n > 0 && payload == nullptr)) return 0;
    out[0] = kSerialFrameStart;
    out[1] = command;
    // L counts the two CRC bytes too, so the 253-byte limit gives 255, the most one byte can hold.
    out[2] = static_cast<uint8_t>(n + 2);
    if (n > 0) std::memcpy(out + 3, payload, n);
    const uint16_t crc = crcA(out, 3 + n);
    out[3 + n] = static_cast<uint8_t>(crc & 0xFF);
    out[4 + n] = static_cast<uint8_t>(crc >> 8);
    return n + 5;
}

std::vector<uint8_t> encodeSerialFrame(uint8_t command, const uint8_t* payload, std::size_t n) {
    if (n > kSerialFrameMaxPayload) return {};
    std::vector<uint8_t> out(n + 5);
    // Shrinks the vector to empty when the encoder returns 0, as it does for a null payload with a
    // non-zero length.
    out.resize(encodeSerialFrame(command, payload, static_cast<unsigned>(n), out.data()));
    return out;
}

unsigned encodeMeshFrame(const uint8_t* data, unsigned length, uint8_t* out) {
    if (length > kMeshFrameMaxData || (length > 0 && data == nullptr)) return 0;
    uint8_t payload[kSerialFrameMaxPayload];
    payload[0] = 0x03;
    payload[1] = 0x19;
    if (length > 0) std::memcpy(payload + 2, data, length);
    // Three data bytes make a payload of 5, so L is 7 and the whole frame takes 10 bytes.
    return encodeSerialFrame(0x20, payload, length + 2, out);
}

void SerialFrameParser::reset() {
    frameBytes.clear();
    remaining = 0;
    state = WaitStart;
}

std::list<std::list<uint8_t>> SerialFrameParser::feed(std::list<uint8_t> bytes) {
    std::list<std::list<uint8_t>> frames;
    for (uint8_t b : bytes) {
        switch (state) {
        case WaitStart:
            // Bytes outside a frame are skipped here. Once a frame has begun, 0xFD is taken as
            // ordinary content.
            if (b != kSerialFrameStart) break;
            frameBytes.clear();
            frameBytes.push_back(b);
            remaining = 0;
            state = WaitCommand;
            break;
        case WaitCommand:
            frameBytes.push_back(b);
            state = WaitLength;
            break;
        case WaitLength:
            frameBytes.push_back(b);
            remaining = b;
            // Zero must not reach the body state, where the decrement would wrap to 255 and
            // swallow the following frames.
            state = b == 0 ? WaitStart : WaitBody;
            break;
        case WaitBody:
            frameBytes.push_back(b);
            if (--remaining == 0) {
                // A frame of L = 1 has no room for a CRC; its check cannot pass
                // a frame with the command byte alone as its "CRC".
                if (frameBytes.size() >= 5 && crcA(frameBytes.data(), frameBytes.size()) == 0)
                    frames.emplace_back(frameBytes.begin() + 1, frameBytes.end() - 2);
                frameBytes.clear();
                state = WaitStart;
            }
            break;
        }
    }
    return frames;
}

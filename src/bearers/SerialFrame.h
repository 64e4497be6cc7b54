#pragma once
// The dongle's serial framing, both directions:
//   FD, command, L, payload (n = L - 2 bytes), CRC_A low byte first.
// The CRC (ISO/IEC 14443-3 type A) covers everything before it.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

constexpr uint8_t kSerialFrameStart = 0xFD;
constexpr unsigned kSerialFrameMaxPayload = 253;
// Data of a 0x20 frame after its 0x03 0x19 prefix.
constexpr unsigned kMeshFrameMaxData = kSerialFrameMaxPayload - 2;

// Command numbers of the dongle protocol (host to dongle and back).
namespace dongle_cmd {
constexpr uint8_t AdvReport = 0x00;  // dongle: advertising report
constexpr uint8_t Idle = 0x01;       // host: 01 01, back to idle
constexpr uint8_t MeshTx = 0x20;     // host: 03 19 + one advertising-data structure
constexpr uint8_t Scan = 0x80;       // host: 80 00
constexpr uint8_t Value = 0x81;      // both: value request and answer
constexpr uint8_t Address = 0x82;    // host: address for a waiting link
constexpr uint8_t ProvOpen = 0x83;   // host: open a link; dongle: provisioning answer
constexpr uint8_t ProvEnd = 0x84;    // host: end a link
}  // namespace dongle_cmd

// CRC_A, initial value 0x6363, no final inversion. Over a whole frame,
// its CRC bytes included, the result is 0.
uint16_t crcA(const uint8_t* data, std::size_t length, uint16_t crc = 0x6363);

// Writes the frame into `out` (room for n + 5 bytes) and returns n + 5.
// A payload longer than 253 bytes has no frame: nothing is written, 0 is returned.
unsigned encodeSerialFrame(uint8_t command, const uint8_t* payload, unsigned n, uint8_t* out);
// The same frame as a vector; empty when the payload is too long.
std::vector<uint8_t> encodeSerialFrame(uint8_t command, const uint8_t* payload, std::size_t n);

// The frame of command 0x20 carrying 0x03 0x19 and then `data` (one
// advertising-data structure); returns length + 7, or 0 when longer than 251.
unsigned encodeMeshFrame(const uint8_t* data, unsigned length, uint8_t* out);

// Streaming decoder. Hands up each frame whose CRC checks as the bytes
// command, L, payload; drops frames with a bad CRC or L = 0 and resumes at
// the next start byte. Not locked: whoever feeds an instance serialises it.
class SerialFrameParser {
public:
    enum State : uint8_t { WaitStart = 0, WaitCommand = 1, WaitLength = 2, WaitBody = 3 };

    std::list<std::list<uint8_t>> feed(std::list<uint8_t> bytes);
    // Forgets a frame half collected.
    void reset();

    State currentState() const { return static_cast<State>(state); }

private:
    std::vector<uint8_t> frameBytes;  // start byte included
    uint8_t remaining = 0;
    uint8_t state = WaitStart;
};

// The decoder of the mesh dongle's byte stream, and the lock held while it is
// fed and while an outgoing dongle frame is encoded.
extern SerialFrameParser dongleFrameParser;
extern std::mutex dongleCodecMutex;

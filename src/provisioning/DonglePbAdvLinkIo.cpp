/*
 * Builds the dongle's provisioning commands as little-endian byte payloads and passes them to the
 * sender given at construction. In the other direction it filters received frames and hands the
 * rest to one replaceable handler. An empty sender or handler turns the call into a no-op.
 */
#include "provisioning/DonglePbAdvLinkIo.h"

#include <string>

#include "bearers/HexText.h"
#include "bearers/SerialFrame.h"

namespace {
constexpr uint8_t kRequestedLinkId = 0x00;

// Writes the low byte first and returns the position after it, so calls can be chained: 0x1234 is
// stored as 34 12.
uint8_t* putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

uint8_t* putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    return p + 4;
}

template <std::size_t N>
uint8_t* putBytes(uint8_t* p, const std::array<uint8_t, N>& bytes) {
    for (uint8_t b : bytes) *p++ = b;
    return p;
}
}  // namespace

DonglePbAdvLinkIo::DonglePbAdvLinkIo(CommandSender sender) : sendCommand(std::move(sender)) {}

void DonglePbAdvLinkIo::setFrameHandler(std::function<void(const std::vector<uint8_t>&)> handler) {
    frameHandler = std::move(handler);
}

void DonglePbAdvLinkIo::send(uint8_t command, const uint8_t* payload, std::size_t length) {
    if (sendCommand) sendCommand(command, payload, length);
}

void DonglePbAdvLinkIo::sendRawCommand(uint8_t command, const uint8_t* payload, std::size_t length) {
    send(command, payload, length);
}

void DonglePbAdvLinkIo::openLink(const ProvisionData& data) {
    // The field order is fixed and fills the buffer exactly: 2 + 16 + 2 + 4 + 1 + 16 = 41. A
    // changed field needs a changed size.
    uint8_t payload[41];
    uint8_t* p = putLe16(payload, data.netKeyIndex);
    p = putBytes(p, data.netKey);
    p = putLe16(p, data.unicastAddress);
    p = putLe32(p, data.ivIndex);
    *p++ = kRequestedLinkId;
    putBytes(p, data.deviceUuid);
    writeStdoutLine("[PROV][DONGLE_START] uuid=" + hextext::bytes(data.deviceUuid.data(), 16) +
                    " netKeyIndex=" + std::to_string(data.netKeyIndex) +
                    " requestLinkId=" + std::to_string(kRequestedLinkId) +
                    " cmd=0x83 payloadLen=" + std::to_string(sizeof payload));
    send(dongle_cmd::ProvOpen, payload, sizeof payload);
}

void DonglePbAdvLinkIo::continueWithAddress(const ProvisionData& data, uint8_t linkId,
                                            uint16_t unicastAddress) {
    // Same layout as the open command without the UUID, 2 + 16 + 2 + 4 + 1 = 25, and with the real
    // link id at the end.
    uint8_t payload[25];
    uint8_t* p = putLe16(payload, data.netKeyIndex);
    p = putBytes(p, data.netKey);
    p = putLe16(p, unicastAddress);
    p = putLe32(p, data.ivIndex);
    *p = linkId;
    send(dongle_cmd::Address, payload, sizeof payload);
}

void DonglePbAdvLinkIo::stopLink() {
    const uint8_t scan = 0x00;
    const uint8_t idle = 0x01;
    send(dongle_cmd::Scan, &scan, 1);
    send(dongle_cmd::Idle, &idle, 1);
}

void DonglePbAdvLinkIo::requestValue() { send(dongle_cmd::Value, nullptr, 0); }

void DonglePbAdvLinkIo::endLink(uint8_t linkId) { send(dongle_cmd::ProvEnd, &linkId, 1); }

void DonglePbAdvLinkIo::onDongleFrame(const std::vector<uint8_t>& frame) {
    // Advertising reports are scanner traffic, and a frame under two bytes lacks the command and
    // length header.
    if (frame.size() < 2 || frame[0] == dongle_cmd::AdvReport) return;
    if (frameHandler) frameHandler(frame);
}

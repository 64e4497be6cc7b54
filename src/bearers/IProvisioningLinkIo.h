#pragma once
// A PB-ADV provisioning link that the dongle runs itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "bearers/BearerRecords.h"

class IProvisioningLinkIo {
public:
    virtual ~IProvisioningLinkIo() = default;
    // Receives the dongle's provisioning frames (command, length byte, payload).
    virtual void setFrameHandler(std::function<void(const std::vector<uint8_t>&)> handler) = 0;
    virtual void sendRawCommand(uint8_t command, const uint8_t* payload, std::size_t length) = 0;
    // Asks the dongle to open a link and provision the device (0x83).
    virtual void openLink(const ProvisionData& data) = 0;
    // Gives the dongle the device's address (0x82).
    virtual void continueWithAddress(const ProvisionData& data, uint8_t linkId,
                                     uint16_t unicastAddress) = 0;
    // 0x80 then 0x01.
    virtual void stopLink() = 0;
    // 0x81 without payload.
    virtual void requestValue() = 0;
    // 0x84.
    virtual void endLink(uint8_t linkId) = 0;
    // One decoded dongle frame; advertising reports and frames under 2 bytes are not for the link.
    virtual void onDongleFrame(const std::vector<uint8_t>& frame) = 0;
};

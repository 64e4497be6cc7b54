#pragma once
// The PB-ADV link that the dongle runs itself: formats the provisioning
// commands and hands the dongle's provisioning frames to one handler.
// No lock: used from the mesh host worker only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "bearers/IProvisioningLinkIo.h"

class DonglePbAdvLinkIo : public IProvisioningLinkIo {
public:
    using CommandSender = std::function<void(uint8_t command, const uint8_t* payload, std::size_t length)>;

    explicit DonglePbAdvLinkIo(CommandSender sendCommand);

    void setFrameHandler(std::function<void(const std::vector<uint8_t>&)> handler) override;
    void sendRawCommand(uint8_t command, const uint8_t* payload, std::size_t length) override;
    void openLink(const ProvisionData& data) override;
    void continueWithAddress(const ProvisionData& data, uint8_t linkId, uint16_t unicastAddress) override;
    void stopLink() override;
    void requestValue() override;
    void endLink(uint8_t linkId) override;
    void onDongleFrame(const std::vector<uint8_t>& frame) override;

private:
    void send(uint8_t command, const uint8_t* payload, std::size_t length);

    CommandSender sendCommand;
    std::function<void(const std::vector<uint8_t>&)> frameHandler;
};

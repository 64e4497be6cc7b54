#include <algorithm>

#include "ota/OtaRunnerTypes.h"

namespace {
// 0000FExx-8E22-4541-9D4C-21EDAE82ED19, least significant byte first.
std::vector<uint8_t> otaUuid(uint8_t low) {
    return {0x19, 0xED, 0x82, 0xAE, 0xED, 0x21, 0x4C, 0x9D, 0x41, 0x45, 0x22, 0x8E, low, 0xFE, 0x00, 0x00};
}
const std::vector<uint8_t> kCccdUuid{0x02, 0x29};
}  // namespace

const std::vector<uint8_t> kOtaCtrlUuid = otaUuid(0x22);
const std::vector<uint8_t> kOtaRebootUuid = otaUuid(0x23);
const std::vector<uint8_t> kOtaDataUuid = otaUuid(0x24);

bool findOtaHandles(const std::vector<GattService>& services, OtaHandles& handles) {
    handles = {};
    for (const GattService& service : services) {
        for (const GattCharacteristic& c : service.characteristics) {
            if (c.uuid == kOtaCtrlUuid) {
                handles.ctrl = c.valueHandle;
            } else if (c.uuid == kOtaRebootUuid) {
                handles.reboot = c.valueHandle;
                const auto cccd = std::find_if(c.descriptors.begin(), c.descriptors.end(),
                                               [](const GattDescriptor& d) { return d.uuid == kCccdUuid; });
                handles.cccd = cccd != c.descriptors.end() ? cccd->handle : 0;
            } else if (c.uuid == kOtaDataUuid) {
                handles.data = c.valueHandle;
            }
        }
    }
    return handles.ctrl != 0 && handles.data != 0 && handles.reboot != 0 && handles.cccd != 0;
}

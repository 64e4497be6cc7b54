#pragma once
// A wrapper with its area open and its dongle port open on the simulated
// dongle, and a lamp behind the dongle that decrypts what the host sends it.
#include "sim/SimDongle.h"
#include "support/PeerNode.h"
#include "support/WrapperHarness.h"

namespace wrappertest {

inline constexpr uint16_t kLamp = 0x0100;
inline constexpr uint16_t kLampGroup = 0xC005;

// The lamp's device key; the host's configuration messages to it use it.
const Key128& lampDeviceKey();
// Two elements; its OnOff server publishes to kLampGroup.
NodeRecord lampRecord();

class WrapperRig {
public:
    WrapperRig();
    ~WrapperRig();

    // The messages the lamp got, waiting until there are at least `count`.
    std::vector<AccessRxEvent> lampGot(std::size_t count = 1) const;
    // Forgets the records and lines of the opening.
    void clearRecords();

    sim::SimDongle dongle;
    WrapperHarness h;
    hosttest::PeerNode lamp{kLamp, lampDeviceKey(), {kLampGroup}};
};

}  // namespace wrappertest

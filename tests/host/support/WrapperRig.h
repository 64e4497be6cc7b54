#pragma once
// A wrapper with its area open and its dongle port open on the simulated
// dongle, and a lamp behind the dongle that decrypts what the host sends it.
#include "sim/SimDongle.h"
#include "support/PeerNode.h"
#include "support/WrapperHarness.h"

namespace wrappertest {

using hosttest::kLamp;
using hosttest::kLampGroup;
using hosttest::lampDeviceKey;
using hosttest::lampRecord;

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

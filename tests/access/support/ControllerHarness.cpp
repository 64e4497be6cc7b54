/*
 * Sets up a fixed network for model controller tests and drives the controllers by hand: a test
 * delivers a status or advances the clock, and posted tasks then run on the calling thread.
 */
#include "support/ControllerHarness.h"

namespace testsupport {

ControllerHarness::ControllerHarness() {
    timers.start();
    db.initLocalNode();
    NetKeyRecord net;
    net.netKeyIndex = 0;
    db.addNetKey(net);
    addAppKey(0, 0);
    addAppKey(1, 0);
}

ControllerHarness::~ControllerHarness() { timers.stop(); }

void ControllerHarness::addAppKey(uint16_t appKeyIndex, uint16_t netKeyIndex) {
    AppKeyRecord key;
    key.appKeyIndex = appKeyIndex;
    key.netKeyIndex = netKeyIndex;
    // The index in the first octet keeps the keys of AppKeys 0 and 1 different.
    key.key[0] = static_cast<uint8_t>(appKeyIndex);
    db.addAppKey(key);
}

bool ControllerHarness::deliver(uint16_t src, uint32_t opcode, const std::vector<uint8_t>& params,
                                uint16_t appKeyIndex, uint16_t companyId) {
    const bool handled = dispatcher.dispatch(src, kLocal, opcode, companyId, params.data(), params.size(),
                                             AccessRxSecurity{1, appKeyIndex});
    // The queue runs even if no handler took the message, and before the result is returned.
    worker.runAll();
    return handled;
}

void ControllerHarness::advance(std::chrono::milliseconds step) {
    clock.advance(step);
    worker.runAll();
}

std::vector<uint8_t> ControllerHarness::wire(size_t i) const {
    const AccessTxContext tx = sender.sentAt(i);
    std::vector<uint8_t> bytes = tx.opcode;
    bytes.insert(bytes.end(), tx.params.begin(), tx.params.end());
    return bytes;
}

}  // namespace testsupport

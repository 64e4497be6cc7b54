/*
 * Opens the area and the port in the constructor, then drops what that recorded, so that a test's
 * lists start with its own actions.
 */
#include "support/WrapperRig.h"

#include <gtest/gtest.h>

namespace wrappertest {

WrapperRig::WrapperRig() {
    AppKeyRecord second;
    second.appKeyIndex = 1;
    second.key.fill(0xA1);
    h.db->addAppKey(second);
    h.storeNodes({lampRecord()});  // saves both
    h.openArea(0);
    dongle.attach(&lamp);
    h.wrapper->openPort(static_cast<int>(dongle.portNumber()));
    EXPECT_TRUE(hosttest::pumpUntil([this] { return h.wrapper->isIoOpen(); }));
    h.drain();
    clearRecords();
}

WrapperRig::~WrapperRig() {
    // Members are destroyed in reverse order, the lamp first, so the host stops and the lamp is
    // detached while they still exist.
    h.wrapper->meshHost()->stop();
    dongle.detach(&lamp);
}

std::vector<AccessRxEvent> WrapperRig::lampGot(std::size_t count) const {
    EXPECT_TRUE(lamp.waitFor(count)) << "the lamp got " << lamp.received().size() << " of " << count;
    return lamp.received();
}

void WrapperRig::clearRecords() {
    h.audits.clear();
    h.logTexts.clear();
    h.lines.clear();
    h.kinds.clear();
}

}  // namespace wrappertest

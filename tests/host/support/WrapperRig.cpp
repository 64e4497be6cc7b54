#include "support/WrapperRig.h"

#include <gtest/gtest.h>

namespace wrappertest {

const Key128& lampDeviceKey() {
    static const Key128 key = {0x9d, 0x6d, 0xd0, 0xe9, 0x6e, 0xb2, 0x5d, 0xc1,
                               0x9a, 0x40, 0xed, 0x99, 0x14, 0xf8, 0xf0, 0x3f};
    return key;
}

NodeRecord lampRecord() {
    NodeRecord n;
    n.name = "Lamp";
    n.unicast = kLamp;
    n.devKey = lampDeviceKey();
    n.numElements = 2;
    n.netKeyIndexes = {0};
    n.appKeyIndexes = {{0, 0}};
    ModelRecord onOff;
    onOff.modelId = 0x1000;
    onOff.boundAppKeys = {0};
    onOff.publicationAddr = kLampGroup;
    n.elements = {ElementRecord{kLamp, "", {onOff}}, ElementRecord{kLamp + 1, "", {}}};
    return n;
}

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

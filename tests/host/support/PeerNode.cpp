/*
 * Plays a second mesh node in host tests, with its own Transport and key database. Network PDUs
 * that the host advertises enter through onHostAdvertising, and the transport hands the decoded
 * messages to a callback that stores them under a mutex. Tests wait for a number of them, take a
 * copy and compare single events with expectReceived.
 */
#include "support/PeerNode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/HostHarness.h"

namespace hosttest {

namespace {

std::string hexText(const std::vector<uint8_t>& b) {
    std::string s;
    // Two hex digits, a space and the terminator fill the four characters exactly; 0x0A becomes
    // "0A ".
    char t[4];
    for (uint8_t x : b) {
        std::snprintf(t, sizeof t, "%02X ", x);
        s += t;
    }
    return s;
}

}  // namespace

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
    // Must agree with the two element records put into elements below.
    n.numElements = 2;
    n.netKeyIndexes = {0};
    n.appKeyIndexes = {{0, 0}};
    ModelRecord onOff;
    onOff.modelId = 0x1000;
    onOff.boundAppKeys = {0};
    onOff.publicationAddr = kLampGroup;
    ElementRecord e0;
    e0.unicast = kLamp;
    e0.models = {onOff};
    ElementRecord e1;
    e1.unicast = kLamp + 1;
    n.elements = {e0, e1};
    return n;
}

void expectReceived(const AccessRxEvent& got, const Sent& sent) {
    EXPECT_EQ(got.dst, sent.dst);
    EXPECT_EQ(got.opcode, sent.opcode) << std::hex << got.opcode << " company " << got.companyId;
    EXPECT_EQ(got.appKey, sent.deviceKey ? 0 : 1);
    EXPECT_EQ(got.companyId, sent.companyId);
    std::vector<uint8_t> params = got.params;
    // Masks the byte at tidAt, so the expected params must hold 0 there: with tidAt 1, a received
    // 01 5C is compared as 01 00. A negative or too large index masks nothing.
    if (sent.tidAt >= 0 && static_cast<size_t>(sent.tidAt) < params.size()) params[sent.tidAt] = 0;
    EXPECT_EQ(hexText(params), hexText(sent.params));
}

PeerNode::PeerNode(uint16_t address, const Key128& deviceKey, const std::vector<uint16_t>& groups)
    : transport(Transport::Options{[](const uint8_t*, uint32_t) {}, [](const std::string&, bool) {}, &clock_}) {
    db_.addNetKey(0, Bytes(sampleNetKey().begin(), sampleNetKey().end()));
    db_.addAppKey(0, 0, Bytes(sampleAppKey().begin(), sampleAppKey().end()));
    // What the host sends under a device key, it sends from its own address.
    db_.addDeviceKey(1, Bytes(deviceKey.begin(), deviceKey.end()));
    db_.setLocal(address, 1);
    for (uint16_t g : groups) db_.addListenGroup(g);
    // Set before start(), so no message can arrive without a receiver.
    transport.onAccessRx = [this](const AccessRxEvent& event) {
        std::lock_guard lock(mutex_);
        received_.push_back(event);
        changed_.notify_all();
    };
    // The database is complete with keys, address and groups before the transport gets to see it.
    transport.store.store(&db_);
    transport.start();
}

// Stopped in the body, while the database, mutex and list that the transport and its callback use
// still exist.
PeerNode::~PeerNode() { transport.stop(); }

void PeerNode::onHostAdvertising(uint8_t adType, const std::vector<uint8_t>& pdu) {
    if (adType == sim::kAdTypeNetworkPdu) transport.handleNetworkRxRaw(pdu.data(), pdu.size(), 0, true, -40);
}

bool PeerNode::waitFor(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // Counts everything received since construction, including what came before the call.
    return changed_.wait_for(lock, kWait, [&] { return received_.size() >= count; });
}

std::vector<AccessRxEvent> PeerNode::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace hosttest

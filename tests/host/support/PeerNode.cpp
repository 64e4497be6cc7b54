#include "support/PeerNode.h"

#include "support/HostHarness.h"

namespace hosttest {

PeerNode::PeerNode(uint16_t address, const Key128& deviceKey, const std::vector<uint16_t>& groups)
    : transport(Transport::Options{[](const uint8_t*, uint32_t) {}, [](const std::string&, bool) {}, &clock_}) {
    db_.addNetKey(0, Bytes(sampleNetKey().begin(), sampleNetKey().end()));
    db_.addAppKey(0, 0, Bytes(sampleAppKey().begin(), sampleAppKey().end()));
    // What the host sends under a device key, it sends from its own address.
    db_.addDeviceKey(1, Bytes(deviceKey.begin(), deviceKey.end()));
    db_.setLocal(address, 1);
    for (uint16_t g : groups) db_.addListenGroup(g);
    transport.onAccessRx = [this](const AccessRxEvent& event) {
        std::lock_guard lock(mutex_);
        received_.push_back(event);
        changed_.notify_all();
    };
    transport.store.store(&db_);
    transport.start();
}

PeerNode::~PeerNode() { transport.stop(); }

void PeerNode::onHostAdvertising(uint8_t adType, const std::vector<uint8_t>& pdu) {
    if (adType == sim::kAdTypeNetworkPdu) transport.handleNetworkRxRaw(pdu.data(), pdu.size(), 0, true, -40);
}

bool PeerNode::waitFor(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return received_.size() >= count; });
}

std::vector<AccessRxEvent> PeerNode::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace hosttest

#pragma once
// Simulated nodes on one air: what a node transmits, every other node hears, and so does the
// simulated dongle, which reports it to the host. PB-ADV runs of the dongle reach a node through a
// real provisioning exchange: the dongle's side of the air runs a SimProvisioner against the node.
//
// The nodes live on the mesh's SimEventLoop; reach them from other threads through invoke().
// Destroy the dongle (or disconnect()) before the mesh.
#include <functional>
#include <memory>
#include <vector>

#include "sim/SimDongleRadio.h"
#include "sim/SimNode.h"

namespace sim {

class SimDongle;

class SimMesh : public SimRadioParticipant {
public:
    explicit SimMesh(SimEventLoop& loop);
    ~SimMesh() override;
    SimMesh(const SimMesh&) = delete;
    SimMesh& operator=(const SimMesh&) = delete;

    // Adds a node (owned by the mesh). mac: its advertiser address, least significant byte first.
    SimNode& addNode(const SimNodeOptions& options, const Mac& mac);
    size_t size() const { return members_.size(); }
    SimNode& node(size_t index);
    const Mac& mac(size_t index) const;

    // Plugs the nodes into a simulated dongle: their transmissions are reported to the host and the
    // unprovisioned ones (again after a Node Reset) are offered for PB-ADV runs.
    void connect(SimDongle& dongle);
    void disconnect();

    // Carries the node's provisioning PDUs to `out` (a PB-GATT link) in place of the dongle's PB-ADV
    // run; an empty one gives them back to PB-ADV. Loop thread.
    void setProvisioningBearer(size_t index, SimNode::Output out);

    // A network PDU from outside the mesh: every node hears it.
    void transmit(const Bytes& pdu);
    // Every transmission of a node (called on the loop thread).
    std::function<void(size_t node, const Bytes& pdu)> onNodeTransmit;
    // A node took a Config Node Reset.
    std::function<void(size_t node)> onNodeReset;

    void invoke(const std::function<void()>& fn) { loop_.invoke(fn); }
    SimEventLoop& loop() { return loop_; }

    // Delay of every hop on the air.
    void setAirDelayMs(uint32_t ms) { airDelayMs_ = ms; }

    void onHostAdvertising(uint8_t adType, const std::vector<uint8_t>& pdu) override;

private:
    class Peer;
    struct Member {
        std::unique_ptr<SimNode> node;
        Mac mac{};
        std::unique_ptr<Peer> peer;
        SimNode::Output gattProvisioning;
    };
    void deliver(size_t from, const Bytes& pdu);
    void offer(size_t index);

    SimEventLoop& loop_;
    std::vector<Member> members_;
    SimDongle* dongle_ = nullptr;
    uint32_t airDelayMs_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace sim

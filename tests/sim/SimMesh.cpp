/*
 * Joins nodes, the simulated dongle and provisioning runs on one event loop. A node's network PDU
 * goes to the dongle at once and to the other nodes through a scheduled callback; PDUs and beacons
 * from the host reach the nodes the same way. Unprovisioned nodes are offered to the dongle
 * together with a Peer, which plays the provisioner towards the node when the dongle starts a run.
 * Scheduled callbacks hold a weak reference to alive_, so those that outlive the mesh do nothing.
 */
#include "sim/SimMesh.h"

#include <algorithm>
#include <deque>

#include "sim/SimDongle.h"

namespace sim {

// The device side of a dongle PB-ADV run for one node. The dongle asks on its own thread; the
// exchange runs on the mesh's loop, PDU by PDU, between a SimProvisioner and the node.
class SimMesh::Peer : public SimPbAdvPeer {
public:
    Peer(SimMesh& mesh, size_t index) : mesh_(mesh), index_(index) {}

    // The flag gives the direction: true is bound for the node, false for the provisioner.
    void fromNode(const Bytes& pdu) { queue_.push_back({false, pdu}); }

    std::optional<std::array<uint8_t, 11>> pbAdvInvite() override
    {
        std::optional<std::array<uint8_t, 11>> caps;
        // The dongle calls on its own thread, so the work moves to the loop and the dongle waits
        // for the result.
        mesh_.invoke([&] {
            SimNode& node = *mesh_.members_[index_].node;
            // Whatever an earlier, unfinished run left in the node, the queue or the key is
            // dropped before a new provisioner starts.
            node.provisioningLinkClosed();
            queue_.clear();
            deviceKey_.reset();
            provisioner_ = std::make_unique<SimProvisioner>(SimProvisioner::Options{});
            provisioner_->setSend([this](const Bytes& pdu) { queue_.push_back({true, pdu}); });
            provisioner_->onComplete = [this](const SimProvisioningInfo& info, uint8_t) { deviceKey_ = info.deviceKey; };
            provisioner_->start();
            pump();
            // pump() returns once neither side has more to say. A node that answered leaves the
            // provisioner waiting for an address; otherwise caps stays empty and the dongle sees
            // no answer.
            if (provisioner_->awaitingAddress() && provisioner_->capabilities().size() == 11) {
                caps.emplace();
                std::copy_n(provisioner_->capabilities().begin(), 11, caps->begin());
            }
        });
        return caps;
    }

    std::optional<Key> pbAdvProvision(const SimProvisioningData& data) override
    {
        std::optional<Key> key;
        mesh_.invoke([&] {
            // This continues the run that pbAdvInvite() began; without one that stopped at the
            // address there is no key to return.
            if (!provisioner_ || !provisioner_->awaitingAddress())
                return;
            provisioner_->setNetwork(Bytes(data.netKey.begin(), data.netKey.end()), data.netKeyIndex, data.ivIndex,
                                     data.flags);
            provisioner_->provideAddress(data.unicastAddress);
            pump();
            if (deviceKey_ && deviceKey_->size() == 16) {
                key.emplace();
                std::copy_n(deviceKey_->begin(), 16, key->begin());
            }
        });
        return key;
    }

    void pbAdvLinkClosed() override
    {
        mesh_.invoke([this] {
            mesh_.members_[index_].node->provisioningLinkClosed();
            provisioner_.reset();
            queue_.clear();
        });
    }

private:
    void pump()
    {
        SimNode& node = *mesh_.members_[index_].node;
        while (!queue_.empty()) {
            // The entry is copied and popped before delivery, because the receiver's answer is
            // appended to this same queue. The loop thus carries the whole exchange without the
            // two sides calling into each other.
            auto [toNode, pdu] = queue_.front();
            queue_.pop_front();
            if (toNode)
                node.receiveProvisioningPdu(pdu);
            else if (provisioner_)
                provisioner_->receive(pdu);
        }
    }

    SimMesh& mesh_;
    size_t index_;
    std::unique_ptr<SimProvisioner> provisioner_;
    std::deque<std::pair<bool, Bytes>> queue_;
    std::optional<Bytes> deviceKey_;
};

SimMesh::SimMesh(SimEventLoop& loop) : loop_(loop) {}

SimMesh::~SimMesh()
{
    disconnect();
    // The flag is cleared on the loop's thread, so no delivery is halfway through members_ when
    // the vector is emptied.
    loop_.invoke([this] {
        *alive_ = false;
        members_.clear();
    });
}

SimNode& SimMesh::addNode(const SimNodeOptions& options, const Mac& mac)
{
    SimNode* result = nullptr;
    loop_.invoke([&] {
        // The callbacks below keep the index and not a Member reference, since push_back may move
        // the members. The index stays valid because members are removed only when the mesh is
        // destroyed.
        const size_t index = members_.size();
        Member m;
        m.node = std::make_unique<SimNode>(loop_, options);
        m.mac = mac;
        m.peer = std::make_unique<Peer>(*this, index);
        Peer* peer = m.peer.get();
        // The bearer is chosen anew for each PDU, so setProvisioningBearer() takes effect without
        // rewiring the node.
        m.node->setProvisioningOutput([this, index, peer](const Bytes& pdu) {
            if (members_[index].gattProvisioning)
                members_[index].gattProvisioning(pdu);
            else
                peer->fromNode(pdu);
        });
        m.node->setNetworkOutput([this, index](const Bytes& pdu) { deliver(index, pdu); });
        // A node provisioned over PB-GATT stops beaconing to the dongle too.
        m.node->onProvisioned = [this, index](const SimProvisioningInfo&) {
            if (!dongle_)
                return;
            // A UUID shorter than 16 octets is padded with zeros, exactly as in offer(), so that
            // both name the same device to the dongle.
            Uuid uuid{};
            const Bytes& u = members_[index].node->options().uuid;
            std::copy_n(u.begin(), std::min<size_t>(16, u.size()), uuid.begin());
            dongle_->removeUnprovisionedDevice(uuid);
        };
        m.node->onReset = [this, index] {
            offer(index);
            if (onNodeReset)
                onNodeReset(index);
        };
        // The node lives on the heap, so this pointer survives the move of its Member and later
        // growth of the vector.
        result = m.node.get();
        members_.push_back(std::move(m));
        offer(index);
    });
    return *result;
}

SimNode& SimMesh::node(size_t index) { return *members_.at(index).node; }

const Mac& SimMesh::mac(size_t index) const { return members_.at(index).mac; }

void SimMesh::setProvisioningBearer(size_t index, SimNode::Output out)
{
    members_.at(index).gattProvisioning = std::move(out);
}

void SimMesh::offer(size_t index)
{
    Member& m = members_[index];
    // Called when a node is added, when a dongle connects and after a reset; without a dongle or
    // for a provisioned node it does nothing.
    if (!dongle_ || m.node->provisioned())
        return;
    SimUnprovisionedDevice d;
    d.mac = m.mac;
    std::copy_n(m.node->options().uuid.begin(), std::min<size_t>(16, m.node->options().uuid.size()), d.uuid.begin());
    d.oobInformation = m.node->options().oobInformation;
    d.rssi = m.node->options().rssi;
    d.peer = m.peer.get();
    dongle_->addUnprovisionedDevice(d);
}

void SimMesh::connect(SimDongle& dongle)
{
    loop_.invoke([&] {
        dongle_ = &dongle;
        for (size_t i = 0; i < members_.size(); ++i)
            offer(i);
    });
    dongle.attach(this);
}

void SimMesh::disconnect()
{
    SimDongle* dongle = nullptr;
    loop_.invoke([&] {
        // The pointer is cleared on the loop first, so no node callback reports to the dongle once
        // it is being detached. A second call finds null and returns, which lets the destructor
        // call this regardless.
        dongle = dongle_;
        dongle_ = nullptr;
    });
    if (!dongle)
        return;
    dongle->detach(this);
    for (Member& m : members_) {
        Uuid uuid{};
        std::copy_n(m.node->options().uuid.begin(), std::min<size_t>(16, m.node->options().uuid.size()), uuid.begin());
        dongle->removeUnprovisionedDevice(uuid);
    }
}

void SimMesh::deliver(size_t from, const Bytes& pdu)
{
    if (onNodeTransmit)
        onNodeTransmit(from, pdu);
    if (dongle_)
        dongle_->reportNetworkPdu(members_[from].mac, pdu, members_[from].node->options().rssi);
    std::weak_ptr<bool> alive = alive_;
    // Even with a delay of 0 the nodes hear the PDU in a later callback, so a receiver's reply
    // does not run inside the sender's call. The PDU is captured by value because the sender's
    // buffer may be gone by then.
    loop_.schedule(airDelayMs_, [this, alive, from, pdu] {
        if (auto a = alive.lock(); !a || !*a)
            return;
        for (size_t i = 0; i < members_.size(); ++i)
            if (i != from)
                members_[i].node->receiveNetworkPdu(pdu);
    });
}

void SimMesh::transmit(const Bytes& pdu)
{
    std::weak_ptr<bool> alive = alive_;
    loop_.schedule(airDelayMs_, [this, alive, pdu] {
        if (auto a = alive.lock(); !a || !*a)
            return;
        // Unlike in deliver(), there is no sending node to leave out.
        for (Member& m : members_)
            m.node->receiveNetworkPdu(pdu);
    });
}

void SimMesh::onHostAdvertising(uint8_t adType, const std::vector<uint8_t>& pdu)
{
    // This runs on the dongle's thread, so both branches only schedule work for the loop; other AD
    // types are ignored.
    if (adType == kAdTypeNetworkPdu) {
        transmit(pdu);
    } else if (adType == kAdTypeMeshBeacon) {
        std::weak_ptr<bool> alive = alive_;
        loop_.schedule(airDelayMs_, [this, alive, pdu] {
            if (auto a = alive.lock(); !a || !*a)
                return;
            for (Member& m : members_)
                m.node->receiveBeacon(pdu);
        });
    }
}

} // namespace sim

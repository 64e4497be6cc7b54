/*
 * Connects a simulated mesh node to a simulated Bluetooth LE device through one Peer per attached
 * node. Backend events are posted to the mesh's loop, reassembled from proxy segments there and
 * handed to the node; the node's outgoing PDUs are segmented and notified back. What the device
 * advertises and offers is recomputed from the node's state by refreshIdentity(), which the node's
 * own hooks trigger. The bridge's public methods reach a Peer through a blocking call on the loop,
 * so the Peer's state needs no lock.
 */
#include "sim/SimBleNode.h"

#include <algorithm>

#include "platform/ble/MeshUuids.h"
#include "sim/SimProxySar.h"

namespace sim {

namespace ble = platform::ble;

namespace {

const ble::Uuid kProvDataIn = ble::Uuid::fromShortId(ble::kMeshProvisioningDataIn);
const ble::Uuid kProvDataOut = ble::Uuid::fromShortId(ble::kMeshProvisioningDataOut);
const ble::Uuid kProxyDataIn = ble::Uuid::fromShortId(ble::kMeshProxyDataIn);
const ble::Uuid kProxyDataOut = ble::Uuid::fromShortId(ble::kMeshProxyDataOut);

constexpr uint32_t kGattProxySet = 0x8013;

} // namespace

// Packs the bytes with mac[0] lowest: 01 02 03 04 05 06 becomes 0x060504030201.
uint64_t bleAddressOf(const Mac& mac)
{
    uint64_t a = 0;
    for (size_t i = 0; i < mac.size(); ++i)
        a |= uint64_t(mac[i]) << (8 * i);
    return a;
}

// The device side of one node's GATT link. The backend calls in on its own threads; every call is
// posted to the mesh's loop, where the rest of the node's life runs.
class SimBleBridge::Peer : public ble::SimGattPeer, public std::enable_shared_from_this<Peer> {
public:
    // None stands for a provisioned node with its proxy off or without a network key: nothing is
    // advertised or offered.
    enum class Identity { None, Unprovisioned, Proxy };

    Peer(SimMesh& mesh, size_t index, SimBleNodeOptions options)
        : mesh_(mesh), index_(index), options_(std::move(options))
    {
    }

    // ---- backend side (any thread)
    void onConnected(ble::SimBleDevice&) override
    {
        post([](Peer& p) { p.linkUp_ = true; });
    }
    void onSubscribed(ble::SimBleDevice&, const ble::Uuid& characteristic, ble::CccdValue value) override
    {
        post([characteristic, value](Peer& p) { p.subscribed(characteristic, value); });
    }
    void onDisconnected(ble::SimBleDevice&) override
    {
        post([](Peer& p) { p.disconnected(); });
    }
    void onWrite(ble::SimBleDevice&, const ble::Uuid& characteristic, const std::vector<uint8_t>& value) override
    {
        post([characteristic, value](Peer& p) { p.written(characteristic, value); });
    }

    // ---- loop side
    SimNode& node() { return mesh_.node(index_); }

    // Wraps the node's hooks instead of replacing them: a handler installed earlier still runs,
    // and runs first. The hooks hold the Peer weakly, because they stay on the node after the Peer
    // has gone.
    void start(std::shared_ptr<ble::SimBleDevice> device)
    {
        device_ = std::move(device);
        std::weak_ptr<Peer> weak = weak_from_this();
        SimNode& n = node();
        auto provisioned = n.onProvisioned;
        n.onProvisioned = [weak, provisioned](const SimProvisioningInfo& info) {
            if (provisioned)
                provisioned(info);
            if (auto p = weak.lock(); p && p->alive_)
                p->refreshIdentity();
        };
        auto reset = n.onReset;
        n.onReset = [weak, reset] {
            if (reset)
                reset();
            if (auto p = weak.lock(); p && p->alive_)
                p->refreshIdentity();
        };
        auto message = n.onMessage;
        n.onMessage = [weak, message](const SimNode::Message& m) {
            if (message)
                message(m);
            // Posted rather than called here, so the refresh is a later task on the loop and reads
            // the proxy state as it stands once this message has been dealt with.
            if (m.opcode == kGattProxySet)
                if (auto p = weak.lock())
                    p->post([](Peer& peer) { peer.refreshIdentity(); });
        };
        refreshIdentity();
    }

    // alive_ goes false first: tasks already posted and the hooks left on the node test it and
    // then do nothing.
    void stop()
    {
        alive_ = false;
        endPbGatt();
        endProxy();
    }

    // Derives the identity from the node and rewrites services and advertisements in full, so it
    // can be called at any time, also when nothing has changed.
    void refreshIdentity()
    {
        SimNode& n = node();
        Identity want = Identity::None;
        if (!n.provisioned())
            want = Identity::Unprovisioned;
        else if (n.gattProxyState() == 1 && !n.netKeys().empty())
            want = Identity::Proxy;
        // A device that leaves its provisioned identity (Node Reset, proxy turned off) lets its link go.
        if (identity_ != Identity::None && identity_ != Identity::Unprovisioned && want != identity_)
            dropLink();
        // Going from Unprovisioned to Proxy keeps the link, so the client that has just
        // provisioned the node is not cut off; going from Proxy to anything else has dropped it
        // above.
        identity_ = want;

        std::vector<ble::SimAdvertisement> ads;
        std::vector<ble::SimServiceDef> services;
        if (want == Identity::Unprovisioned) {
            std::array<uint8_t, 16> uuid{};
            const Bytes& u = n.options().uuid;
            // A UUID shorter than 16 bytes is padded with zeros at the end, a longer one is cut.
            std::copy_n(u.begin(), std::min<size_t>(16, u.size()), uuid.begin());
            ads.push_back(ble::unprovisionedBeacon(uuid, n.options().oobInformation));
            services.push_back(ble::meshProvisioningService());
        } else if (want == Identity::Proxy) {
            std::array<uint8_t, 8> id{};
            const Bytes& networkId = n.netKeys().front().networkId;
            std::copy_n(networkId.begin(), std::min<size_t>(8, networkId.size()), id.begin());
            ads.push_back(ble::proxyAdvertisement(id));
            services.push_back(ble::meshProxyService());
        }
        if (!ads.empty() && !options_.name.empty())
            ads.push_back(ble::nameScanResponse(options_.name));
        device_->setServices(std::move(services));
        device_->setAdvertisements(std::move(ads));
        device_->setAdvertising(want != Identity::None);
        if (want != Identity::None)
            device_->advertise();
    }

    SimBleNodeFaults faults;
    SimBleNodeCounters counters;

private:
    // Runs fn on the loop, with the Peer held weakly: a task that outlives the Peer, or runs after
    // stop(), is discarded.
    void post(std::function<void(Peer&)> fn)
    {
        std::weak_ptr<Peer> weak = weak_from_this();
        mesh_.loop().post([weak, fn = std::move(fn)] {
            if (auto p = weak.lock(); p && p->alive_)
                fn(*p);
        });
    }

    void send(uint8_t type, const ble::Uuid& characteristic, const Bytes& message)
    {
        // Three bytes of each notification go to the ATT header, so an MTU of 23 leaves segments
        // of 20 bytes. An MTU of 3 or less falls back to 20 as well.
        const uint16_t mtu = device_->config().mtu;
        for (Bytes& segment : segmentProxyPdu(type, message, mtu > 3 ? mtu - 3u : 20u)) {
            // Once a segment is refused, the remaining ones could not be reassembled, so the
            // message is abandoned.
            if (!device_->notify(characteristic, std::move(segment)))
                return;
            ++counters.segmentsOut;
        }
    }

    // Reached from the subscription and from the first provisioning PDU, whichever comes first;
    // pbGatt_ makes the second call a no-op. A provisioned node is refused.
    void startPbGatt()
    {
        if (pbGatt_ || node().provisioned())
            return;
        pbGatt_ = true;
        provIn_.reset();
        // The node is told that its earlier provisioning link has closed before its PDUs are
        // routed to GATT.
        node().provisioningLinkClosed();
        std::weak_ptr<Peer> weak = weak_from_this();
        mesh_.setProvisioningBearer(index_, [weak](const Bytes& pdu) {
            if (auto p = weak.lock(); p && p->alive_)
                p->send(proxypdu::Provisioning, kProvDataOut, pdu);
        });
    }

    void endPbGatt()
    {
        if (!pbGatt_)
            return;
        pbGatt_ = false;
        // An empty function takes the GATT bearer away again. Only a node that is still
        // unprovisioned is then told that its link closed.
        mesh_.setProvisioningBearer(index_, {});
        if (!node().provisioned())
            node().provisioningLinkClosed();
    }

    // Takes the client on only if the device currently offers the proxy service and the node has
    // no proxy client yet; otherwise the subscription has no effect and proxy_ stays false.
    void startProxy()
    {
        SimNode& n = node();
        if (proxy_ || identity_ != Identity::Proxy || n.proxyClientConnected())
            return;
        proxy_ = true;
        proxyIn_.reset();
        ++counters.proxyConnects;
        std::weak_ptr<Peer> weak = weak_from_this();
        n.connectProxyClient(
            [weak](const Bytes& pdu) {
                if (auto p = weak.lock(); p && p->alive_)
                    p->send(proxypdu::Network, kProxyDataOut, pdu);
            },
            [weak](const Bytes& pdu) {
                if (auto p = weak.lock(); p && p->alive_)
                    p->send(proxypdu::Config, kProxyDataOut, pdu);
            });
        if (options_.beaconOnProxyConnect) {
            // The node may have no beacon to give, in which case nothing is sent.
            Bytes beacon = n.secureNetworkBeacon();
            if (!beacon.empty())
                send(proxypdu::Beacon, kProxyDataOut, beacon);
        }
    }

    void endProxy()
    {
        if (!proxy_)
            return;
        proxy_ = false;
        node().disconnectProxyClient();
    }

    void subscribed(const ble::Uuid& characteristic, ble::CccdValue value)
    {
        // Notify and indicate both count as subscribed; only None ends the exchange.
        const bool on = value != ble::CccdValue::None;
        if (characteristic == kProvDataOut) {
            if (on)
                startPbGatt();
            else
                endPbGatt();
        } else if (characteristic == kProxyDataOut) {
            if (on)
                startProxy();
            else
                endProxy();
        }
    }

    // Also reached from dropLink(), so it may run twice for one link; the end functions return
    // early the second time. The reassemblers are reset so that half a message from this link is
    // not joined to segments of the next.
    void disconnected()
    {
        linkUp_ = false;
        endPbGatt();
        endProxy();
        provIn_.reset();
        proxyIn_.reset();
    }

    // A link dropped here ends at once: writes already on their way to the loop find it gone.
    void dropLink()
    {
        device_->dropLink();
        disconnected();
    }

    // Reassembles each direction of use on its own, so provisioning and proxy segments cannot mix.
    // Nothing reaches the node until a message is complete.
    void written(const ble::Uuid& characteristic, const Bytes& value)
    {
        if (!linkUp_)
            return;
        ++counters.segmentsIn;
        if (characteristic == kProvDataIn) {
            std::optional<SimProxyReassembler::Message> m = provIn_.push(value);
            counters.sarErrors = provIn_.errors() + proxyIn_.errors();
            if (!m || m->type != proxypdu::Provisioning || m->data.empty() || node().provisioned())
                return;
            // A client may write before it subscribes; this makes sure that the node's answers
            // have a bearer by then.
            startPbGatt();
            ++counters.provisioningPdusIn;
            // The first byte of the PDU is its type. The fault is disarmed before the link drops,
            // so it strikes once and the next attempt gets through.
            if (faults.dropLinkOnProvisioningPdu == int(m->data[0])) {
                faults.dropLinkOnProvisioningPdu = -1;
                dropLink();
                return;
            }
            node().receiveProvisioningPdu(m->data);
        } else if (characteristic == kProxyDataIn) {
            // Segments are reassembled, and their errors counted, even without a proxy client;
            // only the finished message is discarded then.
            std::optional<SimProxyReassembler::Message> m = proxyIn_.push(value);
            counters.sarErrors = provIn_.errors() + proxyIn_.errors();
            if (!m || !proxy_)
                return;
            ++counters.proxyPdusIn;
            // A positive count is used up one PDU at a time, while a negative one is never changed
            // and so ignores them all.
            if (faults.ignoreProxyPdus != 0) {
                if (faults.ignoreProxyPdus > 0)
                    --faults.ignoreProxyPdus;
            } else if (m->type == proxypdu::Network) {
                node().receiveProxyNetworkPdu(m->data);
            } else if (m->type == proxypdu::Config) {
                node().receiveProxyConfig(m->data);
            } else if (m->type == proxypdu::Beacon) {
                node().receiveBeacon(m->data);
            }
            // Ignored PDUs count here too. With 2, the first PDU leaves 1 and the second is
            // handled, brings it to 0 and drops the link.
            if (faults.dropLinkAfterProxyPdus > 0 && --faults.dropLinkAfterProxyPdus == 0) {
                faults.dropLinkAfterProxyPdus = -1;
                dropLink();
            }
        }
    }

    SimMesh& mesh_;
    const size_t index_;
    const SimBleNodeOptions options_;
    std::shared_ptr<ble::SimBleDevice> device_;
    bool alive_ = true;
    bool linkUp_ = false;
    Identity identity_ = Identity::None;
    bool pbGatt_ = false;
    bool proxy_ = false;
    SimProxyReassembler provIn_;
    SimProxyReassembler proxyIn_;
};

SimBleBridge::SimBleBridge(SimMesh& mesh, std::shared_ptr<ble::SimBleAdapter> adapter)
    : mesh_(mesh), adapter_(std::move(adapter))
{
}

// Goes in three steps: the peers are stopped on the loop, the devices are taken off the adapter
// from this thread, and only then are the peers released, on the loop again.
SimBleBridge::~SimBleBridge()
{
    std::vector<std::pair<uint64_t, std::shared_ptr<ble::SimBleDevice>>> devices;
    mesh_.invoke([&] {
        for (auto& [index, peer] : peers_) {
            peer->stop();
            devices.emplace_back(bleAddressOf(mesh_.mac(index)), device(index));
        }
    });
    for (auto& [address, d] : devices) {
        d->setPeer(nullptr);
        adapter_->removeDevice(address);
    }
    mesh_.invoke([&] { peers_.clear(); });
}

// Attaching an index a second time changes nothing: the new options are ignored and the existing
// device is returned.
std::shared_ptr<ble::SimBleDevice> SimBleBridge::attach(size_t index, const SimBleNodeOptions& options)
{
    std::shared_ptr<ble::SimBleDevice> device;
    mesh_.invoke([&] {
        if (peers_.count(index))
            return;
        ble::SimDeviceConfig c;
        c.address = bleAddressOf(mesh_.mac(index));
        c.addressType = options.addressType;
        c.name = options.name;
        c.rssi = options.rssi;
        c.mtu = options.mtu;
        // The device starts out silent; start() turns advertising on once services and
        // advertisements are in place.
        c.advertising = false;
        device = adapter_->addDevice(c);
        auto peer = std::make_shared<Peer>(mesh_, index, options);
        device->setPeer(peer);
        peers_[index] = peer;
        peer->start(device);
    });
    return device ? device : this->device(index);
}

std::shared_ptr<ble::SimBleDevice> SimBleBridge::device(size_t index) const
{
    return adapter_->device(bleAddressOf(mesh_.mac(index)));
}

// Replaces all the faults together, including counts partly used up. An index that was never
// attached is ignored.
void SimBleBridge::setFaults(size_t index, const SimBleNodeFaults& faults)
{
    mesh_.invoke([&] {
        if (auto it = peers_.find(index); it != peers_.end())
            it->second->faults = faults;
    });
}

// Returns a copy taken on the loop; an index that was never attached gives zeros.
SimBleNodeCounters SimBleBridge::counters(size_t index) const
{
    SimBleNodeCounters c;
    mesh_.invoke([&] {
        if (auto it = peers_.find(index); it != peers_.end())
            c = it->second->counters;
    });
    return c;
}

void SimBleBridge::refresh(size_t index)
{
    mesh_.invoke([&] {
        if (auto it = peers_.find(index); it != peers_.end())
            it->second->refreshIdentity();
    });
}

} // namespace sim

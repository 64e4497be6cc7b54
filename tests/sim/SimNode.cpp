// The node's radio side, network layer, GATT proxy server and faults.
#include "sim/SimNode.h"

#include <algorithm>

#include "sim/SimCrypto.h"

namespace sim {

SimModel* SimElement::findModel(uint32_t id)
{
    for (SimModel& m : models)
        if (m.id == id)
            return &m;
    return nullptr;
}

// Shares the search above; the cast is harmless because that search changes nothing.
const SimModel* SimElement::findModel(uint32_t id) const { return const_cast<SimElement*>(this)->findModel(id); }

SimSensor* SimElement::findSensor(uint16_t propertyId)
{
    for (SimSensor& s : sensors)
        if (s.propertyId == propertyId)
            return &s;
    return nullptr;
}

static SimProvisionee::Options provisioneeOptions(const SimNodeOptions& o)
{
    SimProvisionee::Options p;
    p.elements = uint8_t(o.composition.elements.size());
    p.staticOob = o.staticOob;
    p.staticOobValue = o.staticOobValue;
    p.privateKey = o.provisioningPrivateKey;
    p.random = o.random;
    return p;
}

SimNode::SimNode(SimEventLoop& loop, SimNodeOptions options)
    : loop_(loop), options_(std::move(options)), provisionee_(provisioneeOptions(options_)),
      defaultTtl_(options_.defaultTtl), gattProxy_(options_.gattProxy), alive_(std::make_shared<bool>(true))
{
    provisionee_.setSend([this](const Bytes& pdu) {
        if (provisioningOut_)
            provisioningOut_(pdu);
    });
    // The node takes over its keys and address before onProvisioned is called, so a handler
    // already finds it provisioned.
    provisionee_.onComplete = [this](const SimProvisioningInfo& data) {
        provisionDirectly(data);
        if (onProvisioned)
            onProvisioned(data);
    };
    initElements();
}

// Going through the loop's thread also waits for a callback that is running there, so the node is
// not taken apart underneath it.
SimNode::~SimNode()
{
    // Scheduled work holds the flag, not the node: it finds the node gone and does nothing.
    loop_.invoke([this] { *alive_ = false; });
}

// Rebuilds the elements from the composition, which discards model and sensor state. Pointers from
// findModel() or findSensor() do not survive this.
void SimNode::initElements()
{
    elements_.clear();
    for (const SimElementDesc& d : options_.composition.elements) {
        SimElement e;
        e.location = d.location;
        for (uint32_t id : d.models)
            e.models.push_back(SimModel{id, {}, {}, {}, {}, 0});
        // has() depends on the model list, so the models must be filled in before this test.
        if (e.has(model::SensorServer)) {
            SimSensor presence{0x004D, {0x00}, 0, 0, 0, 0, 0, {}};
            presence.settings[0x0074] = SimSensorSetting{0x03, {0x00, 0x00, 0x00, 0x00}};
            e.sensors.push_back(presence);
            e.sensors.push_back(SimSensor{0x004E, {0x10, 0x27, 0x00}, 0, 0, 0, 0, 0, {}});
        }
        if (e.has(model::LightLcSetupServer)) {
            // Lux levels (3 octets), lightness levels (2), regulator accuracy (1), coefficients (4), times (3).
            for (uint16_t id = 0x002B; id <= 0x002D; ++id)
                e.lcProperties[id] = Bytes(3, 0);
            for (uint16_t id = 0x002E; id <= 0x0030; ++id)
                e.lcProperties[id] = Bytes(2, 0);
            e.lcProperties[0x0031] = Bytes(1, 0);
            for (uint16_t id = 0x0032; id <= 0x0035; ++id)
                e.lcProperties[id] = Bytes(4, 0);
            for (uint16_t id = 0x0036; id <= 0x003C; ++id)
                e.lcProperties[id] = Bytes(3, 0);
        }
        elements_.push_back(std::move(e));
    }
}

// ---------------------------------------------------------------- set-up and state

void SimNode::provisionDirectly(const SimProvisioningInfo& data)
{
    // Starting from a clean slate cancels old timers and sets the sequence number back to 0. It
    // also clears the fields set below, so it has to come first.
    unprovision();
    provisioned_ = true;
    primary_ = data.unicast;
    deviceKey_ = data.deviceKey;
    netKeys_ = {SimNetKey::make(data.netKeyIndex, data.netKey)};
    ivIndex_ = data.ivIndex;
    ivUpdate_ = data.flags & 0x02;
}

// Takes the node back to its initial state without calling onReset. Timers are cancelled before
// their containers are cleared or rebuilt, because the ids are stored there. The faults in
// pduFaults_ stay in force.
void SimNode::unprovision()
{
    for (auto& [id, t] : transfers_)
        loop_.cancel(t->timer);
    transfers_.clear();
    for (auto& [src, r] : reassembly_) {
        loop_.cancel(r.ackTimer);
        loop_.cancel(r.incompleteTimer);
    }
    reassembly_.clear();
    for (SimElement& e : elements_)
        for (SimModel& m : e.models)
            loop_.cancel(m.publishTimer);
    provisioned_ = false;
    primary_ = 0;
    deviceKey_.clear();
    netKeys_.clear();
    appKeys_.clear();
    ivIndex_ = 0;
    ivUpdate_ = false;
    seq_ = 0;
    defaultTtl_ = options_.defaultTtl;
    gattProxy_ = options_.gattProxy;
    replay_.clear();
    cache_.clear();
    tids_.clear();
    // Only the filter goes back to an empty accept list; a connected proxy client stays connected
    // with its outputs.
    proxyClient_.addresses.clear();
    proxyClient_.acceptList = true;
    provisionee_.reset();
    initElements();
}

void SimNode::addNetKey(uint16_t index, const Bytes& key)
{
    netKeys_.push_back(SimNetKey::make(index, key));
}

void SimNode::addAppKey(uint16_t index, uint16_t netKeyIndex, const Bytes& key)
{
    appKeys_.push_back(SimAppKey::make(index, netKeyIndex, key));
}

// The pointer leads into netKeys_ and is valid only until that vector changes; null means that the
// index is unknown.
const SimNetKey* SimNode::netKey(uint16_t index) const
{
    for (const SimNetKey& k : netKeys_)
        if (k.index == index)
            return &k;
    return nullptr;
}

// A PDU already held back for reordering is not discarded; the next PDU in its direction or the
// timer in applyFault() still releases it.
void SimNode::clearFaults()
{
    pduFaults_.clear();
    answerFaults_.clear();
    provisionee_.faults() = SimProvisioneeFaults{};
}

Bytes SimNode::unprovisionedBeacon() const
{
    if (provisioned_)
        return {};
    Bytes b{0x00};
    b.insert(b.end(), options_.uuid.begin(), options_.uuid.end());
    putBe16(b, options_.oobInformation);
    return b;
}

Bytes SimNode::secureNetworkBeacon() const
{
    if (!provisioned_ || netKeys_.empty())
        return {};
    // The sim:: prefix is needed, since the member function of the same name hides the free one.
    // The first NetKey signs the beacon.
    return sim::secureNetworkBeacon(netKeys_.front(), ivIndex_, false, ivUpdate_);
}

// ---------------------------------------------------------------- provisioning

void SimNode::receiveProvisioningPdu(const Bytes& pdu)
{
    if (provisioned_)
        return;
    provisionee_.receive(pdu);
}

void SimNode::provisioningLinkClosed() { provisionee_.reset(); }

// ---------------------------------------------------------------- network layer

bool SimNode::isOwnAddress(uint16_t a) const
{
    // Elements take consecutive addresses from primary_: with 0x0010 and three elements the node
    // owns 0x0010 to 0x0012.
    return provisioned_ && a >= primary_ && a < primary_ + elements_.size();
}

bool SimNode::listensTo(uint16_t dst) const
{
    // 0xFFFF addresses all nodes, 0xFFFC those with the proxy feature on and 0xFFFE those with
    // relay on. Other group and virtual addresses need a subscription in some model.
    if (isOwnAddress(dst) || dst == 0xFFFF)
        return true;
    if (dst == 0xFFFC)
        return gattProxy_ == 1;
    if (dst == 0xFFFE)
        return relay_ == 1;
    // What remains below 0x8000 is unassigned or another node's unicast address, which no
    // subscription can match.
    if (dst < 0x8000)
        return false;
    for (const SimElement& e : elements_)
        for (const SimModel& m : e.models)
            if (std::find(m.subscriptions.begin(), m.subscriptions.end(), dst) != m.subscriptions.end())
                return true;
    return false;
}

// Asking also records: the first call for a PDU returns false and a repeat returns true. The IV
// index is part of the entry because sequence numbers start again at 0 under a new one. Beyond 256
// entries the oldest is forgotten.
bool SimNode::seenBefore(uint16_t src, uint32_t seq, uint32_t ivIndex)
{
    auto entry = std::make_tuple(src, seq, ivIndex);
    if (std::find(cache_.begin(), cache_.end(), entry) != cache_.end())
        return true;
    cache_.push_back(entry);
    if (cache_.size() > 256)
        cache_.pop_front();
    return false;
}

uint32_t SimNode::nextSeq()
{
    uint32_t s = seq_;
    // Sequence numbers have 24 bits, so 0xFFFFFF is followed by 0.
    seq_ = (seq_ + 1) & 0xFFFFFF;
    return s;
}

static SimPduFault::Kind kindOf(const SimNetPdu& pdu, int* segment)
{
    *segment = -1;
    const Bytes& t = pdu.transport;
    // Opcode 0x00 marks a segment acknowledgment. Other control PDUs get Any, so a fault that
    // names a specific kind does not match them.
    if (pdu.header.ctl)
        return !t.empty() && t[0] == 0x00 ? SimPduFault::Kind::SegmentAck : SimPduFault::Kind::Any;
    if (!t.empty() && (t[0] & 0x80)) {
        // The 5-bit segment number straddles two octets: 0x01 and 0x40 give 1 << 3 | 2 = 10. A PDU
        // too short to hold it keeps -1.
        if (t.size() >= 4)
            *segment = (t[2] & 0x03) << 3 | t[3] >> 5;
        return SimPduFault::Kind::Segment;
    }
    return SimPduFault::Kind::Unsegmented;
}

void SimNode::receiveNetworkPdu(const Bytes& pdu) { receiveOn(pdu, false); }

void SimNode::receiveOn(const Bytes& pdu, bool fromProxyClient)
{
    if (!provisioned_)
        return;
    for (const SimNetKey& key : netKeys_) {
        // The NID is only 7 bits and can coincide for two keys, so it is the MIC that decides; the
        // first key that decodes the PDU ends the search.
        std::optional<SimNetPdu> decoded = decodeNetworkPdu(key, ivIndex_, pdu);
        if (!decoded)
            continue;
        ++counters_.networkPdusReceived;
        handleNetworkPdu(*decoded, key, fromProxyClient);
        return;
    }
}

bool SimNode::proxyFilterPasses(uint16_t dst) const
{
    if (!proxyClient_.connected || !proxyClient_.network)
        return false;
    // An accept list passes the addresses it contains, a reject list those it does not. An empty
    // accept list therefore passes nothing, an empty reject list everything.
    return (proxyClient_.addresses.count(dst) != 0) == proxyClient_.acceptList;
}

void SimNode::handleNetworkPdu(const SimNetPdu& pdu, const SimNetKey& key, bool fromProxyClient)
{
    const SimNetHeader& h = pdu.header;
    // Own PDUs come back when others relay them. PDUs from the air and from the proxy client share
    // one cache, so one arriving both ways is handled once.
    if (isOwnAddress(h.src) || seenBefore(h.src, h.seq, pdu.ivIndex))
        return;
    if (fromProxyClient) {
        // The client's own source address joins the accept list, so that replies to it pass the
        // filter without any configuration.
        if (proxyClient_.acceptList)
            proxyClient_.addresses.insert(h.src);
        if (!isOwnAddress(h.dst))
            relay(pdu, key, true, false);
    } else if (proxyClient_.connected && !isOwnAddress(h.dst)) {
        // A PDU from the air is passed on to the proxy client alone and not sent out on the air
        // again. One to a group is both passed on here and, if listened to, handled below.
        relay(pdu, key, false, true);
    }
    if (!listensTo(h.dst))
        return;
    int segment = -1;
    SimPduFault::Kind kind = kindOf(pdu, &segment);
    std::weak_ptr<bool> alive = alive_;
    // The PDU and key are captured by value because a fault may run this later. By then the node
    // may have been destroyed or unprovisioned, hence both checks.
    applyFault(SimPduFault::Direction::Incoming, kind, segment, [this, alive, pdu, key] {
        if (auto a = alive.lock(); a && *a && provisioned_)
            handleLowerTransport(pdu, key);
    });
}

void SimNode::relay(const SimNetPdu& pdu, const SimNetKey& key, bool toAdvertising, bool toProxyClient)
{
    // A TTL of 0 or 1 ends here; 2 goes out as 1 and is not relayed further.
    if (pdu.header.ttl < 2)
        return;
    SimNetHeader h = pdu.header;
    h.ttl = uint8_t(h.ttl - 1);
    // The TTL is part of the nonce, so the PDU must be encrypted afresh. It keeps the source,
    // sequence number and IV index it came with, which lets receivers recognise copies.
    Bytes bytes = encodeNetworkPdu(key, pdu.ivIndex, h, pdu.transport);
    if (bytes.empty())
        return;
    if (toAdvertising && networkOut_)
        networkOut_(bytes);
    if (toProxyClient && proxyFilterPasses(h.dst))
        proxyClient_.network(bytes);
}

// Sends nothing when the NetKey is unknown or the transport PDU is not 1 to 16 octets. Encryption
// comes before the fault, so a duplicated or delayed PDU goes out with unchanged octets, sequence
// number included.
void SimNode::emitNetwork(const SimNetHeader& h, const Bytes& transport, uint16_t netKeyIndex, SimPduFault::Kind kind,
                          int segment)
{
    const SimNetKey* key = netKey(netKeyIndex);
    if (!key)
        return;
    Bytes pdu = encodeNetworkPdu(*key, ivIndex_, h, transport);
    if (pdu.empty())
        return;
    std::weak_ptr<bool> alive = alive_;
    uint16_t dst = h.dst;
    applyFault(SimPduFault::Direction::Outgoing, kind, segment, [this, alive, pdu, dst] {
        if (auto a = alive.lock(); a && *a)
            transmit(pdu, dst);
    });
}

void SimNode::transmit(const Bytes& pdu, uint16_t dst)
{
    // Counted here, after the faults: a dropped PDU does not count and a duplicated one counts
    // twice. Output to both the air and the proxy client counts once.
    ++counters_.networkPdusSent;
    if (networkOut_)
        networkOut_(pdu);
    if (proxyFilterPasses(dst))
        proxyClient_.network(pdu);
}

// Runs act, the rest of a PDU's way, as the first matching fault dictates, or at once when none
// matches. The result tells whether a fault matched, even if its action was not carried out.
bool SimNode::applyFault(SimPduFault::Direction dir, SimPduFault::Kind kind, int segment,
                         const std::function<void()>& act)
{
    std::optional<std::function<void()>>& held = dir == SimPduFault::Direction::Incoming ? heldIncoming_ : heldOutgoing_;
    std::optional<std::function<void()>> release;
    // A PDU held earlier in this direction is taken out now but run at the very end, after the
    // current one; that swaps the two.
    release.swap(held);
    SimPduFault* hit = nullptr;
    for (SimPduFault& f : pduFaults_) {
        // A count of 0 is used up, while a negative one is not counted down and lasts until the
        // faults are cleared. A negative segment matches every segment.
        if (f.direction != dir || f.count == 0)
            continue;
        if (f.kind != SimPduFault::Kind::Any && f.kind != kind)
            continue;
        if (f.segment >= 0 && f.segment != segment)
            continue;
        hit = &f;
        break;
    }
    // A PDU that releases a held one is not held itself and uses up no count. With Reorder and
    // count 2, A B C D comes out as B A D C.
    if (hit && !(release && hit->action == SimPduFault::Action::Reorder)) {
        // The count drops before act() runs, so PDUs sent in consequence already see the new
        // value.
        if (hit->count > 0)
            --hit->count;
        switch (hit->action) {
        case SimPduFault::Action::Drop:
            break;
        case SimPduFault::Action::Duplicate:
            act();
            act();
            break;
        case SimPduFault::Action::Delay:
            // act can run late because the callers' lambdas check the alive flag themselves.
            loop_.schedule(hit->delayMs, act);
            break;
        case SimPduFault::Action::Reorder: {
            held = act;
            // Nothing follows within a while: the held PDU goes out late rather than never.
            std::weak_ptr<bool> alive = alive_;
            // This timer is not cancelled when the next PDU releases the held one; finding the
            // slot empty, it does nothing.
            loop_.schedule(200, [this, alive, dir] {
                if (auto a = alive.lock(); !a || !*a)
                    return;
                auto& h = dir == SimPduFault::Direction::Incoming ? heldIncoming_ : heldOutgoing_;
                if (h) {
                    // The slot is emptied before the call, because fn() may send PDUs that come
                    // back through applyFault() and use it again.
                    auto fn = std::move(*h);
                    h.reset();
                    fn();
                }
            });
            break;
        }
        }
    } else {
        act();
    }
    // This happens whatever became of the current PDU, so a held PDU is released even when the one
    // after it was dropped.
    if (release)
        (*release)();
    return hit != nullptr;
}

void SimNode::receiveBeacon(const Bytes& beacon)
{
    if (!provisioned_ || beacon.empty() || beacon[0] != 0x01)
        return;
    for (const SimNetKey& key : netKeys_) {
        std::optional<SimBeaconInfo> info = checkSecureNetworkBeacon(key, beacon);
        if (!info)
            continue;
        // At index 5, a beacon with 6 to 47 moves the node on; an older index changes nothing. The
        // sequence number may restart at 0 because the new IV index makes the nonces differ.
        if (info->ivIndex > ivIndex_ && info->ivIndex <= ivIndex_ + 42) {
            ivIndex_ = info->ivIndex;
            seq_ = 0;
        }
        if (info->ivIndex >= ivIndex_)
            ivUpdate_ = info->ivUpdate;
        return;
    }
}

// ---------------------------------------------------------------- GATT proxy server

void SimNode::connectProxyClient(Output networkToClient, Output proxyConfigToClient)
{
    // A new client starts with an empty accept list, so nothing reaches it until it sets the
    // filter or sends a PDU of its own.
    proxyClient_ = ProxyClient{true, true, {}, std::move(networkToClient), std::move(proxyConfigToClient)};
}

void SimNode::disconnectProxyClient() { proxyClient_ = ProxyClient{}; }

void SimNode::receiveProxyNetworkPdu(const Bytes& pdu)
{
    if (proxyClient_.connected)
        receiveOn(pdu, true);
}

void SimNode::receiveProxyConfig(const Bytes& pdu)
{
    if (!provisioned_ || !proxyClient_.connected)
        return;
    for (const SimNetKey& key : netKeys_) {
        std::optional<SimNetPdu> d = decodeNetworkPdu(key, ivIndex_, pdu, nonce::Proxy);
        // Proxy configuration is recognised by CTL set, TTL 0 and destination 0 under the proxy
        // nonce; anything else moves on to the next key.
        if (!d || !d->header.ctl || d->header.ttl != 0 || d->header.dst != 0 || d->transport.empty())
            continue;
        if (seenBefore(d->header.src, d->header.seq, d->ivIndex))
            return;
        const Bytes& t = d->transport;
        switch (t[0]) {
        case 0x00:  // Set Filter Type
            if (t.size() != 2 || t[1] > 1)
                return;
            // Setting the type empties the list, even when the type stays the same.
            proxyClient_.acceptList = t[1] == 0;
            proxyClient_.addresses.clear();
            break;
        case 0x01:  // Add Addresses
        case 0x02:  // Remove Addresses
            // Addresses are two octets each, high octet first. A leftover octet is ignored: with 6
            // octets of transport, i takes 1 and 3 and stops at 5.
            for (size_t i = 1; i + 1 < t.size(); i += 2) {
                uint16_t a = be16(t.data() + i);
                if (t[0] == 0x01)
                    proxyClient_.addresses.insert(a);
                else
                    proxyClient_.addresses.erase(a);
            }
            break;
        default:
            // An unknown opcode gets no status and leaves the filter as it was.
            return;
        }
        Bytes status{0x03, uint8_t(proxyClient_.acceptList ? 0 : 1)};
        putBe16(status, uint16_t(proxyClient_.addresses.size()));
        // The status draws on the same sequence counter as network PDUs. It is encrypted under the
        // key that the request came with.
        SimNetHeader h{true, 0, nextSeq(), primary_, 0x0000};
        Bytes out = encodeNetworkPdu(key, ivIndex_, h, status, nonce::Proxy);
        if (proxyClient_.config)
            proxyClient_.config(out);
        return;
    }
}

} // namespace sim

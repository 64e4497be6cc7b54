// The node's Configuration Server.
#include <algorithm>
#include <optional>

#include "sim/SimCrypto.h"
#include "sim/SimNode.h"

namespace sim {

namespace status {
// First octet of the key, binding, subscription and publication replies. A well-formed request
// that is refused reports its reason here, while a malformed one makes handleConfig return false
// without a reply.
constexpr uint8_t Success = 0x00;
constexpr uint8_t InvalidAddress = 0x01;
constexpr uint8_t InvalidModel = 0x02;
constexpr uint8_t InvalidAppKeyIndex = 0x03;
constexpr uint8_t InvalidNetKeyIndex = 0x04;
constexpr uint8_t InsufficientResources = 0x05;
constexpr uint8_t KeyIndexAlreadyStored = 0x06;
constexpr uint8_t InvalidPublishParameters = 0x07;
constexpr uint8_t NotASubscribeModel = 0x08;
constexpr uint8_t CannotBind = 0x0D;
} // namespace status

namespace {

// Tested only for an index that is not stored yet, so repeating a stored key still succeeds when
// all 16 places are taken.
constexpr size_t kMaxAppKeys = 16;
constexpr size_t kMaxSubscriptions = 8;

struct KeyPair {
    uint16_t netKeyIndex;
    uint16_t appKeyIndex;
};

// Two 12-bit indexes share three octets, low bits first: 0x23 0x61 0x45 gives 0x123 and 0x456. It
// reads all three octets unchecked, so callers test the payload length first.
KeyPair unpackKeyIndexes(const uint8_t* p)
{
    return KeyPair{uint16_t(p[0] | (p[1] & 0x0F) << 8), uint16_t(p[1] >> 4 | p[2] << 4)};
}

// Inverse of unpackKeyIndexes: 0x123 and 0x456 become 0x23 0x61 0x45. Bits above the twelfth are
// dropped from both values.
Bytes packKeyIndexes(uint16_t a, uint16_t b)
{
    return {uint8_t(a), uint8_t((a >> 8 & 0x0F) | (b & 0x0F) << 4), uint8_t(b >> 4)};
}

// A list of 12-bit indexes: two per three octets, an odd last one in two.
Bytes packIndexList(const std::vector<uint16_t>& indexes)
{
    Bytes out;
    size_t i = 0;
    // Written as i + 1 < size() because size() - 1 would wrap on an empty list. Three indexes give
    // 3 + 2 = 5 octets, and an empty list gives an empty result.
    for (; i + 1 < indexes.size(); i += 2) {
        Bytes p = packKeyIndexes(indexes[i], indexes[i + 1]);
        out.insert(out.end(), p.begin(), p.end());
    }
    if (i < indexes.size())
        putLe16(out, indexes[i] & 0x0FFF);
    return out;
}

// A model id in a configuration message: 2 octets (SIG) or 4 (company, then model number).
uint32_t readModelId(const Bytes& p, size_t offset)
{
    // The remaining length alone selects the form, so the caller must have checked it: a shorter
    // payload would wrap this unsigned subtraction. The vendor octets 34 12 78 56 read as
    // 0x12345678.
    if (p.size() - offset == 2)
        return le16(p.data() + offset);
    return uint32_t(le16(p.data() + offset)) << 16 | le16(p.data() + offset + 2);
}

// Adds to the offset instead of subtracting from the size, so a payload shorter than the offset
// simply fails the test.
bool modelIdFits(const Bytes& p, size_t offset) { return p.size() == offset + 2 || p.size() == offset + 4; }

} // namespace

// Length and range checks come first and return false with no state changed. Past them each
// request is answered and returns true, with later refusals carried in the status octet where the
// reply has one.
bool SimNode::handleConfig(const Message& m, const Reply& r)
{
    const Bytes& p = m.params;
    auto elementOf = [this](uint16_t address) -> std::optional<size_t> {
        if (!isOwnAddress(address))
            return std::nullopt;
        // Elements have consecutive addresses from primary_, so with primary_ 0x0100 the address
        // 0x0102 is element 2. The ownership test above keeps this subtraction from wrapping.
        return size_t(address - primary_);
    };
    // Element address, then the model id from `modelAt`: status and the model (when both exist).
    auto findTarget = [&](uint16_t address, size_t modelAt, uint8_t& st) -> SimModel* {
        // Sets st on both paths, so callers may leave it uninitialised. A null model comes with a
        // status other than Success, which is why blocks guarded by Success use the model without
        // a null test.
        std::optional<size_t> e = elementOf(address);
        if (!e) {
            st = status::InvalidAddress;
            return nullptr;
        }
        SimModel* model = elements_[*e].findModel(readModelId(p, modelAt));
        st = model ? status::Success : status::InvalidModel;
        return model;
    };
    // Returns the model id just as it was received, so a reply keeps the two or four octet form of
    // its request.
    auto modelBytes = [&](size_t at) { return slice(p, at); };
    auto appKeyExists = [this](uint16_t index) {
        return std::any_of(appKeys_.begin(), appKeys_.end(), [&](const SimAppKey& k) { return k.index == index; });
    };
    auto publicationStatus = [&](uint8_t st, uint16_t elementAddress, const SimPublication& pub, const Bytes& model) {
        Bytes out{st};
        putLe16(out, elementAddress);
        putLe16(out, pub.address);
        // The key index fills the low 12 bits and the credential flag is bit 12: index 0x003 with
        // the flag set is sent as 0x1003.
        putLe16(out, uint16_t((pub.appKeyIndex & 0x0FFF) | (pub.credential ? 0x1000 : 0)));
        out.push_back(pub.ttl);
        out.push_back(pub.period);
        out.push_back(pub.retransmit);
        out.insert(out.end(), model.begin(), model.end());
        reply(r, 0x8019, out);
    };

    switch (m.opcode) {
    case 0x8008:  // Composition Data Get
        if (p.size() != 1)
            return false;
        reply(r, 0x02, options_.composition.page0());
        return true;

    case 0x00: {  // AppKey Add
        // Three octets of packed indexes and a 16-octet key.
        if (p.size() != 19)
            return false;
        KeyPair k = unpackKeyIndexes(p.data());
        Bytes key = slice(p, 3, 16);
        uint8_t st = status::Success;
        // Searches by application index alone, over all network keys, because an index may be
        // stored only once on the node.
        auto it = std::find_if(appKeys_.begin(), appKeys_.end(), [&](const SimAppKey& a) { return a.index == k.appKeyIndex; });
        if (!netKey(k.netKeyIndex))
            st = status::InvalidNetKeyIndex;
        else if (it != appKeys_.end())
            st = it->netKeyIndex != k.netKeyIndex ? status::InvalidNetKeyIndex
                 : it->key != key                 ? status::KeyIndexAlreadyStored
                                                  : status::Success;
        else if (appKeys_.size() >= kMaxAppKeys)
            st = status::InsufficientResources;
        else
            addAppKey(k.appKeyIndex, k.netKeyIndex, key);
        reply(r, 0x8003, cat({{st}, packKeyIndexes(k.netKeyIndex, k.appKeyIndex)}));
        return true;
    }

    case 0x8000: {  // AppKey Delete
        if (p.size() != 3)
            return false;
        KeyPair k = unpackKeyIndexes(p.data());
        uint8_t st = status::Success;
        auto it = std::find_if(appKeys_.begin(), appKeys_.end(), [&](const SimAppKey& a) { return a.index == k.appKeyIndex; });
        // An index that is not stored falls through both branches and is answered with Success, so
        // a repeated Delete gets the same answer as the first.
        if (!netKey(k.netKeyIndex) || (it != appKeys_.end() && it->netKeyIndex != k.netKeyIndex))
            st = status::InvalidNetKeyIndex;
        else if (it != appKeys_.end()) {
            appKeys_.erase(it);
            // Models refer to the key by index, so their references must go too. Otherwise a new
            // key added later under this index would inherit the old bindings.
            removeAppKeyEverywhere(k.appKeyIndex);
        }
        reply(r, 0x8003, cat({{st}, packKeyIndexes(k.netKeyIndex, k.appKeyIndex)}));
        return true;
    }

    case 0x8001: {  // AppKey Get
        if (p.size() != 2)
            return false;
        const uint16_t net = le16(p.data()) & 0x0FFF;
        Bytes out{uint8_t(netKey(net) ? status::Success : status::InvalidNetKeyIndex)};
        putLe16(out, net);
        // The octet just written doubles as the test: for an unknown network key the reply ends
        // after the echoed index, without a list.
        if (out[0] == status::Success) {
            std::vector<uint16_t> list;
            for (const SimAppKey& a : appKeys_)
                if (a.netKeyIndex == net)
                    list.push_back(a.index);
            Bytes packed = packIndexList(list);
            out.insert(out.end(), packed.begin(), packed.end());
        }
        reply(r, 0x8002, out);
        return true;
    }

    case 0x8042: {  // NetKey Get
        std::vector<uint16_t> list;
        for (const SimNetKey& k : netKeys_)
            list.push_back(k.index);
        reply(r, 0x8043, packIndexList(list));
        return true;
    }

    case 0x803D:    // Model App Bind
    case 0x803F: {  // Model App Unbind
        if (!modelIdFits(p, 4))
            return false;
        const uint16_t address = le16(p.data());
        const uint16_t app = le16(p.data() + 2) & 0x0FFF;
        uint8_t st;
        SimModel* model = findTarget(address, 4, st);
        // The key must exist for Unbind as well as Bind. This test precedes the one for the
        // Configuration Server, so an unknown key on that model reports InvalidAppKeyIndex and not
        // CannotBind.
        if (model && !appKeyExists(app))
            st = status::InvalidAppKeyIndex;
        else if (model && model->id == model::ConfigServer)
            st = status::CannotBind;
        if (st == status::Success) {
            auto& keys = model->appKeys;
            auto found = std::find(keys.begin(), keys.end(), app);
            // Binding a bound key or unbinding an unbound one leaves the list alone and still
            // reports Success, which keeps the list free of duplicates.
            if (m.opcode == 0x803D && found == keys.end())
                keys.push_back(app);
            if (m.opcode == 0x803F && found != keys.end()) {
                keys.erase(found);
                if (model->publication.appKeyIndex == app)
                    model->publication = SimPublication{};
            }
        }
        Bytes out{st};
        putLe16(out, address);
        putLe16(out, app);
        reply(r, 0x803E, cat({out, modelBytes(4)}));
        return true;
    }

    case 0x804B:    // SIG Model App Get
    case 0x804D: {  // Vendor Model App Get
        // Two octets of element address and a model id of 2 or 4. The exact length ties each
        // opcode to its own id form, which readModelId then infers from the size.
        if (p.size() != (m.opcode == 0x804B ? 4u : 6u))
            return false;
        uint8_t st;
        SimModel* model = findTarget(le16(p.data()), 2, st);
        // The whole request is echoed behind the status. The key list follows only when the model
        // was found.
        Bytes out = cat({{st}, slice(p, 0)});
        if (model)
            out = cat({out, packIndexList(model->appKeys)});
        reply(r, m.opcode == 0x804B ? 0x804C : 0x804E, out);
        return true;
    }

    case 0x801B:    // Model Subscription Add
    case 0x801C:    // Model Subscription Delete
    case 0x801E:    // Model Subscription Overwrite
    case 0x8020:    // Model Subscription Virtual Address Add
    case 0x8021:    // Model Subscription Virtual Address Delete
    case 0x8022:    // Model Subscription Virtual Address Overwrite
    case 0x801D: {  // Model Subscription Delete All
        // Works by number: the three virtual address opcodes are 0x8020 to 0x8022 and the other
        // four lie below them.
        const bool virt = m.opcode >= 0x8020;
        // Delete All has no address field, so the model id follows the element address at 2. A
        // 16-octet label moves it to 2 + 16 = 18, a plain address to 2 + 2 = 4.
        const size_t modelAt = m.opcode == 0x801D ? 2 : virt ? 18 : 4;
        if (!modelIdFits(p, modelAt))
            return false;
        const uint16_t elementAddress = le16(p.data());
        uint16_t address = 0;
        Bytes label;
        if (virt) {
            label = slice(p, 2, 16);
            // Subscriptions hold 16-bit addresses, so the label is hashed to one. The reply
            // carries this hash, not the label.
            address = crypto::virtualAddress(label);
        } else if (m.opcode != 0x801D) {
            address = le16(p.data() + 2);
        }
        uint8_t st;
        SimModel* model = findTarget(elementAddress, modelAt, st);
        // Unassigned and unicast addresses, and the all-nodes address 0xFFFF, cannot be subscribed
        // to: 0x7FFF is refused, 0xC000 passes. Delete All is exempt because its address stays 0.
        if (model && m.opcode != 0x801D && (address < 0x8000 || address == 0xFFFF))
            st = status::InvalidAddress;
        else if (model && model->id == model::ConfigServer)
            st = status::NotASubscribeModel;
        if (st == status::Success) {
            auto& subs = model->subscriptions;
            auto found = std::find(subs.begin(), subs.end(), address);
            if (m.opcode == 0x801B || m.opcode == 0x8020) {
                // The limit applies only when the list would grow, so adding an address already
                // present succeeds even with eight entries.
                if (found == subs.end() && subs.size() >= kMaxSubscriptions)
                    st = status::InsufficientResources;
                else if (found == subs.end())
                    subs.push_back(address);
            } else if (m.opcode == 0x801C || m.opcode == 0x8021) {
                if (found != subs.end())
                    subs.erase(found);
            } else {
                // Overwrite and Delete All share this branch. Overwrite stores its one address
                // after the clear, so it can never meet the limit.
                subs.clear();
                model->virtualLabels.clear();
                if (m.opcode != 0x801D)
                    subs.push_back(address);
            }
            if (st == status::Success && virt) {
                // Keeps the label map in step with the list for the virtual opcodes: after Add or
                // Overwrite the address is present and its label is stored, after Delete it is
                // absent and the label goes. An Add refused for lack of room skips this.
                if (std::find(subs.begin(), subs.end(), address) != subs.end())
                    model->virtualLabels[address] = label;
                else
                    model->virtualLabels.erase(address);
            }
        }
        Bytes out{st};
        putLe16(out, elementAddress);
        putLe16(out, address);
        reply(r, 0x801F, cat({out, modelBytes(modelAt)}));
        return true;
    }

    case 0x8029:    // SIG Model Subscription Get
    case 0x802B: {  // Vendor Model Subscription Get
        if (p.size() != (m.opcode == 0x8029 ? 4u : 6u))
            return false;
        uint8_t st;
        SimModel* model = findTarget(le16(p.data()), 2, st);
        Bytes out = cat({{st}, slice(p, 0)});
        if (model)
            for (uint16_t a : model->subscriptions)
                putLe16(out, a);
        reply(r, m.opcode == 0x8029 ? 0x802A : 0x802C, out);
        return true;
    }

    case 0x8018: {  // Model Publication Get
        if (!modelIdFits(p, 2))
            return false;
        uint8_t st;
        SimModel* model = findTarget(le16(p.data()), 2, st);
        // When the target is not found, the reply still has its full layout, filled from a default
        // publication.
        publicationStatus(st, le16(p.data()), model ? model->publication : SimPublication{}, modelBytes(2));
        return true;
    }

    case 0x03:      // Model Publication Set
    case 0x801A: {  // Model Publication Virtual Address Set
        const bool virt = m.opcode == 0x801A;
        // Element address 2, publish address 2, key field 2, then TTL, period and retransmit make
        // 9. With a 16-octet label in place of the address it is 23.
        const size_t modelAt = virt ? 23 : 9;
        if (!modelIdFits(p, modelAt))
            return false;
        const size_t at = virt ? 18 : 4;  // AppKey index and credential flag
        SimPublication pub;
        if (virt) {
            pub.label = slice(p, 2, 16);
            pub.address = crypto::virtualAddress(pub.label);
        } else {
            pub.address = le16(p.data() + 2);
        }
        const uint16_t keyField = le16(p.data() + at);
        pub.appKeyIndex = keyField & 0x0FFF;
        // Shifts before masking, so only bit 12 counts: 0x1003 gives index 3 with the flag set.
        // The top three bits are ignored.
        pub.credential = keyField >> 12 & 1;
        pub.ttl = p[at + 2];
        pub.period = p[at + 3];
        pub.retransmit = p[at + 4];
        const uint16_t elementAddress = le16(p.data());
        uint8_t st;
        SimModel* model = findTarget(elementAddress, modelAt, st);
        // Address 0 switches publication off, so that request need not name a stored key.
        if (model && pub.address != 0 && !appKeyExists(pub.appKeyIndex))
            st = status::InvalidAppKeyIndex;
        else if (model && pub.ttl > 0x7F && pub.ttl != 0xFF)
            st = status::InvalidPublishParameters;
        if (st == status::Success) {
            // Switching off stores a default publication, so none of the other values in the
            // request remain.
            model->publication = pub.address == 0 ? SimPublication{} : pub;
            // The old timer must go before a new one is set, or two publishing chains would run
            // side by side. The handle is zeroed because schedulePublication returns without
            // setting it when there is no period.
            loop_.cancel(model->publishTimer);
            model->publishTimer = 0;
            schedulePublication(size_t(elementAddress - primary_), model->id);
        }
        // A refused request gets its own values back, while the model keeps its previous
        // publication.
        publicationStatus(st, elementAddress, st == status::Success ? model->publication : pub, modelBytes(modelAt));
        return true;
    }

    case 0x800C:  // Default TTL Get
        reply(r, 0x800E, {defaultTtl_});
        return true;
    case 0x800D:  // Default TTL Set
        // Accepts 0 and 2 to 0x7F. A TTL of 1 is not a valid default, and such a request gets no
        // reply.
        if (p.size() != 1 || p[0] == 0x01 || p[0] > 0x7F)
            return false;
        defaultTtl_ = p[0];
        reply(r, 0x800E, {defaultTtl_});
        return true;

    case 0x8012:  // GATT Proxy Get
        reply(r, 0x8014, {gattProxy_});
        return true;
    case 0x8013:  // GATT Proxy Set
        if (p.size() != 1 || p[0] > 1)
            return false;
        // A value of 2 marks the feature as unsupported and is sticky: Set is still answered, but
        // the reply goes on reporting 2.
        if (gattProxy_ != 2)
            gattProxy_ = p[0];
        reply(r, 0x8014, {gattProxy_});
        return true;

    case 0x8009:  // Beacon Get
        reply(r, 0x800B, {beacon_});
        return true;
    case 0x800A:  // Beacon Set
        if (p.size() != 1 || p[0] > 1)
            return false;
        beacon_ = p[0];
        reply(r, 0x800B, {beacon_});
        return true;

    case 0x8026:  // Relay Get
        reply(r, 0x8028, {relay_, relayRetransmit_});
        return true;
    case 0x8027:  // Relay Set
        if (p.size() != 2 || p[0] > 1)
            return false;
        if (options_.composition.features & feature::Relay) {
            relay_ = p[0];
            relayRetransmit_ = p[1];
        } else {
            // Without the relay feature the request is answered with state 2, and the stored
            // retransmit value stays as it was.
            relay_ = 2;
        }
        reply(r, 0x8028, {relay_, relayRetransmit_});
        return true;

    case 0x8023:  // Network Transmit Get
        reply(r, 0x8025, {networkTransmit_});
        return true;
    case 0x8024:  // Network Transmit Set
        if (p.size() != 1)
            return false;
        networkTransmit_ = p[0];
        reply(r, 0x8025, {networkTransmit_});
        return true;

    case 0x800F:  // Friend Get
    case 0x8010:  // Friend Set
        reply(r, 0x8011, {0x02});
        return true;

    case 0x8049: {  // Node Reset
        if (!p.empty())
            return false;
        // When answers to this opcode are set to be late, the reset waits as long plus one: a
        // delayMs of 500 schedules it at 501, so the node keeps its state until the reply is due.
        uint32_t delay = 0;
        auto fault = answerFaults_.find(m.opcode);
        if (fault != answerFaults_.end() && fault->second.kind == SimAnswerFault::Kind::Late && fault->second.count != 0)
            delay = fault->second.delayMs;
        reply(r, 0x804A, {});
        // The callback holds a raw this and may outlive the node, so it tests this token before
        // touching any member.
        std::weak_ptr<bool> alive = alive_;
        loop_.schedule(delay + 1, [this, alive] {
            if (auto a = alive.lock(); !a || !*a)
                return;
            // Runs before onReset, so the handler finds the node already unprovisioned.
            unprovision();
            if (onReset)
                onReset();
        });
        return true;
    }

    default:
        return false;
    }
}

// Arms one timer for the next periodic publication, and the callback arms its successor. Callers
// cancel any earlier timer first, since this method does not.
void SimNode::schedulePublication(size_t element, uint32_t modelId)
{
    SimModel* m = elements_.at(element).findModel(modelId);
    // The low six bits count steps and the top two select the resolution: 0x45 is 5 steps of 1000
    // ms, so 5000 ms. Zero steps means no periodic publishing.
    const uint8_t steps = m ? m->publication.period & 0x3F : 0;
    if (!m || m->publication.address == 0 || steps == 0)
        return;
    static const uint32_t resolutionMs[] = {100, 1000, 10000, 600000};
    std::weak_ptr<bool> alive = alive_;
    // Captures the element index and model id instead of the model pointer, so each run looks the
    // model up again. The longest period, 63 * 600000 ms, still fits in 32 bits.
    m->publishTimer = loop_.schedule(steps * resolutionMs[m->publication.period >> 6], [this, alive, element, modelId] {
        if (auto a = alive.lock(); !a || !*a || !provisioned_)
            return;
        publishState(element, modelId);
        // Reads the publication afresh, so the chain ends by itself once the address or the step
        // count is 0.
        schedulePublication(element, modelId);
    });
}

void SimNode::removeAppKeyEverywhere(uint16_t appKeyIndex)
{
    for (SimElement& e : elements_) {
        for (SimModel& m : e.models) {
            m.appKeys.erase(std::remove(m.appKeys.begin(), m.appKeys.end(), appKeyIndex), m.appKeys.end());
            // An unset publication still carries a key index, so the address is tested as well to
            // pick out the ones in use.
            if (m.publication.address != 0 && m.publication.appKeyIndex == appKeyIndex) {
                m.publication = SimPublication{};
                // Stops the periodic chain together with the settings it was running on.
                loop_.cancel(m.publishTimer);
                m.publishTimer = 0;
            }
        }
    }
}

} // namespace sim

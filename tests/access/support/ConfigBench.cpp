/*
 * Runs a configuration controller against a simulated mesh node in one process. A packet from the
 * local Transport leaves through its output hook, loses its bearer framing in wire() and enters
 * the node's Transport, whose handlers record the request and send an answer back the same way.
 * Tasks and events raised by the controller are queued under the bench's mutex, and the tasks run
 * only inside settle() and the methods built on it. A test therefore starts an action, settles or
 * advances the manual clock, and then reads the results.
 */
#include "support/ConfigBench.h"

#include <algorithm>
#include <chrono>

#include "mesh/MeshCrypto.h"

namespace cfgbench {

namespace {

// A handler is registered for each value here and for no other, so a new case in defaultReply()
// also needs its opcode in this list; otherwise the request is neither answered nor recorded.
constexpr uint32_t kConfigRequests[] = {
    0x8008,  // Composition Data Get
    0x00,    // AppKey Add
    0x8001,  // AppKey Get
    0x8000,  // AppKey Delete
    0x803D,  // Model App Bind
    0x803F,  // Model App Unbind
    0x801B,  // Model Subscription Add
    0x801C,  // Model Subscription Delete
    0x03,    // Model Publication Set
    0x801A,  // Model Publication Virtual Address Set
    0x8012,  // GATT Proxy Get
    0x8013,  // GATT Proxy Set
    0x8049,  // Node Reset
};

Key128 filled(uint8_t value) {
    Key128 k{};
    k.fill(value);
    return k;
}

NetKeyRecord benchNetKey() {
    const Key128 key = filled(0x7D);
    // The derivation returns a whole record, so the index and the key are filled in after it.
    NetKeyRecord r = deriveNetworkKeys(key.data());
    r.netKeyIndex = 0;
    r.netKey = key;
    return r;
}

// Values up to 0x7E become one octet, larger ones two, high octet first: 0x03 gives 03 and 0x8019
// gives 80 19. Three-octet vendor opcodes do not fit.
Bytes opcodeOctets(uint32_t value) {
    if (value <= 0x7E) return {static_cast<uint8_t>(value)};
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes withStatus(uint8_t status, const Bytes& params) {
    Bytes out = {status};
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

}  // namespace

Key128 benchDevKey() { return filled(0xD0); }

Key128 benchAppKey(uint16_t index) { return filled(static_cast<uint8_t>(0xA0 + index)); }

NodeRecord benchNode() {
    NodeRecord node;
    node.name = "light";
    node.unicast = kNode;
    node.devKey = benchDevKey();
    node.deviceUUID = filled(0x11);
    node.netKeyIndexes = {0};
    node.numElements = 2;
    node.companyId = 0x0166;
    ElementRecord e0;
    e0.unicast = kNode;
    e0.side = "server";
    for (uint32_t id : {0x0000u, 0x1000u, 0x01660001u}) {
        ModelRecord m;
        m.modelId = id;
        e0.models.push_back(m);
    }
    ElementRecord e1;
    e1.unicast = kNode + 1;
    e1.side = "server";
    ModelRecord lightness;
    lightness.modelId = 0x1300;
    e1.models.push_back(lightness);
    node.elements = {e0, e1};
    return node;
}

Bytes compositionOf(uint16_t companyId, const std::vector<Bytes>& elements, uint16_t features) {
    // Page number 0 comes first, then two-octet fields with the low octet first: company 0x0166 is
    // stored as 66 01. The element descriptors follow as given, so each must be complete in
    // itself.
    Bytes c = {0x00,
               static_cast<uint8_t>(companyId),
               static_cast<uint8_t>(companyId >> 8),
               0x78,
               0x56,
               0x01,
               0x00,
               0x0A,
               0x00,
               static_cast<uint8_t>(features),
               static_cast<uint8_t>(features >> 8)};
    for (const Bytes& e : elements) c.insert(c.end(), e.begin(), e.end());
    return c;
}

// ---- node side ----

bool NodeSideModel::getNetKey(uint16_t index, NetKeyRecord& out) const {
    if (index != netKey_.netKeyIndex) return false;
    out = netKey_;
    return true;
}

bool NodeSideModel::findNetKeyByNid(uint8_t nid, NetKeyRecord& out) const {
    if (nid != netKey_.nid) return false;
    out = netKey_;
    return true;
}

// The address looked up is the peer's: with provisioner 0x0001, asking for 0x0100 returns false
// and leaves the output untouched.
bool NodeSideModel::deviceKey(uint16_t unicast, uint8_t out[16]) const {
    // Device-key messages go between this node and its provisioner only.
    if (unicast != provisioner_) return false;
    std::copy(devKey_.begin(), devKey_.end(), out);
    return true;
}

ScriptedNode::ScriptedNode(TimerClock& clock, uint16_t address, uint8_t elements, const NetKeyRecord& netKey,
                           uint16_t provisioner, const Key128& devKey, Transport::BearerOutputHook output)
    : address_(address), model_(address, elements, netKey, provisioner, devKey) {
    composition = compositionOf(0x0166, {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x10},
                                         {0x00, 0x00, 0x01, 0x00, 0x00, 0x13}});
    store_.setModel(&model_);
    store_.UpdateRunTime();
    Transport::Options options;
    options.output = std::move(output);
    options.log = [](const std::string&, bool) {};
    options.clock = &clock;
    transport_ = std::make_unique<Transport>(std::move(options));
    for (uint32_t opcode : kConfigRequests) {
        transport_->dispatcher().registerHandler(
            opcode, AccessKeyFilter::deviceKey(),
            [this](uint16_t src, uint16_t, uint32_t op, const uint8_t* params, uint64_t length) {
                onRequest(Request{src, op, Bytes(params, params + length)});
            });
    }
    // The store is attached and the handlers are registered before start(), so no packet meets a
    // half-configured Transport.
    transport_->store = &store_;
    transport_->start();
}

ScriptedNode::~ScriptedNode() {
    transport_->stop();
    transport_->store = nullptr;
}

void ScriptedNode::setScript(Script script) {
    std::lock_guard lock(m_);
    script_ = std::move(script);
}

std::vector<Request> ScriptedNode::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

size_t ScriptedNode::count(uint32_t opcode) const {
    const auto all = requests();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [opcode](const Request& r) { return r.opcode == opcode; }));
}

std::optional<Reply> ScriptedNode::defaultReply(const Request& r) {
    const Bytes& p = r.params;
    switch (r.opcode) {
    case 0x8008:
        return Reply{0x02, composition};
    case 0x00: {
        if (p.size() < 3) return std::nullopt;
        // Two 12-bit indexes share three octets: the NetKey index is the first octet plus the low
        // nibble of the second, the AppKey index is the rest. Octets 00 10 00 mean NetKey 0 and
        // AppKey 1.
        const auto net = static_cast<uint16_t>(p[0] | ((p[1] & 0x0F) << 8));
        const auto app = static_cast<uint16_t>((p[1] >> 4) | (p[2] << 4));
        {
            std::lock_guard lock(m_);
            appKeys_.insert({net, app});
        }
        return Reply{0x8003, withStatus(0, Bytes(p.begin(), p.begin() + 3))};
    }
    case 0x8001: {
        if (p.size() < 2) return std::nullopt;
        const auto net = static_cast<uint16_t>(p[0] | ((p[1] & 0x0F) << 8));
        std::vector<uint16_t> apps;
        {
            std::lock_guard lock(m_);
            for (const auto& [n, a] : appKeys_) {
                if (n == net) apps.push_back(a);
            }
        }
        Bytes out = {0x00, p[0], p[1]};
        // Indexes are packed in pairs of three octets, and an odd last one takes two. Indexes 0
        // and 1 give 00 10 00; index 2 after them adds 02 00.
        for (size_t i = 0; i < apps.size(); i += 2) {
            const uint16_t a = apps[i];
            if (i + 1 < apps.size()) {
                const uint16_t b = apps[i + 1];
                out.insert(out.end(), {static_cast<uint8_t>(a), static_cast<uint8_t>((a >> 8) | ((b & 0x0F) << 4)),
                                       static_cast<uint8_t>(b >> 4)});
            } else {
                out.insert(out.end(), {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)});
            }
        }
        return Reply{0x8002, out};
    }
    case 0x8000:
        return Reply{0x8003, withStatus(0, p)};
    case 0x803D:
    case 0x803F:
        return Reply{0x803E, withStatus(0, p)};
    case 0x801B:
    case 0x801C:
        return Reply{0x801F, withStatus(0, p)};
    case 0x03:
        return Reply{0x8019, withStatus(0, p)};
    case 0x801A: {
        // Two octets of element address and sixteen of label UUID must be present. The answer puts
        // the two-octet virtual address where the label was and copies the rest, so 25 request
        // octets give 1 + 2 + 2 + 7 = 12.
        if (p.size() < 18) return std::nullopt;
        MeshCryptoContext ctx;
        ctx.init();
        const uint16_t address = ctx.virtualAddress(p.data() + 2);
        Bytes out = {0x00, p[0], p[1], static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
        out.insert(out.end(), p.begin() + 18, p.end());
        return Reply{0x8019, out};
    }
    case 0x8012:
        return Reply{0x8014, {gattProxyState}};
    case 0x8013:
        if (!p.empty()) gattProxyState = p[0];
        return Reply{0x8014, {gattProxyState}};
    case 0x8049:
        return Reply{0x804A, {}};
    default:
        return std::nullopt;
    }
}

void ScriptedNode::onRequest(const Request& request) {
    Script script;
    {
        std::lock_guard lock(m_);
        requests_.push_back(request);
        // The script is copied and then called without the lock, because it may call
        // defaultReply(), which takes the same mutex. The request is already recorded, so one met
        // with silence still counts.
        script = script_;
    }
    const std::optional<Reply> reply = script ? script(request) : defaultReply(request);
    if (!reply) return;
    AccessTxContext tx;
    tx.opcode = opcodeOctets(reply->opcode);
    tx.params = reply->params;
    tx.src = address_;
    tx.dst = request.src;
    tx.useAppKey = 0;
    transport_->send(tx);
}

// ---- the bench ----

ConfigBench::ConfigBench(const ProjectStoreDescriptor& descriptor)
    : db(descriptor, (folder.path() / "mesh_db.json").string()) {
    db.load();
    db.initLocalNode();
    db.addNetKey(benchNetKey());
    for (uint16_t index : {0, 1}) {
        AppKeyRecord key;
        key.appKeyIndex = index;
        key.netKeyIndex = 0;
        key.key = benchAppKey(index);
        key.aid = deriveAid(key.key.data());
        db.addAppKey(key);
    }
    db.upsertNode(benchNode());
    // The second node is a copy with its own address and UUID, and it keeps the same device key.
    // Element count, element list and element address change together to stay consistent.
    NodeRecord other = benchNode();
    other.name = "switch";
    other.unicast = kOtherNode;
    other.deviceUUID = filled(0x22);
    other.numElements = 1;
    other.elements.resize(1);
    other.elements[0].unicast = kOtherNode;
    db.upsertNode(other);
    db.flush();
    store.setModel(&db);
    store.UpdateRunTime();

    Transport::Options options;
    options.output = [this](const uint8_t* bytes, uint32_t length) {
        // The framing mode is read for every packet, so a test can switch it while running. The
        // node does not exist yet when this hook is made, which is why local starts only after the
        // node is built.
        wire(node->transport(), bytes, length, local->gattMode.load() != 0);
    };
    options.log = [](const std::string&, bool) {};
    options.clock = &clock;
    local = std::make_unique<Transport>(std::move(options));
    node = std::make_unique<ScriptedNode>(clock, kNode, 2, benchNetKey(), kLocal, benchDevKey(),
                                          [this](const uint8_t* bytes, uint32_t length) {
                                              wire(*local, bytes, length, false);
                                          });
    local->store = &store;
    local->start();

    controller = std::make_unique<CfgController>(db, *local);
    controller->uiCallback = [this](const CfgUiEvent& event) {
        std::lock_guard lock(m_);
        events_.push_back(event);
    };
    controller->batchProgressCallback = [this](int32_t done, int32_t total, int32_t failed, bool finished) {
        std::lock_guard lock(m_);
        progress_.push_back({done, total, failed, finished});
    };
    controller->post = [this](std::function<void()> task) {
        std::lock_guard lock(m_);
        tasks_.push_back(std::move(task));
    };
}

ConfigBench::~ConfigBench() {
    // The controller goes first because it was built on the local Transport. That Transport stops
    // before the node is destroyed, since its output hook dereferences node, and gives up its
    // store only after stopping.
    controller.reset();
    local->stop();
    node.reset();
    local->store = nullptr;
}

void ConfigBench::wire(Transport& to, const uint8_t* bytes, uint32_t length, bool gatt) {
    // Take the bearer framing off: a proxy PDU type, or an AD length and type.
    uint8_t pduType = 0;
    if (gatt) {
        if (length < 1) return;
        // The low six bits are the PDU type; the top two carry the proxy segmentation field and
        // are dropped.
        pduType = bytes[0] & 0x3F;
        bytes += 1;
        length -= 1;
    } else {
        if (length < 2) return;
        switch (bytes[1]) {
        case 0x2A:
            pduType = 0;
            break;
        case 0x2B:
            pduType = 1;
            break;
        default:
            return;
        }
        bytes += 2;
        length -= 2;
    }
    // Counting comes before the hand-over, so settleTransports() sees the packet as activity by
    // the time the receiver has work. Packets dropped above are not counted.
    deliveries_ += 1;
    to.handleNetworkRxRaw(bytes, length, pduType, false, 0);
}

size_t ConfigBench::runTasks() {
    size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_);
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Called without the lock, because a task may post another or raise an event, and those
        // callbacks take m_.
        task();
        ++ran;
    }
}

void ConfigBench::settleTransports() {
    for (;;) {
        const uint64_t before = deliveries_.load();
        // Either side may hand the other a packet just before falling idle, so local is waited for
        // twice and the round repeats until it saw no delivery.
        local->waitIdle();
        node->transport().waitIdle();
        local->waitIdle();
        if (deliveries_.load() == before) return;
    }
}

void ConfigBench::settle() {
    // Tasks run once the Transports are quiet and may send again, so both phases repeat until a
    // pass runs no task.
    do {
        settleTransports();
    } while (runTasks() != 0);
}

void ConfigBench::advance(uint64_t ms, uint64_t stepMs) {
    settle();
    for (uint64_t passed = 0; passed < ms; passed += stepMs) {
        // The last step is shortened to land on the total: 25 ms in steps of 10 advances 10, 10
        // and 5. The step must be above 0 for the loop to end.
        clock.advance(std::chrono::milliseconds(std::min(stepMs, ms - passed)));
        settle();
    }
}

bool ConfigBench::runUntil(const std::function<bool()>& done, uint64_t maxMs) {
    settle();
    // Time moves in whole steps of 10 ms, so a limit of 25 lets up to 30 pass. A condition that
    // holds after the first settle moves no time.
    for (uint64_t passed = 0; !done() && passed < maxMs; passed += 10) {
        clock.advance(std::chrono::milliseconds(10));
        settle();
    }
    return done();
}

std::vector<CfgUiEvent> ConfigBench::takeEvents() {
    std::lock_guard lock(m_);
    return std::exchange(events_, {});
}

std::vector<CfgUiEvent> ConfigBench::results() const {
    std::lock_guard lock(m_);
    std::vector<CfgUiEvent> out;
    for (const auto& e : events_) {
        // Matching events stay in the list, so repeated calls return them again until takeEvents()
        // empties it.
        if (e.phase == CfgPhase::Done || e.phase == CfgPhase::Fail) out.push_back(e);
    }
    return out;
}

std::vector<ConfigBench::Progress> ConfigBench::progress() const {
    std::lock_guard lock(m_);
    return progress_;
}

NodeRecord ConfigBench::storedNode(uint16_t unicast) const {
    NodeRecord out;
    db.getNode(unicast, out);
    return out;
}

}  // namespace cfgbench

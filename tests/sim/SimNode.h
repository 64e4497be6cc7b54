#pragma once
// A simulated Bluetooth Mesh node: the device side of provisioning, its own network layer, lower
// transport (segmentation, reassembly, acknowledgements), upper transport, replay list and SEQ, and
// the servers of a lighting installation (Configuration, Generic OnOff, Generic Power OnOff, Light
// Lightness, CTL, HSL, LC, Sensor, the vendor model). It shares no code with the system's stack
// except the crypto primitives (see SimCrypto.h).
//
// Radio side: receiveNetworkPdu / receiveBeacon / receiveProvisioningPdu take what the air brings;
// the outputs set with setNetworkOutput / setProvisioningOutput carry what the node transmits. As a
// GATT proxy it also speaks to one proxy client (connectProxyClient and the proxy calls).
//
// Every call runs on the thread of the node's SimEventLoop (all time-outs run there too).
#include <array>
#include <deque>
#include <tuple>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/SimBytes.h"
#include "sim/SimComposition.h"
#include "sim/SimEventLoop.h"
#include "sim/SimNetwork.h"
#include "sim/SimProvisioning.h"

namespace sim {

// Timings of the node's lower transport, in milliseconds.
struct SimNodeTiming {
    uint32_t ackDelayMs = 0;              // complete segmented message -> its acknowledgement
    uint32_t ackTimerBaseMs = 150;        // partial acknowledgement of an incomplete message: base + 50 * TTL
    uint32_t incompleteTimeoutMs = 10000; // an incomplete segmented message is dropped after this silence
    uint32_t segmentRetransmitBaseMs = 200; // unacknowledged segments are sent again after base + 50 * TTL
    uint32_t segmentRetransmits = 3;      // passes after the first one, unicast destinations
    uint32_t groupSegmentRepeats = 2;     // further passes of a segmented message to a group
    uint32_t groupSegmentIntervalMs = 100;
};

// One fault of the radio path. Incoming faults act on received network PDUs that decrypted (so the
// kind and segment are known); outgoing faults on transmitted ones.
struct SimPduFault {
    enum class Direction { Incoming, Outgoing };
    enum class Kind { Any, Unsegmented, Segment, SegmentAck };
    enum class Action { Drop, Duplicate, Delay, Reorder };
    Direction direction = Direction::Outgoing;
    Kind kind = Kind::Any;
    int segment = -1;      // only this SegO (segments only); -1: any
    Action action = Action::Drop;
    uint32_t delayMs = 0;  // Delay
    int count = 1;         // how many PDUs it hits; -1: all
};

// How the node answers one request opcode.
struct SimAnswerFault {
    enum class Kind { Never, Late, WrongKey, WrongSource };
    Kind kind = Kind::Never;
    uint32_t delayMs = 0;  // Late
    uint16_t source = 0;   // WrongSource: the address it answers from (0: primary + 0x20)
    int count = -1;        // how many answers it hits; -1: all
};

struct SimPublication {
    uint16_t address = 0;
    Bytes label;           // Label UUID of a virtual publish address
    uint16_t appKeyIndex = 0;
    uint8_t credential = 0;
    uint8_t ttl = 0;
    uint8_t period = 0;
    uint8_t retransmit = 0;
};

struct SimModel {
    uint32_t id = 0;
    std::vector<uint16_t> appKeys;        // bound AppKey indexes
    std::vector<uint16_t> subscriptions;  // group and virtual addresses
    std::map<uint16_t, Bytes> virtualLabels;  // virtual address -> Label UUID of subscriptions
    SimPublication publication;
    SimEventLoop::TimerId publishTimer = 0;  // periodic publication
};

struct SimSensorSetting {
    uint8_t access = 0x03;  // read and write
    Bytes raw;
};

struct SimSensor {
    uint16_t propertyId = 0;
    Bytes value;
    uint16_t positiveTolerance = 0;
    uint16_t negativeTolerance = 0;
    uint8_t samplingFunction = 0;
    uint8_t measurementPeriod = 0;
    uint8_t updateInterval = 0;
    std::map<uint16_t, SimSensorSetting> settings;
};

// Link statistics that the vendor model keeps about one device.
struct SimDeviceStatistics {
    int8_t rssiAvg = 0;
    int8_t rssiMin = 0;
    int8_t rssiMax = 0;
    uint32_t secondsSinceLastTx = 0;  // 24 bits on the wire
};

using SimMac = std::array<uint8_t, 6>;

// The state of one element. Each server model reads and writes the fields of its own state.
struct SimElement {
    uint16_t location = 0;
    std::vector<SimModel> models;

    uint8_t onOff = 0;
    uint8_t onPowerUp = 0;
    uint16_t lightness = 0;
    uint16_t lightnessLast = 0xFFFF;
    uint16_t lightnessDefault = 0;
    uint16_t lightnessMin = 1;
    uint16_t lightnessMax = 0xFFFF;
    uint16_t temperature = 4000;
    int16_t deltaUv = 0;
    uint16_t temperatureDefault = 4000;
    int16_t deltaUvDefault = 0;
    uint16_t temperatureMin = 800;
    uint16_t temperatureMax = 20000;
    uint16_t hue = 0;
    uint16_t saturation = 0;
    uint16_t hueDefault = 0;
    uint16_t saturationDefault = 0;
    uint8_t lcMode = 0;
    uint8_t lcOccupancyMode = 1;
    uint8_t lcLightOnOff = 0;
    std::map<uint16_t, Bytes> lcProperties;
    std::vector<SimSensor> sensors;
    std::map<SimMac, SimDeviceStatistics> statistics;
    bool firmwareUpdateMode = false;
    uint8_t eraseBlocks = 0;
    uint8_t startBlock = 0;

    SimModel* findModel(uint32_t id);
    const SimModel* findModel(uint32_t id) const;
    bool has(uint32_t id) const { return findModel(id) != nullptr; }
    SimSensor* findSensor(uint16_t propertyId);
};

struct SimNodeOptions {
    Bytes uuid = Bytes(16, 0);
    SimComposition composition = SimComposition::light(1);
    uint16_t oobInformation = 0;
    bool staticOob = false;
    Bytes staticOobValue;
    std::optional<Bytes> provisioningPrivateKey;  // fixed provisioning key pair; else a fresh one
    std::function<Bytes(size_t)> random;          // provisioning random; empty: secure random
    SimNodeTiming timing;
    uint8_t defaultTtl = 5;
    uint8_t gattProxy = 1;  // 0 disabled, 1 enabled, 2 not supported
    // Light CTL Status with Delta UV (lightness, temperature, delta UV: 6 octets), as the lights of
    // this installation send it; false gives the 4-octet form.
    bool ctlStatusWithDeltaUv = true;
    // The standard 9-octet Light CTL Status of other makers' lights instead: present and target
    // lightness and temperature (no transitions: target = present) and remaining time 0.
    bool ctlStatusStandardForm = false;
    // Vendor answers with the 3-octet vendor opcode 0x1F; false: one-octet opcode 0x1F with the
    // company id leading the payload.
    bool vendorAnswerWithVendorOpcode = true;
    // A node in firmware-update mode stops answering until it is reset.
    bool firmwareUpdateModeSilences = false;
    int8_t rssi = -55;  // what the node's transmissions arrive with
};

class SimNode {
public:
    using Output = std::function<void(const Bytes&)>;

    struct Message {
        uint16_t src = 0;
        uint16_t dst = 0;
        uint32_t opcode = 0;  // wire octets big-endian: 1, 2 or 3 octets (vendor: 0xC0|op, company LE)
        Bytes params;
        bool deviceKey = false;
        uint16_t appKeyIndex = 0;
        uint8_t ttl = 0;
    };

    struct Counters {
        unsigned networkPdusReceived = 0;
        unsigned networkPdusSent = 0;
        unsigned segmentsReceived = 0;
        unsigned segmentsSent = 0;
        unsigned segmentRetransmissions = 0;
        unsigned acksSent = 0;
        unsigned acksReceived = 0;
        unsigned replayDrops = 0;
        unsigned decryptFailures = 0;
        unsigned segmentedTxFailed = 0;
        unsigned segmentedTxCompleted = 0;
    };

    SimNode(SimEventLoop& loop, SimNodeOptions options);
    ~SimNode();
    SimNode(const SimNode&) = delete;
    SimNode& operator=(const SimNode&) = delete;

    // ---- radio side
    void setNetworkOutput(Output out) { networkOut_ = std::move(out); }
    void setProvisioningOutput(Output out) { provisioningOut_ = std::move(out); }
    void receiveNetworkPdu(const Bytes& pdu);
    void receiveBeacon(const Bytes& beacon);
    void receiveProvisioningPdu(const Bytes& pdu);
    // The provisioning link closed (a run in progress is forgotten).
    void provisioningLinkClosed();
    // Unprovisioned device beacon (beacon type 0x00, UUID, OOB information); empty once provisioned.
    Bytes unprovisionedBeacon() const;
    // Secure network beacon of the primary NetKey; empty while unprovisioned.
    Bytes secureNetworkBeacon() const;

    // ---- GATT proxy server side (one client)
    void connectProxyClient(Output networkToClient, Output proxyConfigToClient);
    void disconnectProxyClient();
    bool proxyClientConnected() const { return proxyClient_.connected; }
    // A network PDU from the proxy client: handled here and relayed to the advertising bearer. Network
    // PDUs heard on the advertising bearer go on to the client when its filter lets them through.
    void receiveProxyNetworkPdu(const Bytes& pdu);
    // A proxy configuration message (network PDU with the proxy nonce) from the proxy client.
    void receiveProxyConfig(const Bytes& pdu);
    bool proxyFilterIsAcceptList() const { return proxyClient_.acceptList; }
    const std::set<uint16_t>& proxyFilter() const { return proxyClient_.addresses; }

    // ---- set-up without a provisioning run
    void provisionDirectly(const SimProvisioningInfo& data);
    // What the node keeps across a power cycle (keys, addresses, SEQ, model configuration and the
    // states of its elements) as one JSON object, and back (SimNodeState.cpp). restoreState refuses
    // a text that does not parse or was saved by a node of another composition, and then leaves
    // the node as it was.
    std::string saveState() const;
    bool restoreState(const std::string& json, std::string* error);
    // Forgets everything of the network (as Config Node Reset does).
    void unprovision();

    // ---- state
    SimEventLoop& loop() { return loop_; }
    const SimNodeOptions& options() const { return options_; }
    bool provisioned() const { return provisioned_; }
    uint16_t primaryAddress() const { return primary_; }
    uint16_t elementAddress(size_t index) const { return uint16_t(primary_ + index); }
    const Bytes& deviceKey() const { return deviceKey_; }
    uint32_t ivIndex() const { return ivIndex_; }
    void setIvIndex(uint32_t iv) { ivIndex_ = iv; }
    // The IV Update flag its secure network beacons carry.
    void setIvUpdateFlag(bool on) { ivUpdate_ = on; }
    uint32_t seq() const { return seq_; }
    void setSeq(uint32_t seq) { seq_ = seq & 0xFFFFFF; }
    uint8_t defaultTtl() const { return defaultTtl_; }
    uint8_t gattProxyState() const { return gattProxy_; }
    const std::vector<SimNetKey>& netKeys() const { return netKeys_; }
    const std::vector<SimAppKey>& appKeys() const { return appKeys_; }
    void addNetKey(uint16_t index, const Bytes& key);
    void addAppKey(uint16_t index, uint16_t netKeyIndex, const Bytes& key);
    size_t elementCount() const { return elements_.size(); }
    SimElement& element(size_t index) { return elements_.at(index); }
    const SimElement& element(size_t index) const { return elements_.at(index); }
    SimProvisionee& provisionee() { return provisionee_; }
    const Counters& counters() const { return counters_; }
    // Every access message the node accepted, in order.
    const std::vector<Message>& received() const { return received_; }
    void clearReceived() { received_.clear(); }
    std::function<void(const Message&)> onMessage;
    std::function<void()> onReset;                      // after Config Node Reset took effect
    std::function<void(const SimProvisioningInfo&)> onProvisioned;

    // ---- faults
    void addFault(const SimPduFault& fault) { pduFaults_.push_back(fault); }
    // opcode: the request's opcode as in Message::opcode; 0 for every request.
    void setAnswerFault(uint32_t opcode, const SimAnswerFault& fault) { answerFaults_[opcode] = fault; }
    void clearFaults();

    // ---- local actions
    // The Generic OnOff Client of an element publishes Generic OnOff Set Unacknowledged.
    void pressSwitch(size_t element, bool on);
    // Changes a sensor value; publishes a Sensor Status when the Sensor Server publishes.
    void setSensorValue(size_t element, uint16_t propertyId, const Bytes& value);
    // Sends an access message as this node would (for tests that need unusual traffic).
    void sendAccess(size_t element, uint16_t dst, bool deviceKey, uint16_t appKeyIndex, const Bytes& accessPayload,
                    uint8_t ttl = 0xFF);

private:
    struct TxTransfer {
        uint16_t src = 0, dst = 0;
        uint32_t seqAuth = 0;
        uint16_t netKeyIndex = 0;
        uint8_t ttl = 0;
        bool akf = false;
        uint8_t aid = 0;
        std::vector<Bytes> segments;
        uint32_t acked = 0;
        unsigned passesLeft = 0;
        SimEventLoop::TimerId timer = 0;
        uint32_t all() const { return segments.size() >= 32 ? 0xFFFFFFFFu : (1u << segments.size()) - 1; }
    };
    struct Reply {
        size_t element = 0;     // replying element
        uint16_t dst = 0;       // the requester
        bool deviceKey = false;
        uint16_t appKeyIndex = 0;
        uint16_t netKeyIndex = 0;
        uint32_t request = 0;   // opcode being answered
    };
    struct ReplayEntry {
        uint32_t ivIndex = 0;
        uint32_t seq = 0;
        bool hasSeq = false;
        uint32_t seqAuth = 0;
        bool hasSeqAuth = false;
    };
    struct Reassembly {
        uint16_t src = 0, dst = 0;
        uint32_t seqAuth = 0;
        uint32_t ivIndex = 0;
        uint16_t netKeyIndex = 0;
        uint8_t segN = 0;
        bool akf = false;
        uint8_t aid = 0;
        bool szmic = false;
        uint8_t ttl = 0;
        std::vector<Bytes> segments;
        uint32_t received = 0;
        bool complete = false;
        SimEventLoop::TimerId ackTimer = 0;
        SimEventLoop::TimerId incompleteTimer = 0;
    };
    struct ProxyClient {
        bool connected = false;
        bool acceptList = true;
        std::set<uint16_t> addresses;
        Output network;
        Output config;
    };

    // network layer (SimNode.cpp)
    void receiveOn(const Bytes& pdu, bool fromProxyClient);
    bool proxyFilterPasses(uint16_t dst) const;
    void handleNetworkPdu(const SimNetPdu& pdu, const SimNetKey& key, bool fromProxyClient);
    bool isOwnAddress(uint16_t a) const;
    bool listensTo(uint16_t dst) const;
    bool seenBefore(uint16_t src, uint32_t seq, uint32_t ivIndex);
    uint32_t nextSeq();
    void emitNetwork(const SimNetHeader& h, const Bytes& transport, uint16_t netKeyIndex, SimPduFault::Kind kind,
                     int segment);
    void transmit(const Bytes& pdu, uint16_t dst);
    bool applyFault(SimPduFault::Direction dir, SimPduFault::Kind kind, int segment, const std::function<void()>& act);
    const SimNetKey* netKey(uint16_t index) const;
    void relay(const SimNetPdu& pdu, const SimNetKey& key, bool toAdvertising, bool toProxyClient);

    // lower and upper transport (SimNodeTransport.cpp)
    void handleLowerTransport(const SimNetPdu& pdu, const SimNetKey& key);
    void handleSegment(const SimNetPdu& pdu, const SimNetKey& key);
    void handleSegmentAck(const SimNetPdu& pdu);
    void sendSegmentAck(Reassembly& r);
    void armIncompleteTimers(Reassembly& r);
    void handleUpperTransport(uint16_t src, uint16_t dst, uint32_t seq, uint32_t ivIndex, uint16_t netKeyIndex,
                              bool akf, uint8_t aid, bool szmic, const Bytes& upper, uint8_t ttl, bool segmented);
    bool replayCheck(uint16_t src, uint32_t ivIndex, uint32_t seq, bool segmented, bool record);
    void sendUpper(uint16_t src, uint16_t dst, const Bytes& upper, bool akf, uint8_t aid, uint16_t netKeyIndex,
                   uint8_t ttl, uint32_t seq);
    void sendSegments(TxTransfer& t, uint32_t mask, bool firstPass);
    void onSegmentTimer(uint64_t id);
    void finishTransfer(uint64_t id, bool ok);
    bool encryptAccess(uint16_t src, uint16_t dst, bool deviceKey, uint16_t appKeyIndex, const Bytes& label,
                       const Bytes& payload, uint8_t ttl, const Bytes* overrideKey);

    // access layer (SimNodeAccess.cpp)
    void dispatchAccess(const Message& m, uint16_t netKeyIndex);
    bool handleModelMessage(size_t element, SimModel& model, const Message& m, const Reply& reply);
    void reply(const Reply& r, uint32_t opcode, const Bytes& params);
    void sendFromModel(size_t element, uint16_t dst, bool deviceKey, uint16_t appKeyIndex, uint32_t opcode,
                       const Bytes& params, uint8_t ttl, const Bytes& label = {});
    void publish(size_t element, uint32_t modelId, uint32_t opcode, const Bytes& params);
    void publishState(size_t element, uint32_t modelId);
    // A transaction is one client's messages to one server model: each model
    // keeps its own last TID per source and destination.
    bool freshTransaction(uint16_t src, uint16_t dst, uint32_t modelId, uint8_t tid);

    // servers (SimNodeConfig.cpp, SimNodeModels.cpp)
    bool handleConfig(const Message& m, const Reply& r);
    bool handleGeneric(size_t element, const Message& m, const Reply& r);
    bool handleLight(size_t element, SimModel& model, const Message& m, const Reply& r);
    bool handleLc(size_t element, SimModel& model, const Message& m, const Reply& r);
    bool handleSensor(size_t element, SimModel& model, const Message& m, const Reply& r);
    bool handleVendor(size_t element, const Message& m, const Reply& r);
    Bytes statusOf(size_t element, uint32_t modelId, uint32_t* opcode);
    size_t ctlTemperatureElement(size_t ctlElement) const;
    size_t hslElementOf(size_t element) const;
    void setLightness(size_t element, uint16_t actual);
    void setOnOff(size_t element, uint8_t on);
    void removeAppKeyEverywhere(uint16_t appKeyIndex);
    void schedulePublication(size_t element, uint32_t modelId);
    void initElements();

    SimEventLoop& loop_;
    SimNodeOptions options_;
    SimProvisionee provisionee_;
    Output networkOut_;
    Output provisioningOut_;

    bool provisioned_ = false;
    uint16_t primary_ = 0;
    Bytes deviceKey_;
    std::vector<SimNetKey> netKeys_;
    std::vector<SimAppKey> appKeys_;
    uint32_t ivIndex_ = 0;
    bool ivUpdate_ = false;
    uint32_t seq_ = 0;
    uint8_t defaultTtl_ = 5;
    uint8_t gattProxy_ = 1;
    uint8_t beacon_ = 1;
    uint8_t relay_ = 0;
    uint8_t relayRetransmit_ = 0;
    uint8_t networkTransmit_ = 0;
    std::vector<SimElement> elements_;

    std::map<uint16_t, ReplayEntry> replay_;
    // Network message cache: (source, SEQ, IV index); a SEQ that starts again under a new IV
    // index is a new message.
    std::deque<std::tuple<uint16_t, uint32_t, uint32_t>> cache_;
    std::map<uint16_t, Reassembly> reassembly_;  // by source
    std::map<uint64_t, std::unique_ptr<TxTransfer>> transfers_;
    uint64_t nextTransferId_ = 1;
    struct TidEntry {
        uint8_t tid;
        uint64_t atMs;
    };
    std::map<std::tuple<uint16_t, uint16_t, uint32_t>, TidEntry> tids_;
    uint8_t switchTid_ = 0;

    ProxyClient proxyClient_;
    std::vector<SimPduFault> pduFaults_;
    std::map<uint32_t, SimAnswerFault> answerFaults_;
    std::optional<std::function<void()>> heldOutgoing_;
    std::optional<std::function<void()>> heldIncoming_;
    std::vector<Message> received_;
    Counters counters_;
    std::shared_ptr<bool> alive_;
};

} // namespace sim

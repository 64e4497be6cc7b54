/*
 * Sends configuration requests to one node and reports how each of them ends to the owner. Every
 * send method returns at once if a request is pending; otherwise it builds the message, wraps it
 * with buildCfgTx and hands it to begin, together with the opcode of the awaited status and a
 * status handler. Replies come in through the registrations made in the constructor. The handler
 * writes the node record and sets the last status, and onReliableEvent then logs the outcome and
 * calls the owner. The node record is shared with the caller throughout, so it must outlive the
 * client.
 */
#include "access/ConfigClient.h"

#include <string>
#include <utility>

#include "access/ConfigLogText.h"
#include "access/ConfigStatusHandlers.h"
#include "access/ModelTables.h"

using cfglog::hex2;
using cfglog::hex4;

namespace {

// Every configuration status the client listens for, in registration order.
// Statuses that no request waits for find no lane and are dropped.
constexpr uint32_t kStatusOpcodes[] = {
    0x02,    // Composition Data Status
    0x8003,  // AppKey Status
    0x8002,  // AppKey List
    0x803E,  // Model App Status
    0x801F,  // Model Subscription Status
    0x8019,  // Model Publication Status
    0x800E,  // Default TTL Status
    0x800B,  // Beacon Status
    0x8014,  // GATT Proxy Status
    0x8011,  // Friend Status
    0x8028,  // Relay Status
    0x8025,  // Network Transmit Status
    0x8048,  // Node Identity Status
    0x804A,  // Node Reset Status
    0x8017,  // Key Refresh Phase Status
    0x8044,  // NetKey Status
    0x8043,  // NetKey List
    0x06,    // Heartbeat Publication Status
    0x803C,  // Heartbeat Subscription Status
    0x802E,  // Low Power Node PollTimeout Status
    0x802A,  // SIG Model Subscription List
    0x802C,  // Vendor Model Subscription List
    0x804C,  // SIG Model App List
    0x804E,  // Vendor Model App List
};

// The status that completes each request. A value used here must also stand in kStatusOpcodes,
// since the client only hears the opcodes it has registered.
constexpr uint32_t kCompositionDataStatus = 0x02;
constexpr uint32_t kAppKeyStatus = 0x8003;
constexpr uint32_t kAppKeyList = 0x8002;
constexpr uint32_t kModelAppStatus = 0x803E;
constexpr uint32_t kModelSubscriptionStatus = 0x801F;
constexpr uint32_t kModelPublicationStatus = 0x8019;
constexpr uint32_t kGattProxyStatus = 0x8014;
constexpr uint32_t kNodeResetStatus = 0x804A;

// The request kinds with a line of their own in the event log.
const char* eventLogName(uint32_t requestType) {
    // A null name keeps a request kind out of the event log only; onReliableEvent still passes its
    // events to the owner.
    switch (requestType) {
    case ConfigRequest::CompositionDataGet:
        return "CompositionGet";
    case ConfigRequest::AppKeyAdd:
        return "AppKeyAdd";
    case ConfigRequest::ModelAppBind:
        return "ModelAppBind";
    default:
        return nullptr;
    }
}

// Width 1 leaves the digits unpadded: 0x1000 gives "1000", and 0 still gives "0".
std::string hexNoPad(uint32_t value) { return cfglog::hexDigits(value, 1); }

// Puts a comma before each value but the first, so {0, 5} becomes "0,5" and an empty list gives an
// empty text.
std::string joinDecimal(const std::vector<uint16_t>& values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ',';
        out += std::to_string(values[i]);
    }
    return out;
}

}  // namespace

// All statuses share one handler, so the opcode is passed on for handleStatus to tell them apart.
// The lambdas capture this, which is why the destructor has to unregister the same opcodes.
ConfigClient::ConfigClient(AccessDispatcher& dispatcher, TimerManager& timers, uint16_t localAddress,
                           NodeRecord& node, ModelTiming timing)
    : ReliableClientBase(dispatcher, timers, timing), localAddress_(localAddress), node_(node) {
    for (uint32_t opcode : kStatusOpcodes) {
        // Configuration statuses come under the device key of their source.
        dispatcher.registerHandler(opcode, AccessKeyFilter::deviceKey(),
                                   guarded([this](uint16_t src, uint16_t dst, uint32_t op, const uint8_t* params,
                                                  uint64_t length) { handleStatus(src, dst, op, params, length); }));
    }
    bindReliableEvents();
}

ConfigClient::~ConfigClient() {
    // Wait out a status that is being handled before the registrations go.
    shutdown();
    // Runs over the same table as the constructor, so an opcode added there is registered and
    // unregistered without further changes.
    for (uint32_t opcode : kStatusOpcodes) dispatcher().unregisterHandler(opcode);
    eventCallback = nullptr;
}

void ConfigClient::bindReliableEvents() {
    setEventHandler([this](uint32_t requestType, ReliableEventType type) { onReliableEvent(requestType, type); });
}

void ConfigClient::onReliableEvent(uint32_t requestType, ReliableEventType type) {
    // Without a callback there is no log line either, so the owner has to set it before the first
    // request to see that request start.
    if (!eventCallback) return;
    const auto phase = static_cast<uint32_t>(type);
    // Read once, so that the log line and the event report the same code.
    const uint8_t status = lastStatus();
    if (const char* name = eventLogName(requestType)) {
        const std::string where = " dst=0x" + hex4(node_.unicast) + " src=0x" + hex4(localAddress_);
        switch (type) {
        case ReliableEventType::Started:
            cfglog::line(std::string("[CFG] ") + name + " started" + where);
            break;
        case ReliableEventType::Failed:
            cfglog::line(std::string("[CFG] ") + name + " timeout/fail" + where + " status=0x" + hex2(status) +
                         " (0xFF usually means no valid status reply)");
            break;
        case ReliableEventType::Completed:
            // Composition data carries no status code; its handler sets 0 on success, so the code
            // would add nothing to this line.
            if (requestType == ConfigRequest::CompositionDataGet) {
                cfglog::line("[CFG] CompositionGet completed" + where);
            } else {
                cfglog::line(std::string("[CFG] ") + name + " completed" + where + " status=0x" + hex2(status) +
                             " " + configStatusText(status));
            }
            break;
        }
    }
    // Comes after the logging, so the log line precedes whatever the callback does. Kinds without
    // a log name get here too.
    eventCallback(ModelEvent{requestType, phase, status});
}

// Takes the payload and the kind of security from the message and the addressing from the node
// record as it is at the time of the call. Each call also writes a log line.
AccessTxContext ConfigClient::buildCfgTx(const IConfigMessageTx& message) const {
    AccessTxContext tx;
    tx.src = localAddress_;
    tx.dst = node_.unicast;
    tx.ttl = 3;
    tx.opcode = message.opcodeBytes();
    tx.params = message.paramBytes();
    tx.useAppKey = message.usesAppKey() ? 1 : 0;
    tx.forceSegmented = message.forceSegmented() ? 1 : 0;
    tx.appKeyIndex = 0xFFFF;
    // The first index in the record is the one used, so the order of the list matters: {3, 0}
    // selects 3. An empty list falls back to 0, the primary subnet.
    tx.netKeyIndex = node_.netKeyIndexes.empty() ? 0 : node_.netKeyIndexes.front();
    // Refers to the key inside the node record instead of copying it, so the record has to stay in
    // place while the context is in use.
    tx.keyRef = &node_.devKey;
    cfglog::line("[CFG][KEY_SELECT] buildCfgTx dst=0x" + hex4(tx.dst) + " src=0x" + hex4(tx.src) +
                 " security=" + (tx.useAppKey ? "app" : "device") +
                 " selectedNetKeyIndex=" + std::to_string(tx.netKeyIndex) + " nodeNetKeyIndexes=[" +
                 joinDecimal(node_.netKeyIndexes) + "]");
    return tx;
}

// Does not check isBusy; the callers do that first. Requests that log their own bytes call begin
// directly, because their log line belongs between building the context and sending it.
void ConfigClient::start(uint32_t requestType, const IConfigMessageTx& message, uint32_t expectedOpcode,
                         Parser parser, bool treatAsSegmented) {
    begin(requestType, buildCfgTx(message), expectedOpcode, node_.unicast, localAddress_, std::move(parser),
          treatAsSegmented);
}

namespace {
// Joins opcode and parameters in sending order. All parameters are shown, so this must not be used
// for a message that carries a key; sendAppKeyAdd builds its own text for that reason.
std::string payloadText(const IConfigMessageTx& message) {
    ByteVector all = message.opcodeBytes();
    const ByteVector params = message.paramBytes();
    all.insert(all.end(), params.begin(), params.end());
    return cfglog::bytes(all);
}
}  // namespace

void ConfigClient::sendCompositionDataGet(uint8_t page) {
    const std::string where = " dst=0x" + hex4(node_.unicast) + " src=0x" + hex4(localAddress_);
    // A skipped request raises no event, so this log line is the only trace of it.
    if (isBusy()) {
        cfglog::line("[CFG] CompositionGet skipped: reliable busy" + where);
        return;
    }
    const CompositionDataGetMessage message(page);
    const AccessTxContext tx = buildCfgTx(message);
    cfglog::line("[CFG] CompositionGet TX" + where + " page=0x" + hex2(page) + " bytes=" + payloadText(message));
    // The status of a whole composition is long: time it as segmented.
    begin(ConfigRequest::CompositionDataGet, tx, kCompositionDataStatus, node_.unicast, localAddress_,
          compositionDataStatusHandler({node_, localAddress_, *this}), true);
}

void ConfigClient::sendAppKeyAdd(uint16_t netKeyIndex, uint16_t appKeyIndex, const std::array<uint8_t, 16>& key) {
    const std::string where = " dst=0x" + hex4(node_.unicast) + " src=0x" + hex4(localAddress_) + " netKey=0x" +
                              hex4(netKeyIndex) + " appKey=0x" + hex4(appKeyIndex);
    if (isBusy()) {
        cfglog::line("[CFG] AppKeyAdd skipped: reliable busy" + where);
        return;
    }
    const AppKeyAddMessage message(netKeyIndex, appKeyIndex, key);
    const AccessTxContext tx = buildCfgTx(message);
    // The key itself never reaches a log line: the opcode and the indexes only.
    ByteVector shown = message.opcodeBytes();
    const ByteVector indexes = packKeyIndexPair(netKeyIndex, appKeyIndex);
    shown.insert(shown.end(), indexes.begin(), indexes.end());
    cfglog::line("[CFG] AppKeyAdd TX" + where + " bytes=" + cfglog::bytes(shown));
    // The handler gets both indexes because a status for another key pair must not complete this
    // request.
    begin(ConfigRequest::AppKeyAdd, tx, kAppKeyStatus, node_.unicast, localAddress_,
          appKeyAddStatusHandler({node_, localAddress_, *this}, netKeyIndex, appKeyIndex), false);
}

void ConfigClient::sendAppKeyGet(uint16_t netKeyIndex) {
    if (isBusy()) return;
    // Key indexes have 12 bits, so 0x1005 is sent as 0x0005. The handler is not told the index: it
    // files the keys under the one named in the reply.
    start(ConfigRequest::AppKeyGet, ConfigAppKeyGetMessage(netKeyIndex & 0x0FFF), kAppKeyList,
          appKeyListHandler({node_, localAddress_, *this}), false);
}

// Waits for the same status opcode as sendAppKeyAdd. The reply does not say which of the two it
// answers; the handler chosen here decides that a success removes the key.
void ConfigClient::sendAppKeyDelete(uint16_t netKeyIndex, uint16_t appKeyIndex) {
    if (isBusy()) return;
    start(ConfigRequest::AppKeyDelete, ConfigAppKeyDeleteMessage(netKeyIndex, appKeyIndex), kAppKeyStatus,
          appKeyDeleteStatusHandler({node_, localAddress_, *this}, netKeyIndex, appKeyIndex), false);
}

void ConfigClient::sendModelAppBind(uint16_t elementAddress, uint16_t appKeyIndex, uint32_t modelId) {
    if (isBusy()) return;
    // The canonical id goes into the message and the log line. The handler gets the id as the
    // caller gave it and converts both sides itself when it compares them.
    const uint32_t canonical = canonicalModelId(modelId, node_.companyId);
    const ConfigModelAppBindMessage message(elementAddress, appKeyIndex, canonical);
    const AccessTxContext tx = buildCfgTx(message);
    cfglog::line("[CFG] ModelAppBind TX dst=0x" + hex4(node_.unicast) + " src=0x" + hex4(localAddress_) +
                 " elem=0x" + hex4(elementAddress) + " appKey=0x" + hex4(appKeyIndex) + " model=0x" +
                 hexNoPad(canonical) + " bytes=" + payloadText(message));
    begin(ConfigRequest::ModelAppBind, tx, kModelAppStatus, node_.unicast, localAddress_,
          modelAppStatusHandler({node_, localAddress_, *this}, true, elementAddress, appKeyIndex, modelId), false);
}

// Model App Status looks the same for bind and unbind, so the false given to the handler is what
// makes a success remove the key from the model.
void ConfigClient::sendModelAppUnbind(uint16_t elementAddress, uint16_t appKeyIndex, uint32_t modelId) {
    if (isBusy()) return;
    start(ConfigRequest::ModelAppUnbind,
          ConfigModelAppUnbindMessage(elementAddress, appKeyIndex, canonicalModelId(modelId, node_.companyId)),
          kModelAppStatus,
          modelAppStatusHandler({node_, localAddress_, *this}, false, elementAddress, appKeyIndex, modelId), false);
}

// The message takes the address before the model id, the reverse of this method's parameters. Both
// are plain integers, so a swap would convert silently instead of failing to compile.
void ConfigClient::sendModelSubAdd(uint16_t elementAddress, uint32_t modelId, uint16_t address) {
    if (isBusy()) return;
    start(ConfigRequest::ModelSubAdd,
          ConfigModelSubscriptionAddMessage(elementAddress, address, canonicalModelId(modelId, node_.companyId)),
          kModelSubscriptionStatus,
          modelSubscriptionStatusHandler({node_, localAddress_, *this}, true, elementAddress, address, modelId),
          false);
}

// Shares the status opcode and the handler with sendModelSubAdd; the false makes a success take
// the address out of the model's list.
void ConfigClient::sendModelSubDelete(uint16_t elementAddress, uint32_t modelId, uint16_t address) {
    if (isBusy()) return;
    start(ConfigRequest::ModelSubDelete,
          ConfigModelSubscriptionDeleteMessage(elementAddress, address, canonicalModelId(modelId, node_.companyId)),
          kModelSubscriptionStatus,
          modelSubscriptionStatusHandler({node_, localAddress_, *this}, false, elementAddress, address, modelId),
          false);
}

// A publish address of 0 turns publication off, and the handler then accepts any key index in the
// reply.
void ConfigClient::sendModelPublicationSet(uint16_t elementAddress, uint16_t publishAddress, uint16_t appKeyIndex,
                                           uint8_t ttl, uint8_t period, uint8_t retransmit, uint32_t modelId) {
    if (isBusy()) return;
    start(ConfigRequest::ModelPublicationSet,
          ConfigModelPublicationSetMessage(elementAddress, publishAddress, appKeyIndex, ttl, period, retransmit,
                                           canonicalModelId(modelId, node_.companyId)),
          kModelPublicationStatus,
          publicationSetStatusHandler({node_, localAddress_, *this}, elementAddress, publishAddress, appKeyIndex,
                                      modelId),
          true);
}

// The target is a 128-bit label, while the status carries a 16-bit publish address. The handler
// therefore gets no request values and takes element, address and model from the reply.
void ConfigClient::sendModelPublicationVirtualSet(uint16_t elementAddress, uint32_t modelId,
                                                  const PublicationVirtualParams& p) {
    if (isBusy()) return;
    start(ConfigRequest::ModelPublicationVirtualSet,
          PublicationVirtualAddressSetMessage(elementAddress, canonicalModelId(modelId, node_.companyId), p.labelUuid,
                                              p.appKeyIndex, p.credentialFlag, p.ttl, p.period, p.retransmitCount,
                                              p.retransmitIntervalSteps),
          kModelPublicationStatus, publicationVirtualSetStatusHandler({node_, localAddress_, *this}), false);
}

// The status in the completed event is the proxy state itself, not an error code: 1 means enabled.
void ConfigClient::sendGattProxyGet() {
    if (isBusy()) return;
    start(ConfigRequest::GattProxyGet, ConfigGattProxyGetMessage(), kGattProxyStatus,
          gattProxyStatusHandler({node_, localAddress_, *this}, false), false);
}

void ConfigClient::sendGattProxySet(uint8_t state) {
    // A state above 1 is dropped without a log line or an event. The value 2, which a node can
    // report for "not supported", is not one that can be set.
    if (isBusy() || state > 1) return;
    start(ConfigRequest::GattProxySet, ConfigGattProxySetMessage(state), kGattProxyStatus,
          gattProxyStatusHandler({node_, localAddress_, *this}, true), false);
}

// The reply has no status code, so success shows in the phase of the event. The node record is
// left unchanged.
void ConfigClient::sendNodeReset() {
    if (isBusy()) return;
    start(ConfigRequest::NodeReset, ConfigNodeResetMessage(), kNodeResetStatus, nodeResetStatusHandler(), false);
}

#pragma once
// The local node's Configuration Client. It sends configuration messages,
// secured with the device key of one node, to that node as acknowledged
// requests, and gives every reply to the request's status handler
// (access/ConfigStatusHandlers.h), which updates the node record in place.
//
// The configuration controller owns it, builds one per operation for the
// selected node and destroys it once it is idle. The client never touches the
// network model store: it works on the controller's copy of the node record.
#include <array>
#include <cstdint>
#include <functional>

#include "access/AccessMessages.h"
#include "access/ReliableClientBase.h"
#include "storage/NetworkModelRecords.h"

class AccessDispatcher;
class TimerManager;

// One report to the owner.
struct ModelEvent {
    uint32_t requestType = 0;
    uint32_t phase = 0;    // 0 started, 1 completed, 2 failed (ReliableEventType)
    uint8_t status = 0xFF; // lastStatus when raised: the accepted reply's code, 0xFF for none
};

// Request kinds, the requestType of every event.
namespace ConfigRequest {
inline constexpr uint32_t CompositionDataGet = 1;
inline constexpr uint32_t AppKeyAdd = 2;
inline constexpr uint32_t AppKeyGet = 3;
inline constexpr uint32_t AppKeyDelete = 5;
inline constexpr uint32_t ModelAppBind = 6;
inline constexpr uint32_t ModelAppUnbind = 7;
inline constexpr uint32_t ModelSubAdd = 8;
inline constexpr uint32_t ModelSubDelete = 9;
inline constexpr uint32_t ModelPublicationSet = 15;
inline constexpr uint32_t ModelPublicationVirtualSet = 16;
inline constexpr uint32_t GattProxyGet = 22;
inline constexpr uint32_t GattProxySet = 23;
inline constexpr uint32_t NodeReset = 32;
}  // namespace ConfigRequest

// Config Model Publication Virtual Address Set, apart from element and model.
struct PublicationVirtualParams {
    std::array<uint8_t, 16> labelUuid{};
    uint16_t appKeyIndex = 0;
    uint8_t credentialFlag = 0;
    uint8_t ttl = 0;
    uint8_t period = 0;
    uint8_t retransmitCount = 0;          // 3 bits
    uint8_t retransmitIntervalSteps = 0;  // 5 bits
};

class ConfigClient : public ReliableClientBase {
public:
    using EventCallback = std::function<void(const ModelEvent& event)>;

    // `node` is owned by the caller and must outlive the client; the status
    // handlers write it on the Transport worker while a request is pending.
    ConfigClient(AccessDispatcher& dispatcher, TimerManager& timers, uint16_t localAddress, NodeRecord& node,
                 ModelTiming timing);
    // Unregisters the status opcodes; a pending request ends without an event.
    ~ConfigClient() override;

    // Set right after construction, before the first request. Events come from
    // the calling thread (started), the Transport worker (completed, failed
    // segmented send) and the timer thread (failed).
    EventCallback eventCallback;

    AccessTxContext buildCfgTx(const IConfigMessageTx& message) const;

    // Each sends nothing while a request is pending (isBusy()).
    void sendCompositionDataGet(uint8_t page);
    void sendAppKeyAdd(uint16_t netKeyIndex, uint16_t appKeyIndex, const std::array<uint8_t, 16>& key);
    void sendAppKeyGet(uint16_t netKeyIndex);
    void sendAppKeyDelete(uint16_t netKeyIndex, uint16_t appKeyIndex);
    void sendModelAppBind(uint16_t elementAddress, uint16_t appKeyIndex, uint32_t modelId);
    void sendModelAppUnbind(uint16_t elementAddress, uint16_t appKeyIndex, uint32_t modelId);
    void sendModelSubAdd(uint16_t elementAddress, uint32_t modelId, uint16_t address);
    void sendModelSubDelete(uint16_t elementAddress, uint32_t modelId, uint16_t address);
    void sendModelPublicationSet(uint16_t elementAddress, uint16_t publishAddress, uint16_t appKeyIndex, uint8_t ttl,
                                 uint8_t period, uint8_t retransmit, uint32_t modelId);
    void sendModelPublicationVirtualSet(uint16_t elementAddress, uint32_t modelId,
                                        const PublicationVirtualParams& params);
    void sendGattProxyGet();
    // Only the states 0 (disabled) and 1 (enabled) are sent.
    void sendGattProxySet(uint8_t state);
    void sendNodeReset();

    uint16_t localAddress() const { return localAddress_; }

private:
    void bindReliableEvents();
    void onReliableEvent(uint32_t requestType, ReliableEventType type);
    void start(uint32_t requestType, const IConfigMessageTx& message, uint32_t expectedOpcode, Parser parser,
               bool treatAsSegmented);

    uint16_t localAddress_;
    NodeRecord& node_;
};

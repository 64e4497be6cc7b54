#pragma once
// The configuration side of the mesh host. It keeps the node that
// configuration is aimed at (a copy of its record), makes a ConfigClient for
// it when an operation starts and drops it once idle, reports every operation
// as CfgUiEvent records (START, then DONE or FAIL), stores the node record
// after every completed request, and runs the batch publication TTL update.
//
// Everything here runs on the host worker. Client events arrive on the
// Transport worker and the timer thread and are re-posted to the host worker
// through `post`. One configuration request runs at a time: an operation that
// finds one under way is refused at once with FAIL and status 0x0E.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "access/ConfigClient.h"
#include "storage/NetworkModelRecords.h"

class ProjectDatabase;
class Transport;

// One report of the controller, copied by value to the user interface.
struct CfgUiEvent {
    uint8_t op = 0;
    uint8_t phase = 0;  // CfgPhase
    uint16_t unicast = 0;
    uint16_t netKeyIndex = 0;
    uint16_t appKeyIndex = 0;
    uint16_t elementAddress = 0;
    uint32_t modelId = 0;
    uint32_t address = 0;  // subscription address, or the publish address
    // START: 0xFF for operations that record a pending operation, else 0.
    // DONE and FAIL: the reply's status, 0xFF when no reply was taken or the
    // request could not be made, 0x0E when another request was under way; the
    // GATT Proxy state for DONE of GATT Proxy Get and Set.
    uint8_t status = 0;

    bool operator==(const CfgUiEvent&) const = default;
};

namespace CfgPhase {
inline constexpr uint8_t Start = 0;
inline constexpr uint8_t Progress = 1;  // never produced here
inline constexpr uint8_t Done = 2;
inline constexpr uint8_t Fail = 3;
}  // namespace CfgPhase

// Operation codes; 2, 8, 10 and 14 are reserved.
namespace CfgOp {
inline constexpr uint8_t CompositionGet = 0;
inline constexpr uint8_t AppKeyAdd = 1;
inline constexpr uint8_t AppKeyDelete = 3;
inline constexpr uint8_t ModelAppBind = 4;
inline constexpr uint8_t ModelAppUnbind = 5;
inline constexpr uint8_t SubAdd = 6;
inline constexpr uint8_t SubDelete = 7;
inline constexpr uint8_t PubSet = 9;
inline constexpr uint8_t GattProxyGet = 11;
inline constexpr uint8_t GattProxySet = 12;
inline constexpr uint8_t NodeReset = 13;
}  // namespace CfgOp

// One model whose publication the batch TTL update rewrites.
struct BatchItem {
    uint16_t unicast = 0;  // the node
    uint16_t elementAddress = 0;
    uint16_t publishAddress = 0;
    uint16_t appKeyIndex = 0;
    uint8_t period = 0;
    uint8_t retransmit = 0;
    uint32_t modelId = 0;
    bool isVirtual = false;
    std::array<uint8_t, 16> labelUuid{};
};

class CfgController {
public:
    using UiCallback = std::function<void(const CfgUiEvent& event)>;
    using BatchProgressCallback = std::function<void(int32_t done, int32_t total, int32_t failed, bool finished)>;
    using Poster = std::function<void(std::function<void()> task)>;

    CfgController(ProjectDatabase& db, Transport& transport);
    ~CfgController();
    CfgController(const CfgController&) = delete;
    CfgController& operator=(const CfgController&) = delete;

    // Installed by the host before its worker runs.
    UiCallback uiCallback;
    BatchProgressCallback batchProgressCallback;
    // Runs a task later on the host worker. Without it client events are
    // handled on the thread that raises them.
    Poster post;

    // A change of node while a request is under way waits until it has ended.
    void selectNode(uint16_t unicast);
    void compositionGet();
    void appKeyAdd(uint16_t netKeyIndex, uint16_t appKeyIndex);
    void appKeyDelete(uint16_t netKeyIndex, uint16_t appKeyIndex);
    void modelAppBind(uint16_t elementAddress, uint32_t modelId, uint16_t appKeyIndex);
    void modelAppUnbind(uint16_t elementAddress, uint32_t modelId, uint16_t appKeyIndex);
    void modelSubAdd(uint16_t elementAddress, uint32_t modelId, uint16_t address);
    void modelSubDelete(uint16_t elementAddress, uint32_t modelId, uint16_t address);
    void modelPublicationSet(uint16_t elementAddress, uint16_t publishAddress, uint16_t appKeyIndex, uint8_t ttl,
                             uint8_t period, uint8_t retransmit, uint32_t modelId);
    void gattProxyGet();
    void gattProxySet(uint8_t state);
    void nodeReset();
    // Rewrites the TTL of every publication in the network, one request at a
    // time; a TTL with bit 7 set only cancels a running batch.
    void batchSetPublicationTtl(uint8_t ttl);
    // Host stop and bearer switch: forgets the selection, the batch and the
    // client; a request under way ends without an event.
    void reset();

    uint16_t selectedUnicast() const { return selectedUnicast_; }
    const NodeRecord& selectedNode() const { return selectedNode_; }
    // For the host's idle test: a request, an operation, a verification or a
    // batch is under way.
    bool isBusy() const;

private:
    void applyPendingNodeSelection();
    void releaseIdleClient();
    void ensureClient();
    void onModelEvent(const ModelEvent& event, uint64_t epoch);
    void handleModelEvent(const ModelEvent& event);
    void finishAppKeyVerification(const ModelEvent& event);
    void processNextBatchItem();
    void reportBatchProgress(bool finished);
    void finishBatch(int32_t failed);

    // Steps 1 to 5 of every operation that sends one request: returns the
    // client to send with, or null when the operation was refused (and
    // reported, where there is anyone to report to).
    ConfigClient* beginOperation(CfgUiEvent start, bool recordsPendingOp);
    bool publicationSet(uint16_t elementAddress, uint16_t publishAddress, uint16_t appKeyIndex, uint8_t ttl,
                        uint8_t period, uint8_t retransmit, uint32_t modelId);
    // A request is pending, or its last event has not been handled yet.
    bool requestInFlight() const;
    void destroyIdleClient();
    void clearNodeReplayEntries();
    // Upserts the selected node and tells whether the store now holds it.
    bool storeSelectedNode();
    void report(const CfgUiEvent& event);

    ProjectDatabase& db_;
    Transport& transport_;
    NodeRecord selectedNode_;
    std::unique_ptr<ConfigClient> client_;
    uint16_t selectedUnicast_ = 0;
    uint16_t deferredUnicast_ = 0;
    bool selectionDeferred_ = false;
    CfgUiEvent pendingOp_;
    bool pendingOpValid_ = false;
    uint16_t verifyUnicast_ = 0;
    uint16_t verifyNetKeyIndex_ = 0;
    uint16_t verifyAppKeyIndex_ = 0;
    uint8_t verifyStatus_ = 0xFF;
    CfgUiEvent verifyEvent_;
    bool verifyingAppKeyAdd_ = false;
    std::deque<BatchItem> batchQueue_;
    uint8_t batchTtl_ = 0;
    int32_t batchTotal_ = 0;
    int32_t batchDone_ = 0;
    int32_t batchFailed_ = 0;
    bool batchActive_ = false;

    // Requests started whose final event has not been handled here yet. The
    // record must not be replaced, and no other request started, before then.
    int outstandingEvents_ = 0;
    // Bumped by reset: events of a client dropped there are ignored.
    uint64_t epoch_ = 0;
    // Set while an event is handled inside the client's own callback (no
    // poster): the client cannot be destroyed from there.
    bool handlingInline_ = false;
    // Tasks posted to the host worker find out whether the controller is gone.
    std::shared_ptr<CfgController*> self_;
};

/*
 * Turns configuration calls into requests to the selected mesh node and reports how they end. An
 * operation goes through beginOperation, which settles the selection, makes the client and reports
 * START; the method then sends, and the final event comes back through onModelEvent to
 * handleModelEvent, which stores the node record and reports DONE or FAIL. The selected record,
 * the client and the count of unfinished requests are shared by these steps, so a new selection
 * waits while a request is under way. The batch TTL update uses the same path: the end of one
 * publication request starts the next item.
 */
#include "access/CfgController.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "access/ConfigStatusHandlers.h"
#include "mesh/Transport.h"
#include "storage/ProjectDatabase.h"

namespace {

// Stands for a missing reply, and also for a request that could not be made or a result that could
// not be stored, so it does not prove that the node was silent.
constexpr uint8_t kNoReply = 0xFF;
constexpr uint8_t kBusy = 0x0E;  // Temporarily Unable to Change State

// The operation a request kind reports as.
uint8_t opOf(uint32_t requestType) {
    switch (requestType) {
    case ConfigRequest::CompositionDataGet:
        return CfgOp::CompositionGet;
    case ConfigRequest::AppKeyAdd:
        return CfgOp::AppKeyAdd;
    case ConfigRequest::AppKeyDelete:
        return CfgOp::AppKeyDelete;
    case ConfigRequest::ModelAppBind:
        return CfgOp::ModelAppBind;
    case ConfigRequest::ModelAppUnbind:
        return CfgOp::ModelAppUnbind;
    case ConfigRequest::ModelSubAdd:
        return CfgOp::SubAdd;
    case ConfigRequest::ModelSubDelete:
        return CfgOp::SubDelete;
    case ConfigRequest::ModelPublicationSet:
    case ConfigRequest::ModelPublicationVirtualSet:
        return CfgOp::PubSet;
    case ConfigRequest::GattProxyGet:
        return CfgOp::GattProxyGet;
    case ConfigRequest::GattProxySet:
        return CfgOp::GattProxySet;
    case ConfigRequest::NodeReset:
        return CfgOp::NodeReset;
    default:
        return 0xFF;
    }
}

// Works on its own copy, so the caller's event keeps its phase and status and can be used again.
CfgUiEvent withPhase(CfgUiEvent event, uint8_t phase, uint8_t status) {
    event.phase = phase;
    event.status = status;
    return event;
}

// Both bounds belong to the virtual range: 0x8000 and 0xBFFF give true, 0xC000 is already a group
// address and gives false.
bool isVirtualAddress(uint32_t address) { return address >= 0x8000 && address <= 0xBFFF; }

}  // namespace

// self_ holds a pointer to this controller in a shared box. Posted tasks keep only a weak
// reference to the box, so they neither extend the controller's life nor need to be cancelled.
CfgController::CfgController(ProjectDatabase& db, Transport& transport)
    : db_(db), transport_(transport), self_(std::make_shared<CfgController*>(this)) {}

CfgController::~CfgController() {
    // Goes first: from here on a queued task fails to lock its weak reference and does nothing.
    // The lock keeps the box alive, not the controller, so destruction belongs on the thread that
    // runs the posted tasks.
    self_.reset();
    client_.reset();
}

// Wider than requestInFlight(): a batch or a recorded operation also counts here, while only a
// real request holds back a new selection or a new operation.
bool CfgController::isBusy() const {
    return requestInFlight() || pendingOpValid_ || verifyingAppKeyAdd_ || batchActive_;
}

// The client can already be idle while its final event still waits in the poster's queue; the
// count covers that gap.
bool CfgController::requestInFlight() const { return (client_ && client_->isBusy()) || outstandingEvents_ > 0; }

void CfgController::report(const CfgUiEvent& event) {
    if (uiCallback) uiCallback(event);
}

// ---- selection and client ----

void CfgController::selectNode(uint16_t unicast) {
    NodeRecord record;
    // An unknown node leaves the present selection as it was. processNextBatchItem relies on this
    // and compares selectedUnicast_ afterwards to see whether the change took place.
    if (!db_.getNode(unicast, record)) return;
    // The status handler of a pending request writes the record on the
    // Transport worker: neither another node's record nor a fresh copy of
    // this one may take its place until the request's last event is handled.
    if (requestInFlight()) {
        // Only the latest request to select is remembered; a second one made during the same
        // request replaces the first.
        deferredUnicast_ = unicast;
        selectionDeferred_ = true;
        return;
    }
    // Selecting the same node again just refreshes the record and keeps the client. A different
    // node needs a new client, because the old one was made for the previous address.
    const bool changed = unicast != selectedUnicast_;
    selectedUnicast_ = unicast;
    normalizeVendorModelIds(record);
    selectedNode_ = std::move(record);
    selectionDeferred_ = false;
    if (changed) {
        verifyingAppKeyAdd_ = false;
        destroyIdleClient();
    }
}

void CfgController::applyPendingNodeSelection() {
    if (!selectionDeferred_ || requestInFlight()) return;
    // Cleared before the lookup, so a node that has left the database in the meantime ends the
    // wait instead of being tried again at each call.
    selectionDeferred_ = false;
    NodeRecord record;
    if (!db_.getNode(deferredUnicast_, record)) return;
    selectedUnicast_ = deferredUnicast_;
    normalizeVendorModelIds(record);
    selectedNode_ = std::move(record);
}

// Covers the addresses of all the node's elements: unicast 0x0010 with 3 elements clears 0x0010 to
// 0x0012. An element count of 0 is taken as 1, since the subtraction would otherwise wrap, and the
// sum is made in 32 bits and capped at 0xFFFF.
void CfgController::clearNodeReplayEntries() {
    ITransportDb* store = transport_.store.load();
    if (!store || selectedUnicast_ == 0) return;
    const uint32_t last = uint32_t{selectedUnicast_} + std::max<uint32_t>(selectedNode_.numElements, 1) - 1;
    store->clearReplaySources(selectedUnicast_, static_cast<uint16_t>(std::min<uint32_t>(last, 0xFFFF)));
}

void CfgController::destroyIdleClient() {
    if (client_ && !requestInFlight() && !handlingInline_) client_.reset();
}

void CfgController::releaseIdleClient() {
    clearNodeReplayEntries();
    destroyIdleClient();
}

// Keeps an existing client, even a busy one, and makes none while the selection is 0;
// beginOperation checks for both cases afterwards. The timing is read from gattMode only here, so
// a client keeps it for its whole life.
void CfgController::ensureClient() {
    if (client_ || selectedUnicast_ == 0) return;
    const ModelTiming timing = transport_.gattMode.load() ? ModelTiming{3000, 10000, 3} : ModelTiming{1000, 8000, 3};
    client_ = std::make_unique<ConfigClient>(transport_.dispatcher(), transport_.timerManager(), db_.primaryAddress(),
                                             selectedNode_, timing);
    // The epoch is copied in when the client is made. A client made at epoch 0 still stamps its
    // events with 0 after reset() has moved on to 1, which is how they are told apart.
    client_->eventCallback = [this, epoch = epoch_](const ModelEvent& event) { onModelEvent(event, epoch); };
}

void CfgController::onModelEvent(const ModelEvent& event, uint64_t epoch) {
    // Started comes from inside the sender, on the host worker: nothing to
    // report, but from here on the request counts until its end is handled.
    if (event.phase == static_cast<uint32_t>(ReliableEventType::Started)) {
        outstandingEvents_ += 1;
        return;
    }
    if (post) {
        // The event is captured by value, as the task runs after this call has returned. The epoch
        // is compared when the task runs, not when it is posted, so a reset in between also
        // discards the event.
        post([weak = std::weak_ptr<CfgController*>(self_), event, epoch] {
            const auto self = weak.lock();
            if (self && (*self)->epoch_ == epoch) (*self)->handleModelEvent(event);
        });
        return;
    }
    if (epoch != epoch_) return;
    handlingInline_ = true;
    handleModelEvent(event);
    handlingInline_ = false;
}

// False also when the stored copy differs from the selected record in some field. Callers then
// report FAIL with 0xFF even though the node has answered.
bool CfgController::storeSelectedNode() {
    db_.upsertNode(selectedNode_);
    db_.flush();
    // The store may refuse a node silently (a device owned by another area, or
    // an ownership check that could not be made): only what it holds counts.
    NodeRecord stored;
    return db_.getNode(selectedNode_.unicast, stored) && stored == selectedNode_;
}

// ---- events ----

void CfgController::handleModelEvent(const ModelEvent& event) {
    if (event.phase == static_cast<uint32_t>(ReliableEventType::Started)) return;
    // Counted down before the rest, because destroyIdleClient and applyPendingNodeSelection
    // further on do nothing while a request still counts as in flight.
    outstandingEvents_ = std::max(0, outstandingEvents_ - 1);
    const bool completed = event.phase == static_cast<uint32_t>(ReliableEventType::Completed);
    const uint8_t op = opOf(event.requestType);

    if (event.requestType == ConfigRequest::NodeReset) {
        // A node usually resets without answering: silence counts as done.
        if (completed || event.status == kNoReply) {
            db_.removeNode(selectedUnicast_);
            db_.flush();
            transport_.reset();
            CfgUiEvent done;
            done.op = CfgOp::NodeReset;
            done.phase = CfgPhase::Done;
            done.unicast = selectedUnicast_;
            report(done);
        } else {
            CfgUiEvent failed;
            failed.op = CfgOp::NodeReset;
            failed.phase = CfgPhase::Fail;
            failed.unicast = selectedUnicast_;
            failed.status = event.status;
            report(failed);
        }
        applyPendingNodeSelection();
        return;
    }

    // The AppKey List is asked for only to check an AppKey Add, so its end is reported as the end
    // of that Add and never as an operation of its own.
    if (event.requestType == ConfigRequest::AppKeyGet) {
        if (verifyingAppKeyAdd_) finishAppKeyVerification(event);
        return;
    }

    // An AppKey Add may have reached the node although its status got lost:
    // ask for the node's AppKey List before calling it failed.
    if (!completed && event.requestType == ConfigRequest::AppKeyAdd && event.status == kNoReply && pendingOpValid_ &&
        pendingOp_.op == CfgOp::AppKeyAdd && client_ && !client_->isBusy()) {
        // The details of the Add are copied because its final report is now made by
        // finishAppKeyVerification. pendingOpValid_ stays set, so the controller remains busy and
        // the user interface has seen neither DONE nor FAIL yet.
        verifyUnicast_ = selectedUnicast_;
        verifyNetKeyIndex_ = pendingOp_.netKeyIndex;
        verifyAppKeyIndex_ = pendingOp_.appKeyIndex;
        verifyStatus_ = kNoReply;
        verifyEvent_ = pendingOp_;
        verifyingAppKeyAdd_ = true;
        clearNodeReplayEntries();
        // Started is raised inside the sender and raises the count at once, so comparing it shows
        // whether the request really went out: 0 before and 1 after means sent, 0 and 0 means not
        // sent.
        const int started = outstandingEvents_;
        client_->sendAppKeyGet(verifyNetKeyIndex_);
        if (outstandingEvents_ > started) return;
        verifyingAppKeyAdd_ = false;  // not sent: the AppKey Add fails as it is
    }

    // Stays true for a failed request, where nothing is stored, so that the event's own status is
    // reported below and not 0xFF.
    bool stored = true;
    if (completed) {
        // Has to come before the store call, so that the side derived from the new composition is
        // saved with it.
        if (event.requestType == ConfigRequest::CompositionDataGet) selectedNode_.side = deriveNodeSide(selectedNode_);
        stored = storeSelectedNode();
    }
    const bool done = completed && stored;
    CfgUiEvent result;
    // Only a recorded operation with the same code lends its key, element, model and address
    // fields to the report. Requests that record none, such as Composition Get, report just op,
    // phase, unicast and status.
    const bool ownsPending = pendingOpValid_ && pendingOp_.op == op;
    if (ownsPending) result = pendingOp_;
    result.op = op;
    result.phase = done ? CfgPhase::Done : CfgPhase::Fail;
    result.unicast = selectedUnicast_;
    // A reply with status 0 whose record the store refuses is reported as FAIL with 0xFF, not as
    // FAIL with 0.
    result.status = stored ? event.status : kNoReply;
    report(result);

    if (ownsPending) {
        pendingOpValid_ = false;
        if (op == CfgOp::AppKeyAdd) verifyingAppKeyAdd_ = false;
    }
    // The client goes before the waiting selection is applied: it was made for the old node, and
    // applyPendingNodeSelection replaces the record without dropping the client itself.
    destroyIdleClient();
    applyPendingNodeSelection();

    // Comes last, when the pending operation is cleared and the client released, because the next
    // item may start a new request right here.
    if (batchActive_ && op == CfgOp::PubSet) {
        batchDone_ += 1;
        // DONE only means that a reply came and was stored. It can still carry a non-zero status
        // from the node, which the batch counts as a failure.
        if (!done || result.status != 0) batchFailed_ += 1;
        reportBatchProgress(false);
        processNextBatchItem();
    }
}

// Decides an unanswered AppKey Add by the node's own key list. After adding AppKey 3 under NetKey
// 0, a stored list with the pair (0, 3) gives DONE with 0; a list without it gives FAIL with the
// reply's status, or 0xFF if that is 0. No list at all gives FAIL with 0xFF.
void CfgController::finishAppKeyVerification(const ModelEvent& event) {
    uint8_t phase = CfgPhase::Fail;
    uint8_t status = verifyStatus_;
    if (event.phase == static_cast<uint32_t>(ReliableEventType::Completed)) {
        // The AppKey List handler has rewritten the node's AppKeys.
        const bool stored = storeSelectedNode();
        const auto& keys = selectedNode_.appKeyIndexes;
        const bool holds = std::find(keys.begin(), keys.end(), NodeAppKey{verifyNetKeyIndex_, verifyAppKeyIndex_}) !=
                           keys.end();
        if (holds && stored) {
            phase = CfgPhase::Done;
            status = 0;
        } else if (stored && event.status != 0) {
            status = event.status;
        }
    }
    CfgUiEvent result = withPhase(verifyEvent_, phase, status);
    result.unicast = verifyUnicast_;
    report(result);

    verifyingAppKeyAdd_ = false;
    if (pendingOpValid_ && pendingOp_.op == CfgOp::AppKeyAdd) pendingOpValid_ = false;
    destroyIdleClient();
    applyPendingNodeSelection();
}

// ---- operations ----

ConfigClient* CfgController::beginOperation(CfgUiEvent start, bool recordsPendingOp) {
    // The order matters: the waiting node must be in place before a client is made for it, and an
    // idle client must go before ensureClient, which would otherwise keep it. A busy client
    // survives both calls and is caught by the requestInFlight() check below.
    applyPendingNodeSelection();
    releaseIdleClient();
    ensureClient();
    start.phase = CfgPhase::Start;
    start.unicast = selectedUnicast_;
    start.status = recordsPendingOp ? kNoReply : 0;
    // Every operation ends with DONE or FAIL, so that no workflow waits forever:
    // without a node to talk to it fails at once.
    if (!client_) {
        report(withPhase(start, CfgPhase::Fail, kNoReply));
        return nullptr;
    }
    // With nobody to report to, these operations are not sent at all; publicationSet then returns
    // false and a batch counts the item as failed.
    if (recordsPendingOp && !uiCallback) return nullptr;
    if (requestInFlight()) {
        report(withPhase(start, CfgPhase::Fail, kBusy));
        return nullptr;
    }
    if (recordsPendingOp) {
        // Recorded only after all refusals, so a refused operation cannot overwrite the details of
        // the one still under way.
        pendingOp_ = start;
        pendingOpValid_ = true;
    }
    report(start);
    return client_.get();
}

void CfgController::compositionGet() {
    CfgUiEvent start;
    start.op = CfgOp::CompositionGet;
    if (ConfigClient* client = beginOperation(start, false)) client->sendCompositionDataGet(0);
}

void CfgController::appKeyAdd(uint16_t netKeyIndex, uint16_t appKeyIndex) {
    CfgUiEvent start;
    start.op = CfgOp::AppKeyAdd;
    start.netKeyIndex = netKeyIndex;
    start.appKeyIndex = appKeyIndex;
    AppKeyRecord key;
    // The key itself is part of the request, so an AppKey missing from the database ends here with
    // FAIL and 0xFF, with no START and no client made.
    if (!db_.getAppKey(appKeyIndex, key)) {
        // Brings in a waiting selection first, as beginOperation would have done, so that the FAIL
        // names the node the request was meant for.
        applyPendingNodeSelection();
        start.unicast = selectedUnicast_;
        report(withPhase(start, CfgPhase::Fail, kNoReply));
        return;
    }
    ConfigClient* client = beginOperation(start, true);
    if (!client) return;
    verifyingAppKeyAdd_ = false;
    client->sendAppKeyAdd(netKeyIndex, appKeyIndex, key.key);
}

void CfgController::appKeyDelete(uint16_t netKeyIndex, uint16_t appKeyIndex) {
    CfgUiEvent start;
    start.op = CfgOp::AppKeyDelete;
    start.netKeyIndex = netKeyIndex;
    start.appKeyIndex = appKeyIndex;
    if (ConfigClient* client = beginOperation(start, true)) client->sendAppKeyDelete(netKeyIndex, appKeyIndex);
}

void CfgController::modelAppBind(uint16_t elementAddress, uint32_t modelId, uint16_t appKeyIndex) {
    CfgUiEvent start;
    start.op = CfgOp::ModelAppBind;
    start.appKeyIndex = appKeyIndex;
    start.elementAddress = elementAddress;
    start.modelId = modelId;
    // The sender takes the AppKey index before the model id, the reverse of this method's own
    // parameters. Both are integers, so the compiler would accept a swap.
    if (ConfigClient* client = beginOperation(start, true)) client->sendModelAppBind(elementAddress, appKeyIndex, modelId);
}

void CfgController::modelAppUnbind(uint16_t elementAddress, uint32_t modelId, uint16_t appKeyIndex) {
    CfgUiEvent start;
    start.op = CfgOp::ModelAppUnbind;
    start.appKeyIndex = appKeyIndex;
    start.elementAddress = elementAddress;
    start.modelId = modelId;
    if (ConfigClient* client = beginOperation(start, true)) {
        // Same argument order as for the bind: AppKey index first, then model id.
        client->sendModelAppUnbind(elementAddress, appKeyIndex, modelId);
    }
}

void CfgController::modelSubAdd(uint16_t elementAddress, uint32_t modelId, uint16_t address) {
    CfgUiEvent start;
    start.op = CfgOp::SubAdd;
    start.elementAddress = elementAddress;
    start.modelId = modelId;
    start.address = address;
    if (ConfigClient* client = beginOperation(start, true)) client->sendModelSubAdd(elementAddress, modelId, address);
}

void CfgController::modelSubDelete(uint16_t elementAddress, uint32_t modelId, uint16_t address) {
    CfgUiEvent start;
    start.op = CfgOp::SubDelete;
    start.elementAddress = elementAddress;
    start.modelId = modelId;
    start.address = address;
    if (ConfigClient* client = beginOperation(start, true)) {
        client->sendModelSubDelete(elementAddress, modelId, address);
    }
}

// True means only that the request was handed to the client; its result arrives later as an event.
// False means that it was refused, which lets the batch move on without waiting for an event.
bool CfgController::publicationSet(uint16_t elementAddress, uint16_t publishAddress, uint16_t appKeyIndex,
                                   uint8_t ttl, uint8_t period, uint8_t retransmit, uint32_t modelId) {
    CfgUiEvent start;
    start.op = CfgOp::PubSet;
    start.appKeyIndex = appKeyIndex;
    start.elementAddress = elementAddress;
    start.modelId = modelId;
    start.address = publishAddress;
    ConfigClient* client = beginOperation(start, true);
    if (!client) return false;
    client->sendModelPublicationSet(elementAddress, publishAddress, appKeyIndex, ttl, period, retransmit, modelId);
    return true;
}

void CfgController::modelPublicationSet(uint16_t elementAddress, uint16_t publishAddress, uint16_t appKeyIndex,
                                        uint8_t ttl, uint8_t period, uint8_t retransmit, uint32_t modelId) {
    publicationSet(elementAddress, publishAddress, appKeyIndex, ttl, period, retransmit, modelId);
}

void CfgController::gattProxyGet() {
    CfgUiEvent start;
    start.op = CfgOp::GattProxyGet;
    if (ConfigClient* client = beginOperation(start, false)) client->sendGattProxyGet();
}

void CfgController::gattProxySet(uint8_t state) {
    CfgUiEvent start;
    start.op = CfgOp::GattProxySet;
    if (state > 1) {
        // Only disabled (0) and enabled (1) can be set; refused before it starts.
        applyPendingNodeSelection();
        start.unicast = selectedUnicast_;
        report(withPhase(start, CfgPhase::Fail, kNoReply));
        return;
    }
    if (ConfigClient* client = beginOperation(start, false)) client->sendGattProxySet(state);
}

void CfgController::nodeReset() {
    CfgUiEvent start;
    start.op = CfgOp::NodeReset;
    if (ConfigClient* client = beginOperation(start, false)) client->sendNodeReset();
}

// ---- batch TTL update ----

void CfgController::reportBatchProgress(bool finished) {
    if (batchProgressCallback) batchProgressCallback(batchDone_, batchTotal_, batchFailed_, finished);
}

// Ends a batch early and reports 0 done of 0, with the given failure count: 0 for a cancel, 1 for
// a refused start. A request already sent is not withdrawn; its DONE or FAIL still comes, but with
// batchActive_ false it starts no further item.
void CfgController::finishBatch(int32_t failed) {
    batchQueue_.clear();
    batchActive_ = false;
    batchTotal_ = 0;
    batchDone_ = 0;
    batchFailed_ = failed;
    reportBatchProgress(true);
}

void CfgController::batchSetPublicationTtl(uint8_t ttl) {
    if (ttl & 0x80) {
        finishBatch(0);
        return;
    }
    applyPendingNodeSelection();
    // A running batch normally has a request under way itself, so a second call made then ends
    // that batch too and does not queue behind it.
    if (requestInFlight()) {
        finishBatch(1);
        return;
    }
    batchQueue_.clear();
    batchTtl_ = ttl;
    batchTotal_ = batchDone_ = batchFailed_ = 0;

    // Node records hold only the 16-bit address of a virtual publication, so the Label UUIDs are
    // gathered from the groups first and looked up by that address.
    std::unordered_map<uint16_t, std::array<uint8_t, 16>> labels;
    for (const GroupRecord& group : db_.listGroups()) {
        if (group.isVirtual) labels[group.address] = group.labelUuid;
    }
    // Takes a copy, because the vendor model ids are normalized in place. The queue is filled once
    // from this state; later changes in the database do not alter its items.
    for (NodeRecord node : db_.nodes()) {
        normalizeVendorModelIds(node);
        for (const ElementRecord& element : node.elements) {
            for (const ModelRecord& model : element.models) {
                // Address 0 means that the model does not publish, so there is no TTL to rewrite.
                if (model.publicationAddr == 0) continue;
                BatchItem item;
                item.unicast = node.unicast;
                item.elementAddress = element.unicast;
                item.publishAddress = static_cast<uint16_t>(model.publicationAddr);
                item.appKeyIndex = model.publicationAppKeyIndex;
                item.period = model.publicationPeriod;
                item.retransmit = model.publicationRetransmit;
                item.modelId = model.modelId;
                if (isVirtualAddress(model.publicationAddr)) {
                    // Without its Label UUID a virtual publication cannot be written again.
                    const auto label = labels.find(item.publishAddress);
                    if (label == labels.end()) continue;
                    item.isVirtual = true;
                    item.labelUuid = label->second;
                }
                batchQueue_.push_back(item);
            }
        }
    }
    // Counts only the queued items: models skipped above are in neither the total nor the
    // failures. With nothing queued, the callback gets 0 of 0 as unfinished and then 0 of 0 as
    // finished.
    batchTotal_ = static_cast<int32_t>(batchQueue_.size());
    batchActive_ = true;
    reportBatchProgress(false);
    processNextBatchItem();
}

// If the first of 3 items belongs to a node no longer in the database, the callback gets 1 done, 3
// total, 1 failed, and the loop goes on to the second. Once a request is sent the method returns,
// and handleModelEvent calls it again.
void CfgController::processNextBatchItem() {
    // Items that cannot be started count as failed at once and the next one
    // is tried; a started item continues from its DONE or FAIL.
    while (batchActive_) {
        if (batchQueue_.empty()) {
            batchActive_ = false;
            reportBatchProgress(true);
            return;
        }
        // Copied, since pop_front destroys the element at the front.
        const BatchItem item = batchQueue_.front();
        batchQueue_.pop_front();
        if (![&] {
                // Moves the controller's real selection, so after the batch the node of the last
                // item that could be selected stays selected.
                selectNode(item.unicast);
                // Catches both ways the selection can fail to change: the node is unknown, or the
                // change was put off because of a request under way.
                if (selectedUnicast_ != item.unicast || selectionDeferred_) return false;
                if (!item.isVirtual) {
                    return publicationSet(item.elementAddress, item.publishAddress, item.appKeyIndex, batchTtl_,
                                          item.period, item.retransmit, item.modelId);
                }
                CfgUiEvent start;
                start.op = CfgOp::PubSet;
                start.appKeyIndex = item.appKeyIndex;
                start.elementAddress = item.elementAddress;
                start.modelId = item.modelId;
                start.address = item.publishAddress;
                ConfigClient* client = beginOperation(start, true);
                if (!client) return false;
                PublicationVirtualParams params;
                params.labelUuid = item.labelUuid;
                params.appKeyIndex = item.appKeyIndex;
                params.credentialFlag = 0;
                params.ttl = batchTtl_;
                params.period = item.period;
                // The stored byte holds two fields: the count in the low three bits and the
                // interval steps in the upper five. For 0x15 that gives a count of 5 and 2 steps.
                params.retransmitCount = item.retransmit & 0x07;
                params.retransmitIntervalSteps = item.retransmit >> 3;
                client->sendModelPublicationVirtualSet(item.elementAddress, item.modelId, params);
                return true;
            }()) {
            batchDone_ += 1;
            batchFailed_ += 1;
            reportBatchProgress(false);
            continue;
        }
        return;
    }
}

// Reports nothing, not even the end of a batch. selectedNode_ keeps its old contents, so
// selectedUnicast_ being 0 is the sign that no node is selected.
void CfgController::reset() {
    batchActive_ = false;
    batchQueue_.clear();
    selectedUnicast_ = 0;
    // Dropped directly, because destroyIdleClient would keep a client whose request is still under
    // way.
    client_.reset();  // a pending request ends without an event
    selectionDeferred_ = false;
    pendingOpValid_ = false;
    verifyingAppKeyAdd_ = false;
    // Zeroed by hand, because the final events of the dropped client are ignored under the new
    // epoch and would never count it down; requestInFlight() would then stay true.
    outstandingEvents_ = 0;
    epoch_ += 1;
}

/*
 * Turns Generic OnOff and OnPowerUp calls into mesh messages and reports their progress as events.
 * An acknowledged call goes through request(), which either parks it in its pair's FIFO or checks
 * it, records it in pending_ and sends it through GenericTransport. A decoded status only fills in
 * the pending event; the client's Completed or Failed event then closes the entry, reports it and
 * lets drainQueue start the next request. A status must therefore be applied before its
 * completion, or it finds no entry. Unacknowledged sends share the checks, the client and the
 * transaction counter, but touch neither map.
 */
#include "access/GenericController.h"

#include <utility>
#include <vector>

#include "storage/AreaApplicationKeys.h"
#include "mesh/Transport.h"
#include "storage/ProjectDatabase.h"

namespace {

// Each acknowledged send names the status it waits for, and onReliableEvent uses the same opcode
// to tell which kind of request an event belongs to.
constexpr uint32_t kOnOffStatus = 0x8204;
constexpr uint32_t kOnPowerUpStatus = 0x8212;

// Get and Set of one state share a kind and so a lane: an OnOff Get to 0x0005 waits behind an
// OnOff Set to 0x0005, while an OnPowerUp Get to 0x0005 does not.
constexpr uint8_t kKindOnOff = 0;
constexpr uint8_t kKindOnPowerUp = 1;

uint8_t kindOf(uint8_t op) {
    return (op == GenericUiEvent::OnPowerUpGet || op == GenericUiEvent::OnPowerUpSet) ? kKindOnPowerUp : kKindOnOff;
}

// Must agree with the type GenericTransport sends for the same op, because onReliableEvent drops
// events whose type differs from the stored one. The numbers are not the op values: OnPowerUpGet
// is op 3 but request type 7.
int32_t requestTypeOf(uint8_t op) {
    switch (op) {
    case GenericUiEvent::OnOffGet: return static_cast<int32_t>(GenericRequest::OnOffGet);
    case GenericUiEvent::OnOffSet: return static_cast<int32_t>(GenericRequest::OnOffSet);
    case GenericUiEvent::OnPowerUpGet: return static_cast<int32_t>(GenericRequest::OnPowerUpGet);
    default: return static_cast<int32_t>(GenericRequest::OnPowerUpSet);
    }
}

// The range is tested on the int, before narrowing: 256 would otherwise wrap to 0 and pass as Off.
// So -1, 3 and 256 all give OnPowerUpDefault, while 0, 1 and 2 are kept.
uint8_t clampPowerUpState(int state) {
    return (state >= 0 && state <= 2) ? static_cast<uint8_t>(state) : uint8_t{OnPowerUpDefault};
}

}  // namespace

// ---- GenericTransport ----

void GenericTransport::onOffGet(uint16_t dst, uint16_t appKeyIndex, Callback<GenericOnOffStatus> callback) {
    sendReliableParsed<GenericOnOffStatus>(client_, GenericRequest::OnOffGet, dst, GenericOnOffGetMessage(appKeyIndex),
                                           kOnOffStatus, std::move(callback));
}

// The caller picks the tid, so that the number in the message is the one recorded in the pending
// event.
void GenericTransport::onOffSet(uint16_t dst, uint16_t appKeyIndex, bool on, uint8_t tid,
                                Callback<GenericOnOffStatus> callback) {
    sendReliableParsed<GenericOnOffStatus>(client_, GenericRequest::OnOffSet, dst,
                                           GenericOnOffSetMessage(appKeyIndex, on ? 1 : 0, tid), kOnOffStatus,
                                           std::move(callback));
}

void GenericTransport::onPowerUpGet(uint16_t dst, uint16_t appKeyIndex, Callback<GenericOnPowerUpStatus> callback) {
    sendReliableParsed<GenericOnPowerUpStatus>(client_, GenericRequest::OnPowerUpGet, dst,
                                               GenericOnPowerUpGetMessage(appKeyIndex), kOnPowerUpStatus,
                                               std::move(callback));
}

void GenericTransport::onPowerUpSet(uint16_t dst, uint16_t appKeyIndex, GenericOnPowerUpState state,
                                    Callback<GenericOnPowerUpStatus> callback) {
    sendReliableParsed<GenericOnPowerUpStatus>(client_, GenericRequest::OnPowerUpSet, dst,
                                               GenericOnPowerUpSetMessage(appKeyIndex, state), kOnPowerUpStatus,
                                               std::move(callback));
}

// ---- GenericController ----

GenericController::GenericController(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers)
    : ReportingModelController(db, dispatcher, timers) {}

GenericController::GenericController(ProjectDatabase& db, Transport& transport)
    : GenericController(db, transport.dispatcher(), transport.timerManager()) {}

// Ends silently: an owner that wants a Fail for each open request has to call cancelAll() first.
GenericController::~GenericController() { reset(); }

void GenericController::reset() {
    pending_.clear();
    queue_.clear();
    // The transport holds a reference to the client, so it goes before the client does.
    genericTransport_.reset();
    dropClient();
}

// Everything is copied out before the reset and reported after it, so a listener that calls back
// in finds the maps already empty. In-flight requests are reported before waiting ones.
void GenericController::cancelAll() {
    std::vector<GenericUiEvent> inFlight;
    for (const auto& [key, entry] : pending_) inFlight.push_back(entry.event);
    std::vector<GenericQueuedRequest> waiting;
    // Each pair's requests keep their order; the order between pairs is whatever the hash map
    // yields.
    for (const auto& [key, fifo] : queue_) waiting.insert(waiting.end(), fifo.begin(), fifo.end());
    reset();
    for (GenericUiEvent event : inFlight) {
        event.phase = GenericUiEvent::Fail;
        event.status = kModelStatusCancelled;
        report(event);
    }
    // These never reported Start, so the Fail is their only event.
    for (const GenericQueuedRequest& r : waiting) emitFail(r.op, r.dst, r.appKeyIndex, r.on, kModelStatusCancelled);
}

bool GenericController::ensureClient() {
    // Only the OnOff and OnPowerUp statuses complete requests here; the other
    // Generic statuses are taken so that they reach no other handler.
    return ensureModelClient({0x8204, 0x8208, 0x8212, 0x821E, 0x8224, 0x8210, 0x40, 0x8227, 0x4B, 0x4E, 0x47, 0x4A,
                              0x43, 0x46, 0x50},
                             [this](ModelClient& client) {
                                 genericTransport_ = std::make_unique<GenericTransport>(client);
                                 // The context is captured by value, because the posted call may
                                 // run after the client's reference has gone.
                                 client.setEventContextHandler(
                                     [this, mark = lifetime_.mark()](const ReliableEventContext& context) {
                                         postWhileAlive(post_, mark, [this, context] { onReliableEvent(context); });
                                     });
                             });
}

bool GenericController::resolveAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const {
    // The area's Lighting key is looked for on the area's NetKey first.
    const CurrentAreaAppKeys area = currentAreaAppKeysSnapshot();
    if (area.ready && area.lightingAppKeyIndex == appKeyIndex &&
        db_.getAppKeyForNet(appKeyIndex, area.netKeyIndex, out)) {
        return true;
    }
    // Reached when the area is not ready, the index is not its Lighting key, or the lookup on its
    // NetKey fails. The order matters because the record found here decides which network key the
    // message is sent on.
    return db_.getAppKey(appKeyIndex, out);
}

// The pending entry lives from the send until the request's Completed or
// Failed event, which the client raises only after it has freed the lane, so
// it also covers the client's own lane for this pair.
bool GenericController::isKeyBusy(const GenericRequestKey& key) const { return pending_.count(key) != 0; }

// Serves requests that were never sent, so the event is built afresh, with src and tid left at 0.
// A timeout goes through onReliableEvent instead and keeps what the pending event has gathered.
void GenericController::emitFail(uint8_t op, uint16_t dst, uint16_t appKeyIndex, uint8_t on, int32_t status,
                                 bool unacknowledged) {
    GenericUiEvent event;
    event.op = op;
    event.unacknowledged = unacknowledged;
    event.phase = GenericUiEvent::Fail;
    event.dst = dst;
    event.appKeyIndex = appKeyIndex;
    // Only the OnOff Sets carry the value; a power-up Fail carries no state.
    event.on = (op == GenericUiEvent::OnOffSet || op == GenericUiEvent::OnOffSetUnack) ? on : 0;
    event.status = status;
    report(event);
}

void GenericController::onOffGet(uint16_t dst, uint16_t appKeyIndex) {
    request({GenericUiEvent::OnOffGet, dst, appKeyIndex, 0, 0}, false);
}

void GenericController::onOffSet(uint16_t dst, uint16_t appKeyIndex, bool on) {
    request({GenericUiEvent::OnOffSet, dst, appKeyIndex, static_cast<uint8_t>(on ? 1 : 0), 0}, false);
}

void GenericController::onPowerUpGet(uint16_t dst, uint16_t appKeyIndex) {
    request({GenericUiEvent::OnPowerUpGet, dst, appKeyIndex, 0, 0}, false);
}

void GenericController::onPowerUpSet(uint16_t dst, uint16_t appKeyIndex, int state) {
    // Out-of-range states are clamped after the checks; the queued copy keeps the clamped value.
    request({GenericUiEvent::OnPowerUpSet, dst, appKeyIndex, 0, clampPowerUpState(state)}, false);
}

// One acknowledged request: queued behind its pair's FIFO, or checked and sent.
// Entries taken from the FIFO come back here with `fromQueue`. The checks wait
// with the request, so that a pair's requests end in the order they were made,
// even one that fails its checks.
void GenericController::request(const GenericQueuedRequest& r, bool fromQueue) {
    const GenericRequestKey key{kindOf(r.op), r.dst};
    // An entry taken from the FIFO skips this test: others may still wait there, and it would be
    // put back behind them.
    if (!fromQueue) {
        auto q = queue_.find(key);
        // A new request never overtakes the ones already waiting for this pair.
        if (isKeyBusy(key) || (q != queue_.end() && !q->second.empty())) {
            // With a request in flight the drain returns at once. If the lane is free but entries
            // still wait, no completion is due to wake them, so they are started from here.
            queue_[key].push_back(r);
            drainQueue(key);
            return;
        }
    }

    // Replies are matched by their source address against the key's destination, which only works
    // when one element is addressed.
    if (!isUnicastAddress(r.dst)) return emitFail(r.op, r.dst, r.appKeyIndex, r.on, kModelStatusNotAllowed);
    AppKeyRecord appKey;
    if (!resolveAppKey(r.appKeyIndex, appKey)) return emitFail(r.op, r.dst, r.appKeyIndex, r.on, kModelStatusNoAppKey);
    // Comes last, so a request with a bad address or an unknown key does not cause a client to be
    // set up.
    if (!ensureClient()) return emitFail(r.op, r.dst, r.appKeyIndex, r.on, kModelStatusNoClient);

    GenericPendingRequest entry;
    entry.requestType = requestTypeOf(r.op);
    entry.event.op = r.op;
    entry.event.phase = GenericUiEvent::Start;
    entry.event.dst = r.dst;
    entry.event.appKeyIndex = r.appKeyIndex;
    if (r.op == GenericUiEvent::OnOffSet) {
        // Taken only after the checks, so a refused Set uses up no number. The counter is shared
        // by all destinations and by unacknowledged Sets, and wraps from 255 to 0.
        entry.event.tid = tidCounter_++;
        entry.event.on = r.on;
    } else if (r.op == GenericUiEvent::OnPowerUpSet) {
        entry.event.hasOnPowerUp = true;
        entry.event.onPowerUp = r.state;
    }
    const uint8_t tid = entry.event.tid;
    // Stored before the send, so that an event or status raised by it finds its entry. From here
    // on the lane counts as busy.
    pending_[key] = entry;

    // The message goes out on the network key the AppKey is bound to.
    client_->netKeyIndex = appKey.netKeyIndex;
    // The status is copied into the posted call, which updates pending_ later through post_ rather
    // than inside the client's callback.
    auto onOff = [this, mark = lifetime_.mark()](uint16_t src, uint16_t dst, const GenericOnOffStatus& status) {
        postWhileAlive(post_, mark, [this, src, dst, status] { applyOnOffStatus(src, dst, status); });
    };
    auto powerUp = [this, mark = lifetime_.mark()](uint16_t src, uint16_t dst, const GenericOnPowerUpStatus& status) {
        postWhileAlive(post_, mark, [this, src, dst, status] { applyOnPowerUpStatus(src, dst, status); });
    };
    // Start is not reported here: it follows from the client's Started event.
    switch (r.op) {
    case GenericUiEvent::OnOffGet: genericTransport_->onOffGet(r.dst, r.appKeyIndex, onOff); break;
    case GenericUiEvent::OnOffSet: genericTransport_->onOffSet(r.dst, r.appKeyIndex, r.on != 0, tid, onOff); break;
    case GenericUiEvent::OnPowerUpGet: genericTransport_->onPowerUpGet(r.dst, r.appKeyIndex, powerUp); break;
    default:
        genericTransport_->onPowerUpSet(r.dst, r.appKeyIndex, static_cast<GenericOnPowerUpState>(r.state), powerUp);
        break;
    }
}

// Stops when a request becomes pending or none is left. With three waiting and the first two
// lacking an AppKey, two Fails are reported, the third is sent, and the next pass returns because
// the lane is busy.
void GenericController::drainQueue(const GenericRequestKey& key) {
    for (;;) {
        if (isKeyBusy(key)) return;
        auto it = queue_.find(key);
        if (it == queue_.end()) return;
        if (it->second.empty()) {
            queue_.erase(it);
            return;
        }
        // Copied and removed before request() runs, since a Fail it reports may lead a listener to
        // add to this queue or erase it. For the same reason the iterator is looked up anew on
        // each pass.
        const GenericQueuedRequest next = it->second.front();
        it->second.pop_front();
        if (it->second.empty()) queue_.erase(it);
        // One that fails at once has reported its Fail; the loop tries the next.
        request(next, true);
    }
}

// Finds the request by the answering element's address. It reports nothing itself: the values go
// out with the Done event.
void GenericController::applyOnOffStatus(uint16_t src, uint16_t dst, const GenericOnOffStatus& status) {
    auto it = pending_.find({kKindOnOff, src});
    if (it == pending_.end()) return;
    GenericUiEvent& e = it->second.event;
    e.src = src;
    if (e.dst == 0) e.dst = dst;
    e.hasOnOff = true;
    e.presentOnOff = status.presentOnOff;
    e.hasTargetOnOff = status.hasTargetOnOff;
    e.targetOnOff = status.targetOnOff;
    e.hasRemainingTime = status.hasRemainingTime;
    e.remainingTime = status.remainingTime;
}

void GenericController::applyOnPowerUpStatus(uint16_t src, uint16_t dst, const GenericOnPowerUpStatus& status) {
    auto it = pending_.find({kKindOnPowerUp, src});
    if (it == pending_.end()) return;
    GenericUiEvent& e = it->second.event;
    e.src = src;
    if (e.dst == 0) e.dst = dst;
    e.hasOnPowerUp = true;
    // For a Set this overwrites the requested state, so Done shows what the node reported, while a
    // timeout without any status still carries the requested one.
    e.onPowerUp = status.onPowerUp;
}

void GenericController::onReliableEvent(const ReliableEventContext& context) {
    const GenericRequestKey key{context.expectedOpcode == kOnPowerUpStatus ? kKindOnPowerUp : kKindOnOff,
                                context.expectedSrc};
    auto it = pending_.find(key);
    // The key alone does not tell a Get from a Set. An event for an OnOff Get (type 1) is ignored
    // while an OnOff Set (type 2) is pending for the same element.
    if (it == pending_.end() || it->second.requestType != static_cast<int32_t>(context.requestType)) return;
    // A copy, because the entry is erased before the event is reported.
    GenericUiEvent event = it->second.event;
    switch (context.type) {
    case ReliableEventType::Started:
        event.phase = GenericUiEvent::Start;
        event.status = kModelStatusSuccess;
        report(event);
        return;
    case ReliableEventType::Completed:
        event.phase = GenericUiEvent::Done;
        event.status = kModelStatusSuccess;
        break;
    case ReliableEventType::Failed:
        event.phase = GenericUiEvent::Fail;
        event.status = kModelStatusTimeout;
        break;
    default:
        return;
    }
    // Erased before the report, so a listener that sends a new request does not find the lane held
    // by the finished one. The drain comes last, so this request's end is reported before the next
    // one starts.
    pending_.erase(it);
    report(event);
    drainQueue(key);
}

void GenericController::onOffSetUnack(uint16_t dst, uint16_t appKeyIndex, bool on) {
    GenericUiEvent event;
    event.op = GenericUiEvent::OnOffSetUnack;
    event.dst = dst;
    event.appKeyIndex = appKeyIndex;
    event.on = on ? 1 : 0;
    // A group is allowed because no reply has to be matched to a single source.
    sendUnacknowledged(event, true, [this](const GenericUiEvent& e) {
        client_->sendUnacknowledged(e.dst, GenericOnOffSetUnackMessage(e.appKeyIndex, e.on, e.tid));
    });
}

void GenericController::onPowerUpSetUnack(uint16_t dst, uint16_t appKeyIndex, int state) {
    GenericUiEvent event;
    // There is no separate op for the unacknowledged form; only the event's unacknowledged flag
    // tells the two apart.
    event.op = GenericUiEvent::OnPowerUpSet;
    event.dst = dst;
    event.appKeyIndex = appKeyIndex;
    event.hasOnPowerUp = true;
    event.onPowerUp = clampPowerUpState(state);
    sendUnacknowledged(event, false, [this](const GenericUiEvent& e) {
        client_->sendUnacknowledged(e.dst, GenericOnPowerUpSetUnackMessage(e.appKeyIndex, e.onPowerUp));
    });
}

// Unacknowledged sends bypass `pending` and the queues: checked, then Start,
// the send and Done before the call returns.
void GenericController::sendUnacknowledged(GenericUiEvent event, bool groupAllowed,
                                           const std::function<void(const GenericUiEvent&)>& send) {
    event.unacknowledged = true;
    const auto fail = [&](int32_t status) {
        emitFail(event.op, event.dst, event.appKeyIndex, event.on, status, true);
    };
    const bool allowed = isUnicastAddress(event.dst) || (groupAllowed && isGroupAddress(event.dst));
    if (!allowed) return fail(kModelStatusNotAllowed);
    AppKeyRecord appKey;
    if (!resolveAppKey(event.appKeyIndex, appKey)) return fail(kModelStatusNoAppKey);
    if (!ensureClient()) return fail(kModelStatusNoClient);

    // Only OnOff carries a transaction number, and a send refused above takes none.
    if (event.op == GenericUiEvent::OnOffSetUnack) event.tid = tidCounter_++;
    event.phase = GenericUiEvent::Start;
    report(event);
    // Set for each send, because the client is shared and may still hold the network key of an
    // earlier request.
    client_->netKeyIndex = appKey.netKeyIndex;
    send(event);
    event.phase = GenericUiEvent::Done;
    report(event);
}

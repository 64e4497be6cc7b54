#pragma once
// Client side of the Generic OnOff and Generic OnPowerUp models. The mesh host
// calls it on its worker; every acknowledged request reports Start, then Done
// or Fail, as GenericUiEvent records. At most one acknowledged request is in
// flight per (state kind, destination); later ones wait in that pair's FIFO.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

#include "access/ModelClient.h"
#include "access/ModelControllerSupport.h"
#include "storage/NetworkModelRecords.h"

class ProjectDatabase;
class Transport;
class TimerManager;

struct GenericUiEvent {
    enum Op : uint8_t { OnOffGet = 0, OnOffSet = 1, OnOffSetUnack = 2, OnPowerUpGet = 3, OnPowerUpSet = 4 };
    enum Phase : uint8_t { Start = 0, Done = 1, Fail = 2 };

    uint8_t op = OnOffGet;
    uint8_t phase = Start;
    uint16_t src = 0;  // element that answered; 0 until a status arrived
    uint16_t dst = 0;
    uint16_t appKeyIndex = 0;
    uint8_t tid = 0;   // OnOff Set and Set Unacknowledged
    uint8_t on = 0;    // OnOff Set and Set Unacknowledged
    bool hasOnOff = false;
    bool presentOnOff = false;
    bool hasTargetOnOff = false;
    bool targetOnOff = false;
    bool hasRemainingTime = false;
    uint8_t remainingTime = 0;  // transition-time encoding, as received
    bool hasOnPowerUp = false;
    uint8_t onPowerUp = 0;      // requested by a Set, replaced by the reported state
    int32_t status = kModelStatusSuccess;
    // Sent unacknowledged: its Done says only that it went out, and whoever
    // waits for a request of the element's must not take it for theirs.
    bool unacknowledged = false;
};

enum GenericOnPowerUpState : uint8_t { OnPowerUpOff = 0, OnPowerUpDefault = 1, OnPowerUpRestore = 2 };

// Request types handed to the reliable client.
enum class GenericRequest : uint32_t { OnOffGet = 1, OnOffSet = 2, OnPowerUpGet = 7, OnPowerUpSet = 8 };

struct GenericRequestKey {
    uint8_t kind = 0;  // 0 OnOff, 1 OnPowerUp
    uint16_t dst = 0;
    bool operator==(const GenericRequestKey&) const = default;
};

struct GenericRequestKeyHash {
    size_t operator()(const GenericRequestKey& k) const { return (static_cast<size_t>(k.kind) << 16) | k.dst; }
};

struct GenericPendingRequest {
    int32_t requestType = 0;
    GenericUiEvent event;
};

struct GenericQueuedRequest {
    uint8_t op = 0;
    uint16_t dst = 0;
    uint16_t appKeyIndex = 0;
    uint8_t on = 0;     // OnOff Set
    uint8_t state = 0;  // OnPowerUp Set
};

// The acknowledged Generic requests, each coupled with its status decoder.
class GenericTransport {
public:
    template <typename Status>
    using Callback = std::function<void(uint16_t src, uint16_t dst, const Status& status)>;

    explicit GenericTransport(ModelClient& client) : client_(client) {}

    void onOffGet(uint16_t dst, uint16_t appKeyIndex, Callback<GenericOnOffStatus> callback);
    void onOffSet(uint16_t dst, uint16_t appKeyIndex, bool on, uint8_t tid, Callback<GenericOnOffStatus> callback);
    void onPowerUpGet(uint16_t dst, uint16_t appKeyIndex, Callback<GenericOnPowerUpStatus> callback);
    void onPowerUpSet(uint16_t dst, uint16_t appKeyIndex, GenericOnPowerUpState state,
                      Callback<GenericOnPowerUpStatus> callback);

private:
    ModelClient& client_;
};

class GenericController : public ReportingModelController<GenericUiEvent> {
public:
    // On the Transport's dispatcher and timer service.
    GenericController(ProjectDatabase& db, Transport& transport);
    // The same parts given one by one: tests put a fake sender behind the dispatcher.
    GenericController(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers);
    ~GenericController();

    void onOffGet(uint16_t dst, uint16_t appKeyIndex);
    void onOffSet(uint16_t dst, uint16_t appKeyIndex, bool on);
    void onOffSetUnack(uint16_t dst, uint16_t appKeyIndex, bool on);
    void onPowerUpGet(uint16_t dst, uint16_t appKeyIndex);
    void onPowerUpSet(uint16_t dst, uint16_t appKeyIndex, int state);
    void onPowerUpSetUnack(uint16_t dst, uint16_t appKeyIndex, int state);

    // Forgets every pending and queued request and drops the client; no events.
    // The transaction counter keeps its value.
    void reset();
    // As reset(), then a Fail (cancelled) for every request it dropped.
    void cancelAll();
    // A request is pending or queued (the host's idle test).
    bool isBusy() const {
        if (!pending_.empty()) return true;
        for (const auto& entry : queue_) {
            if (!entry.second.empty()) return true;
        }
        return false;
    }

private:
    bool ensureClient();
    bool resolveAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const;
    bool isKeyBusy(const GenericRequestKey& key) const;
    void request(const GenericQueuedRequest& request, bool fromQueue);
    void drainQueue(const GenericRequestKey& key);
    void applyOnOffStatus(uint16_t src, uint16_t dst, const GenericOnOffStatus& status);
    void applyOnPowerUpStatus(uint16_t src, uint16_t dst, const GenericOnPowerUpStatus& status);
    void onReliableEvent(const ReliableEventContext& context);
    void sendUnacknowledged(GenericUiEvent event, bool groupAllowed,
                            const std::function<void(const GenericUiEvent&)>& send);
    void emitFail(uint8_t op, uint16_t dst, uint16_t appKeyIndex, uint8_t on, int32_t status,
                  bool unacknowledged = false);

    std::unordered_map<GenericRequestKey, GenericPendingRequest, GenericRequestKeyHash> pending_;
    std::unordered_map<GenericRequestKey, std::deque<GenericQueuedRequest>, GenericRequestKeyHash> queue_;
    uint8_t tidCounter_ = 0;
    std::unique_ptr<GenericTransport> genericTransport_;
};

#pragma once
// What the generic, lighting, sensor and vendor controllers share: the task
// poster that moves their callbacks onto the host worker, the timing of their
// model clients, the address tests and the result codes of their events.
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "access/ModelClient.h"

class ProjectDatabase;

// Hands a task to the host worker. The host installs one in every controller;
// without one a task runs at once on the calling thread.
using TaskPoster = std::function<void(std::function<void()>)>;

inline void runOnWorker(const TaskPoster& post, std::function<void()> task) {
    if (post) {
        post(std::move(task));
    } else {
        task();
    }
}

// Result codes of GenericUiEvent, LightingUiEvent and SensorUiEvent.
enum ModelRequestStatus : int32_t {
    kModelStatusSuccess = 0,
    kModelStatusNoAppKey = 1,
    kModelStatusNoClient = 2,    // the local primary address is 0
    kModelStatusBusy = 3,        // a Light LC request met another request in flight
    kModelStatusTimeout = 4,     // no matching status after the retries
    kModelStatusNotAllowed = 5,  // destination or property id not allowed
    kModelStatusCancelled = 6,   // dropped by a reset before it ended
};

inline bool isUnicastAddress(uint16_t address) { return address >= 0x0001 && address <= 0x7FFF; }
inline bool isGroupAddress(uint16_t address) { return address >= 0xC000; }

// Every model controller's client: 1 s per unsegmented try, 3 s per segmented
// one, 3 re-sends.
inline constexpr ModelTiming kModelControllerTiming{1000, 3000, 3};

// Whether the network model holds an AppKey with this index.
bool modelHasAppKey(const ProjectDatabase& db, uint16_t appKeyIndex);

// Marks which model client a posted task belongs to. A task that was posted
// for a client which has since been reset (or whose controller is gone) finds
// its mark expired and does nothing, so a late answer of an old request can
// never complete a new one that happens to look the same. Renewed and ended on
// the host worker; a mark is taken there too, when a callback is made.
class ClientLifetime {
public:
    using Mark = std::weak_ptr<const char>;

    void renew() { token_ = std::make_shared<const char>(0); }
    void end() { token_.reset(); }
    Mark mark() const { return token_; }

private:
    std::shared_ptr<const char> token_;
};

// Posts `task` to run on the worker only while the client of `mark` lives.
inline void postWhileAlive(const TaskPoster& post, ClientLifetime::Mark mark, std::function<void()> task) {
    runOnWorker(post, [mark = std::move(mark), task = std::move(task)] {
        if (!mark.expired()) task();
    });
}

// The model client a controller owns: made on first use for the local primary
// address, dropped by the controller's reset. Tasks that the client's
// callbacks post are tied to it (see ClientLifetime).
class ModelControllerBase {
public:
    ModelControllerBase(const ModelControllerBase&) = delete;
    ModelControllerBase& operator=(const ModelControllerBase&) = delete;

protected:
    ModelControllerBase(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers);
    // Derived destructors drop the client first, while what its callbacks touch still stands.
    ~ModelControllerBase();

    // Makes the client with these status opcodes registered, in this order,
    // unless it exists; false when the local primary address is 0. `created`
    // runs once on a new client, before anything is sent on it.
    bool ensureModelClient(std::initializer_list<uint32_t> statusOpcodes,
                           const std::function<void(ModelClient&)>& created);
    // Installs on a new client a reliable-event handler that runs `onEvent` on the worker.
    template <typename Self>
    void forwardEvents(ModelClient& client, Self* self, void (Self::*onEvent)(uint32_t, ReliableEventType)) {
        client.setEventHandler([this, self, onEvent, mark = lifetime_.mark()](uint32_t requestType,
                                                                              ReliableEventType type) {
            postWhileAlive(post_, mark, [self, onEvent, requestType, type] { (self->*onEvent)(requestType, type); });
        });
    }
    void dropClient();

    ProjectDatabase& db_;
    TimerManager& timers_;
    TaskPoster post_;
    ClientLifetime lifetime_;
    std::unique_ptr<ModelClient> client_;

private:
    AccessDispatcher& dispatcher_;
};

// A controller that reports each request's progress as `Event` records.
template <typename Event>
class ReportingModelController : public ModelControllerBase {
public:
    using UiCallback = std::function<void(const Event& event)>;

    // Installed by the host, with its poster, before its worker runs. Without
    // a poster, callbacks of the Transport worker and the timer thread run
    // where they arrive; the sink must then not call reset().
    void setUiCallback(UiCallback callback, TaskPoster post) {
        uiCallback_ = std::move(callback);
        post_ = std::move(post);
    }

protected:
    using ModelControllerBase::ModelControllerBase;

    void report(const Event& event) const {
        if (uiCallback_) uiCallback_(event);
    }

private:
    UiCallback uiCallback_;
};

// A controller with one request in flight for all destinations and one FIFO of
// the requests waiting behind it (lighting, sensor). The derived controller
// checks and starts requests; an entry taken from the FIFO goes out again
// through reissue().
template <typename Event, typename Queued>
class SingleFlightModelController : public ReportingModelController<Event> {
public:
    // Clears the request in flight and the FIFO and drops the client; no events.
    void reset() {
        inFlight_ = InFlight{};
        queue_.clear();
        this->dropClient();
    }
    // As reset(), then a Fail (cancelled) for the request in flight and for
    // each one that waited, so that no caller waits for an end that never comes.
    void cancelAll() {
        const InFlight dropped = inFlight_;
        std::deque<Queued> waiting = std::move(queue_);
        reset();
        if (dropped.active) {
            Event event = dropped.event;
            event.phase = Event::Fail;
            event.status = kModelStatusCancelled;
            this->report(event);
        }
        for (const Queued& request : waiting) failDropped(request);
    }
    // A request is in flight, or the client still waits on one (the host's idle test).
    bool isBusy() const { return inFlight_.active || (this->client_ && this->client_->isBusy()); }

protected:
    struct InFlight {
        bool active = false;
        Event event;
    };

    using ReportingModelController<Event>::ReportingModelController;

    // A new request never overtakes the ones already waiting; an entry taken
    // from the FIFO (`fromQueue`) has waited its turn.
    bool mustWait(bool fromQueue) const { return !fromQueue && (isBusy() || !queue_.empty()); }
    void enqueue(Queued request) {
        queue_.push_back(std::move(request));
        serveQueue();
    }
    // Reports the last event of the request in flight, then lets the next one go.
    void finish(const Event& event) {
        this->report(event);
        inFlight_ = InFlight{};
        serveQueue();
    }
    void serveQueue() {
        // One that fails at once has reported its Fail; the next one is tried, so
        // the queue never waits for a completion that will not come.
        while (!queue_.empty() && !isBusy()) {
            Queued next = std::move(queue_.front());
            queue_.pop_front();
            reissue(next);
        }
    }
    // Checks an entry taken from the FIFO again and starts it.
    virtual void reissue(const Queued& request) = 0;
    // Reports the Fail of a waiting entry that cancelAll() dropped.
    virtual void failDropped(const Queued& request) = 0;

    InFlight inFlight_;
    std::deque<Queued> queue_;
};

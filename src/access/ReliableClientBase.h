#pragma once
// The acknowledged-request engine of the configuration and model clients.
//
// One request may be pending per lane, the triple (expected status opcode,
// expected source, expected destination). A request is re-sent when no
// acceptable status arrives in time or when its segmented transmission fails,
// and fails after the retry limit. Each request reports Started, then
// Completed or Failed.
//
// Entered from three threads: the mesh host worker (begin), the Transport
// worker (statuses, failed segmented sends) and the timer thread (retries).
// Sends and events always happen after the client's mutex is released.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "access/AccessDispatcher.h"

class TimerManager;

struct ModelTiming {
    uint32_t unsegmentedTimeoutMs = 1000;  // wait per transmission of an unsegmented request
    uint32_t segmentedTimeoutMs = 3000;    // the same for a request that counts as segmented
    uint8_t retryLimit = 3;                // re-transmissions before the request fails
};

enum class ReliableEventType : uint8_t { Started = 0, Completed = 1, Failed = 2 };

struct ReliableEventContext {
    uint32_t requestType = 0;
    uint32_t expectedOpcode = 0;
    uint16_t expectedSrc = 0;
    uint16_t expectedDst = 0;
    ReliableEventType type = ReliableEventType::Started;
};

struct ReliableLaneKey {
    uint32_t expectedOpcode = 0;
    uint16_t expectedSrc = 0;
    uint16_t expectedDst = 0;
    bool operator==(const ReliableLaneKey&) const = default;
};

struct ReliableLaneKeyHash {
    size_t operator()(const ReliableLaneKey& k) const {
        uint64_t h = ((static_cast<uint64_t>(k.expectedOpcode) << 15) ^ k.expectedSrc) << 1;
        return static_cast<size_t>(h ^ k.expectedDst);
    }
};

class ReliableClientBase {
public:
    // Decides whether a status on the lane is acceptable, and consumes it.
    using Parser = std::function<bool(uint16_t src, uint16_t dst, const uint8_t* params, uint64_t length)>;
    using EventHandler = std::function<void(uint32_t requestType, ReliableEventType type)>;
    using EventContextHandler = std::function<void(const ReliableEventContext& context)>;

    ReliableClientBase(AccessDispatcher& dispatcher, TimerManager& timers, ModelTiming timing);
    // Pending requests end without an event. Not to be called from one of the
    // client's own callbacks (events, parsers, raw listeners).
    virtual ~ReliableClientBase();

    ReliableClientBase(const ReliableClientBase&) = delete;
    ReliableClientBase& operator=(const ReliableClientBase&) = delete;

    // Starts an acknowledged request. For a request to node N from local address
    // L pass expectedSrc = N and expectedDst = L. A request whose lane is busy is
    // dropped without an event; callers check isBusy() first.
    void begin(uint32_t requestType, const AccessTxContext& tx, uint32_t expectedOpcode, uint16_t expectedSrc,
               uint16_t expectedDst, Parser parser, bool treatAsSegmented);

    // Offers one received status to the pending lanes.
    void handleStatus(uint16_t src, uint16_t dst, uint32_t opcode, const uint8_t* params, uint64_t length);

    bool isBusy() const;

    void setEventHandler(EventHandler handler);
    void setEventContextHandler(EventContextHandler handler);

    // Status code of the last configuration status received; 0xFF = none.
    // Reset to 0xFF whenever a request begins.
    uint8_t lastStatus() const;
    void setLastStatus(uint8_t status);

protected:
    AccessDispatcher& dispatcher() const { return dispatcher_; }

    // Wraps a callable that other threads may call for as long as they like
    // (a dispatcher handler, say): once shutdown() has begun it does nothing,
    // and shutdown() waits for a call already under way to return.
    template <typename F>
    auto guarded(F f) const {
        return [weak = std::weak_ptr<Core>(core_), f = std::move(f)](auto&&... args) {
            CallGuard guard(weak);
            if (guard) f(std::forward<decltype(args)>(args)...);
        };
    }

    // Stops the client: no further sends, events or callbacks; pending requests
    // are dropped and their timers cancelled. Derived destructors call it first,
    // before they take apart what their guarded callables use.
    void shutdown();

private:
    struct Core;

    class CallGuard {
    public:
        explicit CallGuard(const std::weak_ptr<Core>& weak);
        ~CallGuard();
        CallGuard(const CallGuard&) = delete;
        CallGuard& operator=(const CallGuard&) = delete;
        explicit operator bool() const { return core_ != nullptr; }
        Core* core() const { return core_.get(); }

    private:
        std::shared_ptr<Core> core_;
    };

    AccessDispatcher& dispatcher_;
    std::shared_ptr<Core> core_;  // shared (weakly) with timer and segmented-send callbacks
};

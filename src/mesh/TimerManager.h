#pragma once
// One-shot callbacks at deadlines, run one at a time on a thread of the service's
// own. There are no periodic timers: a caller that needs one schedules the next
// shot from its callback.
//
// Callbacks run without the service's lock held, so they may schedule and cancel.
// The entry of a shot (its callback object with everything it captured) is
// destroyed without the lock as well, so a captured object may schedule and
// cancel from its destructor.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "mesh/TimerClock.h"

class TimerManager {
public:
    struct TimerHandle {
        std::atomic<bool> cancelled{false};
    };

    // The clock must outlive the service. Tests pass a ManualClock.
    explicit TimerManager(TimerClock& clock = steadyTimerClock());
    ~TimerManager();

    TimerManager(const TimerManager&) = delete;
    TimerManager& operator=(const TimerManager&) = delete;

    // Launches the worker. Shots scheduled while stopped stay and fire after the start.
    void start();

    // Schedules `callback` to run once, `delayMs` milliseconds from now. Never returns
    // null. Callable from any thread, also from a timer callback.
    std::shared_ptr<TimerHandle> schedule(uint64_t delayMs, std::function<void()> callback);

    // A shot whose cancel the worker has seen never runs. A cancel that comes while the
    // callback is being entered does not stop it: users tolerate one late call. A null
    // handle is ignored. Callable from any thread, also from a timer callback.
    void cancel(const std::shared_ptr<TimerHandle>& handle);

    // Ends the worker and drops every pending shot uncalled. A shot that a dropped
    // capture schedules from its destructor waits for the next start, as any shot
    // scheduled while stopped. Not from a timer callback.
    void stop();

    // Returns once no shot is due and no callback is running, or at once when the
    // worker is not running. For tests; not from a timer callback.
    void waitIdle();

    TimerClock& clock() const { return clock_; }

private:
    struct Core;

    TimerClock& clock_;
    std::shared_ptr<Core> core_;  // shared with the clock, which may wake it
    std::thread worker_;
};

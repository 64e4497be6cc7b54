#pragma once
// The time base of the timer service. Production code runs on the steady clock;
// tests hand a ManualClock to the components that wait, so that a time-out of
// a minute passes in one call to advance().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TimerClock {
public:
    // Told about every step of a clock that moves only when it is told to.
    class Listener {
    public:
        virtual ~Listener() = default;
        // The time moved: look again at what is due.
        virtual void clockAdvanced() = 0;
        // Returns once nothing is due any more and no callback is running.
        virtual void waitUntilIdle() = 0;
    };

    virtual ~TimerClock() = default;

    // Nanoseconds on this clock's own time line.
    virtual int64_t nowNs() const = 0;

    // True when a waiter can sleep on std::chrono::steady_clock until a deadline of
    // this clock. False for a clock that moves only by advance(): a waiter then sleeps
    // until it is told that the time moved.
    virtual bool sleepsOnSteadyClock() const = 0;

    // Registers a listener for steps of the clock; the clock holds it weakly.
    virtual void addListener(std::weak_ptr<Listener> listener) = 0;
};

// The process-wide steady (monotonic) clock.
TimerClock& steadyTimerClock();

// A clock for tests: it stands still until advance() moves it. advance() wakes every
// timer service that runs on this clock and returns only after the callbacks that
// became due have run (a callback that schedules a shot which is due at once is
// waited for as well). Do not call advance() or settle() from a timer callback.
class ManualClock : public TimerClock {
public:
    explicit ManualClock(int64_t startNs = 0) : nowNs_(startNs) {}

    int64_t nowNs() const override { return nowNs_.load(); }
    bool sleepsOnSteadyClock() const override { return false; }
    void addListener(std::weak_ptr<Listener> listener) override;

    void advance(std::chrono::nanoseconds step);
    // Waits until the shots that are already due (a 0 ms shot, say) have run.
    void settle();

private:
    std::vector<std::shared_ptr<Listener>> liveListeners();

    std::atomic<int64_t> nowNs_;
    std::mutex advanceMutex_;  // one advance at a time, so steps stay in order
    std::mutex listenersMutex_;
    std::vector<std::weak_ptr<Listener>> listeners_;
};

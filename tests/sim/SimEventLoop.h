#pragma once
// The one thread of a simulated mesh. Every simulated device runs its work here, so the devices
// need no locks of their own. Two modes:
//  - manual: time stands still until a test calls advance(); callbacks run inside advance() on the
//    caller's thread, so a test of a 10 s time-out takes no wall time;
//  - threaded: a worker thread runs callbacks at steady-clock deadlines, for tests that talk to the
//    simulated devices through real interfaces (pseudo-terminals) in real time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace sim {

class SimEventLoop {
public:
    enum class Mode { Manual, Threaded };
    using TimerId = uint64_t;

    explicit SimEventLoop(Mode mode = Mode::Manual);
    ~SimEventLoop();
    SimEventLoop(const SimEventLoop&) = delete;
    SimEventLoop& operator=(const SimEventLoop&) = delete;

    Mode mode() const { return mode_; }
    // Milliseconds since the loop was made (virtual time in manual mode).
    uint64_t nowMs() const;

    // Runs fn after delayMs on the loop's thread. Safe from any thread.
    TimerId schedule(uint64_t delayMs, std::function<void()> fn);
    void post(std::function<void()> fn) { schedule(0, std::move(fn)); }
    // A cancelled callback never runs; cancelling one that ran or is running does nothing.
    void cancel(TimerId id);

    // Manual mode: moves virtual time forward by ms, running every callback that falls due, in
    // deadline order (ties in scheduling order). Callbacks may schedule more work.
    void advance(uint64_t ms);
    // Manual mode: runs what is due now without moving time.
    void runDue() { advance(0); }
    // Manual mode: advances to the next deadline until nothing is left or maxMs have passed.
    void runUntilIdle(uint64_t maxMs = 600000);

    // Runs fn on the loop's thread and waits for it (directly when called on that thread or in
    // manual mode). For tests that read or change a device from outside the loop.
    void invoke(const std::function<void()>& fn);

    bool onLoopThread() const;
    size_t pending() const;

private:
    struct Key {
        uint64_t due;
        TimerId id;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
    };
    void threadMain();

    const Mode mode_;
    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, std::function<void()>> queue_;
    std::map<TimerId, uint64_t> dueOf_;
    TimerId nextId_ = 1;
    uint64_t virtualNow_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace sim

/*
 * Tests the order, cancellation, error handling and shutdown of TimerManager, mostly on a manual
 * clock and twice on its default clock. With the manual clock a test schedules shots, moves time
 * with advance() or lets due work run with settle(), and then reads the recorded names. Callbacks
 * run on the timer thread, so the record is guarded by a mutex. The last part uses captures that
 * call back into the service while they are being destroyed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mesh/TimerManager.h"

using namespace std::chrono_literals;

namespace {

// Timers on a manual clock, started; records the order in which shots ran.
struct ManualTimers : ::testing::Test {
    // Declared before timers, which works on this clock and therefore has to be destroyed first.
    ManualClock clock;
    TimerManager timers{clock};
    std::mutex m;
    std::vector<std::string> ran;

    void SetUp() override { timers.start(); }

    // The returned callable owns its name and takes the lock itself, so it can be scheduled
    // directly or called from inside another callback.
    std::function<void()> record(std::string name) {
        return [this, name] {
            std::lock_guard<std::mutex> lock(m);
            ran.push_back(name);
        };
    }
    std::vector<std::string> ranSoFar() {
        std::lock_guard<std::mutex> lock(m);
        return ran;
    }
};

// Captures std::cerr for the lifetime of the object.
struct CerrCapture {
    std::ostringstream text;
    // The call installs the new buffer and returns the previous one. text must be declared first
    // because this initializer already uses it, and the destructor has to restore the old buffer
    // before text dies.
    std::streambuf* old = std::cerr.rdbuf(text.rdbuf());
    ~CerrCapture() { std::cerr.rdbuf(old); }
};

}  // namespace

TEST_F(ManualTimers, long_timeouts_pass_in_one_advance_and_fire_on_the_timer_thread) {
    // A default-constructed id stands for no thread, so equality with it means the callback has
    // not run yet.
    std::thread::id firedOn;
    timers.schedule(60000, [&] { firedOn = std::this_thread::get_id(); });

    clock.advance(59999ms);
    EXPECT_EQ(firedOn, std::thread::id());
    clock.advance(1ms);  // returns once the callback has run
    EXPECT_NE(firedOn, std::thread::id());
    EXPECT_NE(firedOn, std::this_thread::get_id());
}

TEST_F(ManualTimers, earliest_deadline_first_and_ties_in_scheduling_order) {
    timers.schedule(30, record("30"));
    timers.schedule(10, record("10a"));
    timers.schedule(20, record("20"));
    timers.schedule(10, record("10b"));
    timers.schedule(0, record("0"));
    // Runs what is already due without moving time, which here is the zero-delay shot alone.
    clock.settle();
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"0"}));

    // All overdue at once: one per pass, earliest first.
    clock.advance(1s);
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"0", "10a", "10b", "20", "30"}));
}

TEST_F(ManualTimers, cancelled_shot_never_runs_and_its_captures_are_released) {
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    // The callback holds the last strong reference after the move, so watch expires exactly when
    // the callback is destroyed.
    auto handle = timers.schedule(10, [this, c = std::move(captured)] { record("cancelled")(); });
    timers.schedule(20, record("kept"));
    timers.cancel(handle);
    timers.cancel(nullptr);
    EXPECT_TRUE(handle->cancelled);
    // The handle is still held here, so this shows that cancel() releases the callback itself
    // rather than leaving it until the deadline or the handle's end.
    EXPECT_TRUE(watch.expired());

    clock.advance(50ms);
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"kept"}));
    timers.cancel(handle);  // already dropped: no effect
}

TEST_F(ManualTimers, callbacks_may_schedule_and_cancel_on_the_service) {
    std::shared_ptr<TimerManager::TimerHandle> victim = timers.schedule(100, record("victim"));
    // The clock jumps straight to 200 ms, so the victim is overdue as well when this callback
    // runs. Cancelling must still keep it from running, and the follow-up is due at once within
    // the same advance.
    timers.schedule(10, [&] {
        record("first")();
        timers.cancel(victim);
        timers.schedule(0, record("follow-up"));
    });
    clock.advance(200ms);
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"first", "follow-up"}));
}

TEST_F(ManualTimers, throwing_callback_is_reported_and_the_worker_goes_on) {
    CerrCapture cerr;
    timers.schedule(10, [] { throw std::runtime_error("boom"); });
    // A thrown int does not derive from std::exception, so the worker has to catch more than that.
    // An exception leaving the thread function would terminate the process.
    timers.schedule(10, [] { throw 42; });
    timers.schedule(20, record("next"));
    clock.advance(20ms);
    EXPECT_EQ(cerr.text.str(), "Timer callback exception\nTimer callback exception\n");
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"next"}));
}

TEST_F(ManualTimers, stop_runs_nothing_pending_and_later_shots_wait_for_the_next_start) {
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    timers.schedule(10, [this, c = std::move(captured)] { record("dropped")(); });
    timers.stop();
    EXPECT_TRUE(watch.expired());

    // Its deadline is 10 ms after this call and the clock then moves 20 ms while no worker runs.
    // It is overdue at the next start, so settle() is enough to run it.
    timers.schedule(10, record("while stopped"));
    clock.advance(20ms);
    EXPECT_TRUE(ranSoFar().empty());

    timers.start();
    clock.settle();
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"while stopped"}));
}

TEST_F(ManualTimers, huge_delay_saturates_instead_of_wrapping_into_the_past) {
    // Added to the current time, this value would overflow and give a deadline in the past, which
    // would fire at once.
    timers.schedule(std::numeric_limits<uint64_t>::max(), record("never"));
    // This one fits in 64 bits as milliseconds but overflows when converted to finer ticks: 2^60
    // ms is about 1.15e24 ns, while a signed 64-bit count ends near 9.2e18.
    timers.schedule(uint64_t{1} << 60, record("never either"));
    clock.advance(24h);
    EXPECT_TRUE(ranSoFar().empty());
}

TEST(SteadyTimers, zero_delay_fires_and_an_earlier_shot_wakes_a_waiting_worker) {
    TimerManager timers;
    timers.start();
    std::promise<void> late;
    timers.schedule(3'600'000, [&] { late.set_value(); });
    std::promise<void> zero;
    auto fired = zero.get_future();
    // The worker sleeps toward the one-hour deadline; the new shot must wake it.
    timers.schedule(0, [&] { zero.set_value(); });
    fired.wait();
    timers.waitIdle();
    // late and zero are destroyed before timers, and the one-hour shot still refers to late, so
    // the service is stopped while both exist.
    timers.stop();
}

TEST(SteadyTimers, destroying_a_running_service_stops_it) {
    auto timers = std::make_unique<TimerManager>();
    timers->start();
    bool ran = false;
    timers->schedule(3'600'000, [&] { ran = true; });
    timers.reset();
    EXPECT_FALSE(ran);
}

namespace {

// A capture whose destructor cancels one shot and schedules another on the
// service it belongs to. A service that destroys captures under its own lock
// deadlocks on it; the suite has a short ctest time-out (tests/mesh/short_timeouts.cmake).
struct CallsBackWhenDestroyed {
    // make_shared fills these members in declaration order, so the order must match the arguments
    // in shot().
    TimerManager& timers;
    std::function<void()> scheduled;
    std::atomic<int>& destroyed;
    ~CallsBackWhenDestroyed() {
        // Exercises both calls from the destructor. The first shot is cancelled at once and the
        // second is due immediately; the count rises after both calls have returned, so it also
        // proves that neither blocked.
        timers.cancel(timers.schedule(1000, [] {}));
        timers.schedule(0, scheduled);
        ++destroyed;
    }
};

struct TimerCaptureReentry : ManualTimers {
    std::atomic<int> destroyed{0};
    std::function<void()> shot(TimerManager& on) {
        // std::function needs a copyable callable. Sharing the capture lets the callback be copied
        // while the destructor still runs once, when the last copy goes.
        auto capture = std::make_shared<CallsBackWhenDestroyed>(on, record("from destructor"), destroyed);
        return [this, capture] { record("shot")(); };
    }
};

}  // namespace

TEST_F(TimerCaptureReentry, captures_may_schedule_and_cancel_from_their_destructors) {
    enum class End { fired, cancelled, flaggedThenSchedule, stopped };
    struct Case {
        const char* name;
        End end;
        std::vector<std::string> ran;
    } cases[] = {
        {"fired", End::fired, {"shot", "from destructor"}},
        {"cancelled", End::cancelled, {"from destructor"}},
        // Flagged without cancel(): the next schedule or the worker, whichever
        // looks first, drops it.
        {"flagged, then a schedule", End::flaggedThenSchedule, {"from destructor", "next"}},
        // What the destructor schedules during stop waits for the next start.
        {"stopped", End::stopped, {"from destructor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(m);
            ran.clear();
        }
        destroyed = 0;
        auto handle = timers.schedule(10, shot(timers));
        switch (c.end) {
        case End::fired: clock.advance(10ms); break;
        case End::cancelled: timers.cancel(handle); break;
        case End::flaggedThenSchedule:
            handle->cancelled = true;
            timers.schedule(10, record("next"));
            break;
        case End::stopped:
            timers.stop();
            timers.start();
            break;
        }
        // Gives the shot scheduled by the destructor, and "next" where there is one, the time to
        // run.
        clock.advance(10ms);
        EXPECT_EQ(destroyed.load(), 1);
        // Order is left open because it depends on who drops the flagged shot. Dropped by the
        // schedule call, the destructor's shot is due before "next"; dropped by the worker 10 ms
        // later, both are due together and "next" was scheduled first.
        EXPECT_THAT(ranSoFar(), ::testing::UnorderedElementsAreArray(c.ran));
    }

    // Dropped when the service itself goes.
    destroyed = 0;
    auto other = std::make_unique<TimerManager>(clock);
    other->start();
    other->schedule(10, shot(*other));
    // The destructor schedules on a service that is itself going away. That call has to return,
    // but its shot is not expected to run.
    other.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

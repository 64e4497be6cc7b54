/*
 * Drives a HostWorker through start, stop, posting, frame queueing and freezing, and checks which
 * tasks and frames still reach its thread. Tests synchronise by posting: onWorker returns once its
 * own task has run, and as tasks run in order, whatever was accepted earlier has run too.
 * WorkerGate holds the worker inside a task, so a test can build up a queue or let a freeze time
 * out at a known moment.
 */
#include "host/HostWorker.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 5s;  // only reached when the behaviour is broken

// Runs `fn` on the worker and waits for it.
template <typename F>
void onWorker(HostWorker& worker, F fn) {
    std::promise<void> done;
    worker.post([&] {
        fn();
        done.set_value();
    });
    // A failed ASSERT leaves only this function, so the calling test carries on with its next
    // line.
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
}

// Holds the worker inside a task until released.
struct WorkerGate {
    std::promise<void> entered;
    std::promise<void> release;
    // Initialised from release, so it must stay declared after it. A gate serves once: a promise
    // can be set a single time, and a second open() would throw std::future_error.
    std::shared_future<void> released = release.get_future().share();

    // Returns once the worker is inside the task, so what is posted afterwards stays queued until
    // open().
    void block(HostWorker& worker) {
        worker.post([this] {
            entered.set_value();
            released.wait();
        });
        ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);
    }
    void open() { release.set_value(); }
};

TEST(HostWorker, posts_run_in_order_only_while_accepting) {
    HostWorker worker;
    std::vector<int> ran;  // written on the worker only
    worker.post([&] { ran.push_back(0); });  // before start: dropped

    ASSERT_TRUE(worker.start());
    EXPECT_FALSE(worker.start());  // already running
    for (int i = 1; i <= 3; ++i) worker.post([&ran, i] { ran.push_back(i); });
    // An empty task as a barrier: once it has run, the three pushes have too, and stop() finds
    // none of them to discard.
    onWorker(worker, [] {});
    worker.stop();
    worker.stop();  // harmless
    worker.post([&] { ran.push_back(9); });  // after stop: dropped

    // A second run shows that the dropped posts were not merely kept back: a stored 0 or 9 would
    // turn up in ran.
    ASSERT_TRUE(worker.start());
    onWorker(worker, [] {});
    worker.stop();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(HostWorker, a_posted_task_wakes_the_worker_without_waiting_for_the_poll) {
    HostWorker worker;
    // With a one-hour poll, the five seconds in onWorker would run out unless the post itself woke
    // the worker.
    worker.setPollInterval(std::chrono::hours(1));
    ASSERT_TRUE(worker.start());
    // Let the worker reach its long sleep first; a post must end it.
    for (int i = 0; i < 3; ++i) onWorker(worker, [] {});
    worker.stop();
}

TEST(HostWorker, stop_discards_the_tasks_behind_the_running_one) {
    HostWorker worker;
    ASSERT_TRUE(worker.start());
    WorkerGate first;
    first.block(worker);
    // These two are taken by the worker in one batch once the first gate opens.
    WorkerGate second;
    // Written out instead of calling block(), which would wait for an entry that cannot happen
    // while the first gate is shut.
    worker.post([&] {
        second.entered.set_value();
        second.released.wait();
    });
    std::atomic<int> later{0};
    worker.post([&] { ++later; });
    first.open();
    ASSERT_EQ(second.entered.get_future().wait_for(kWait), std::future_status::ready);
    // On its own thread, because a stop that waits for the running task would never return here:
    // second opens only further down.
    std::thread stopper([&] { worker.stop(); });
    while (worker.isRunning()) std::this_thread::yield();
    // isRunning() has turned false, so the stop is under way before the running task may end and
    // the worker could go on to the next one.
    second.open();
    stopper.join();
    EXPECT_EQ(later.load(), 0);
}

TEST(HostWorker, frames_reach_the_handler_in_order_and_a_discard_drops_the_queued_ones) {
    HostWorker worker;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> seen;
    worker.setFrameHandler([&](std::vector<uint8_t>& frame) {
        // The handler fills seen on the worker while the test thread owns the vector, hence the
        // lock on both sides.
        std::lock_guard lock(mutex);
        seen.push_back(frame);
    });
    const uint8_t a[] = {0x83, 0x03, 0x00};
    const uint8_t b[] = {0x81, 0x02};
    worker.pushRxFrame(a, sizeof a);  // before start: kept for the first run
    ASSERT_TRUE(worker.start());
    worker.pushRxFrame(b, sizeof b);
    // The worker takes one frame per round and then looks at its tasks again.
    for (int i = 0; i < 4; ++i) onWorker(worker, [] {});
    worker.stop();

    const uint64_t epoch = worker.rxEpoch();
    worker.pushRxFrame(a, sizeof a);  // after stop: waits in the queue
    EXPECT_EQ(worker.queuedRxFrames(), 1u);
    worker.discardRxFrames();
    EXPECT_EQ(worker.queuedRxFrames(), 0u);
    EXPECT_EQ(worker.rxEpoch(), epoch + 1);

    std::lock_guard lock(mutex);
    // Two, not three: the frame pushed after the stop was discarded before another run could
    // deliver it.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::vector<uint8_t>(a, a + sizeof a));
    EXPECT_EQ(seen[1], std::vector<uint8_t>(b, b + sizeof b));
}

TEST(HostWorker, freeze_answers) {
    struct Case {
        const char* name;
        bool idle;
        bool frozen;
    };
    for (const Case c : {Case{"idle", true, true}, Case{"busy", false, false}}) {
        SCOPED_TRACE(c.name);
        HostWorker worker;
        ASSERT_TRUE(worker.start());
        bool checkedOnWorker = false;
        EXPECT_EQ(worker.freezeIfIdle([&] {
            checkedOnWorker = worker.isWorkerThread();
            return c.idle;
        }),
                  c.frozen);
        EXPECT_TRUE(checkedOnWorker);
        // Idle gives frozen, so accepting is false and the post below is dropped; busy gives a
        // refusal, so accepting stays true and the post runs.
        EXPECT_EQ(worker.isAcceptingTasks(), !c.frozen);
        std::atomic<bool> ran{false};
        worker.post([&] { ran = true; });
        // A frozen worker would drop the barrier task as well and onWorker would time out, so only
        // the busy case waits.
        if (!c.frozen) onWorker(worker, [] {});
        worker.stop();
        EXPECT_EQ(ran.load(), !c.frozen);
    }
}

TEST(HostWorker, freeze_when_not_running_is_true_and_with_a_queued_task_is_false) {
    HostWorker worker;
    // The check would answer false, so the true result shows that it has no say when no worker
    // runs.
    EXPECT_TRUE(worker.freezeIfIdle([] { return false; }));

    ASSERT_TRUE(worker.start());
    WorkerGate gate;
    gate.block(worker);
    std::atomic<bool> ran{false};
    worker.post([&] { ran = true; });
    bool asked = false;
    // The lambda assigns on purpose: if it were called, it would both leave a trace in asked and
    // allow the freeze.
    EXPECT_FALSE(worker.freezeIfIdle([&] { return asked = true; }));
    EXPECT_TRUE(worker.isAcceptingTasks());
    gate.open();
    onWorker(worker, [] {});
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(asked);  // nothing was queued for the refused freeze
    worker.stop();
}

TEST(HostWorker, freeze_time_out_keeps_accepting_and_the_late_check_cannot_freeze) {
    HostWorker worker;
    // The gate holds the worker until the test opens it, so the check cannot answer within 1 ms
    // and the freeze is refused.
    worker.setFreezeTimeout(1ms);
    ASSERT_TRUE(worker.start());
    WorkerGate gate;
    gate.block(worker);
    std::promise<void> checked;
    EXPECT_FALSE(worker.freezeIfIdle([&] {
        checked.set_value();
        return true;
    }));
    EXPECT_TRUE(worker.isAcceptingTasks());
    gate.open();
    ASSERT_EQ(checked.get_future().wait_for(kWait), std::future_status::ready);
    // checked is set inside the check, before its true is returned. One more task makes sure that
    // the late answer has been dealt with before the state is read.
    onWorker(worker, [] {});
    EXPECT_TRUE(worker.isAcceptingTasks());
    worker.stop();
}

TEST(HostWorker, a_task_posted_after_a_freeze_is_dropped_and_start_accepts_again) {
    HostWorker worker;
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.freezeIfIdle([] { return true; }));
    std::atomic<int> ran{0};
    worker.post([&] { ++ran; });
    EXPECT_FALSE(worker.freezeIfIdle([] { return true; }));  // frozen hosts accept nothing
    worker.stop();
    ASSERT_TRUE(worker.start());
    onWorker(worker, [&] { ++ran; });
    worker.stop();
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace

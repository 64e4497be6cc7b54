#pragma once
// The worker thread of a Bluetooth LE component: a first-in, first-out queue of
// tasks run one at a time. Tasks queued before the stop still run; a task queued
// after it is dropped unrun (and whatever callback it holds is never called).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class BleWorker {
public:
    BleWorker();
    // Stops and joins, when stopWith was not called.
    ~BleWorker();
    BleWorker(const BleWorker&) = delete;
    BleWorker& operator=(const BleWorker&) = delete;

    // False, and the task dropped, once the worker is stopping.
    bool post(std::function<void()> task);
    // Queues `last` behind everything queued, stops taking tasks and joins the
    // thread. Not from the worker itself.
    void stopWith(std::function<void()> last);
    // On the worker: runs `task` at once. Elsewhere: queues it and returns once it
    // has run, or at once (without running it) when the worker is stopping.
    void runAndWait(std::function<void()> task);
    bool onWorker() const { return std::this_thread::get_id() == thread_.get_id(); }

    // On the worker: waits until `done()` holds, the worker is told to stop, or the
    // deadline passes. `done` is checked under the queue mutex at every wake-up.
    template <class Done>
    void waitUntil(std::chrono::steady_clock::time_point deadline, Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_until(lock, deadline, [&] { return stopping_ || done(); });
    }
    // Wakes every waiter, so that waitUntil looks at its condition again.
    void wakeAll();

private:
    void run();

    std::mutex mutex_;  // guards the queue and stopping_
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

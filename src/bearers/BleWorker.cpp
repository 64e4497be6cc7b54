/*
 * Runs queued tasks in order on one thread. post, runAndWait and stopWith add to queue_ under
 * mutex_ and wake run, which takes out one task at a time. Once stopping_ is set nothing more is
 * accepted, but run empties the queue before it ends.
 */
#include "bearers/BleWorker.h"

#include <future>

// thread_ is declared last, so the mutex, queue and flag exist before run uses them.
BleWorker::BleWorker() : thread_([this] { run(); }) {}

BleWorker::~BleWorker() {
    if (thread_.joinable()) stopWith({});
}

void BleWorker::run() {
    // The radio layer needs no per-thread set-up here.
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything queued before has run
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        // Released so that a task can call post itself; the mutex is not recursive.
        lock.unlock();
        task();
        task = nullptr;  // what it captured goes without the lock
        lock.lock();
    }
}

bool BleWorker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
}

void BleWorker::stopWith(std::function<void()> last) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_ && last) queue_.push_back(std::move(last));
        stopping_ = true;
    }
    cv_.notify_all();
    if (!thread_.joinable()) return;
    if (onWorker()) {
        thread_.detach();  // a misuse; better than joining ourselves
        return;
    }
    thread_.join();
}

void BleWorker::runAndWait(std::function<void()> task) {
    if (onWorker()) {
        task();
        return;
    }
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        queue_.push_back([task = std::move(task), done] {
            task();
            done->set_value();
        });
    }
    cv_.notify_one();
    finished.wait();
}

void BleWorker::wakeAll() {
    {
        // Taking the mutex, even briefly, keeps the wake-up from falling between a waiter's check
        // of its condition and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    cv_.notify_all();
}

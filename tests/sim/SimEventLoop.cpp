/*
 * Runs callbacks in deadline order from one mutex-guarded queue, on the caller's thread under a
 * virtual clock or on a worker thread under the steady clock. The queue is sorted by deadline and
 * then id, and dueOf_ maps an id back to its deadline so that cancel() can rebuild the queue's
 * key; both change together under the lock. A callback is taken out of both before it runs with
 * the lock released, so it may itself schedule or cancel work.
 */
#include "sim/SimEventLoop.h"

#include <future>

namespace sim {

SimEventLoop::SimEventLoop(Mode mode) : mode_(mode), start_(std::chrono::steady_clock::now())
{
    if (mode_ == Mode::Threaded)
        thread_ = std::thread([this] { threadMain(); });
}

SimEventLoop::~SimEventLoop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
}

uint64_t SimEventLoop::nowMs() const
{
    if (mode_ == Mode::Manual) {
        std::lock_guard<std::mutex> lock(mutex_);
        return virtualNow_;
    }
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

SimEventLoop::TimerId SimEventLoop::schedule(uint64_t delayMs, std::function<void()> fn)
{
    // The due time is worked out before the lock is taken, because nowMs() locks the same
    // non-recursive mutex in manual mode.
    uint64_t due = nowMs() + delayMs;
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = nextId_++;
        queue_.emplace(Key{due, id}, std::move(fn));
        dueOf_[id] = due;
    }
    wake_.notify_all();
    return id;
}

void SimEventLoop::cancel(TimerId id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = dueOf_.find(id);
    if (it == dueOf_.end())
        return;
    queue_.erase(Key{it->second, id});
    dueOf_.erase(it);
}

void SimEventLoop::advance(uint64_t ms)
{
    uint64_t target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target = virtualNow_ + ms;
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty() || queue_.begin()->first.due > target) {
                virtualNow_ = target;
                return;
            }
            auto it = queue_.begin();
            // Time steps to each deadline in turn: in advance(100), a callback due at 30 sees
            // nowMs() 30 and can still schedule one for 80 within the same call.
            if (it->first.due > virtualNow_)
                virtualNow_ = it->first.due;
            fn = std::move(it->second);
            dueOf_.erase(it->first.id);
            queue_.erase(it);
        }
        fn();
    }
}

void SimEventLoop::runUntilIdle(uint64_t maxMs)
{
    uint64_t limit = nowMs() + maxMs;
    for (;;) {
        uint64_t next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                return;
            next = queue_.begin()->first.due;
        }
        if (next > limit) {
            advance(limit - nowMs());
            return;
        }
        advance(next > nowMs() ? next - nowMs() : 0);
    }
}

bool SimEventLoop::onLoopThread() const
{
    return mode_ == Mode::Manual || std::this_thread::get_id() == thread_.get_id();
}

size_t SimEventLoop::pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void SimEventLoop::invoke(const std::function<void()>& fn)
{
    if (onLoopThread()) {
        fn();
        return;
    }
    std::promise<void> done;
    // Capturing locals by reference works because this call blocks until the callback has run.
    post([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

void SimEventLoop::threadMain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto due = start_ + std::chrono::milliseconds(queue_.begin()->first.due);
        // The front entry is looked up again after each wake-up, since an earlier one may have
        // arrived or this one been cancelled.
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        auto it = queue_.begin();
        std::function<void()> fn = std::move(it->second);
        dueOf_.erase(it->first.id);
        queue_.erase(it);
        lock.unlock();
        fn();
        lock.lock();
    }
}

} // namespace sim

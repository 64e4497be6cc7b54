/*
 * Runs posted tasks and received frames on one thread. Each pass of the loop takes the whole task
 * queue, runs it, then sleeps until a frame, a new task, a stop or the poll deadline, and handles
 * at most one frame. Producers fill a queue under its lock and signal the shared condition
 * variable. Freezing works through the same task queue, so its idle check runs on the worker and
 * is ordered against other posts by the task lock.
 */
#include "host/HostWorker.h"

#include <future>
#include <memory>

namespace {

// now + step, or the clock's last point when the sum would not fit.
std::chrono::steady_clock::time_point saturatingDeadline(std::chrono::nanoseconds step) {
    const auto now = std::chrono::steady_clock::now();
    // Compares by subtraction because now + step could itself overflow the clock's range.
    if (now.time_since_epoch() > std::chrono::steady_clock::duration::max() - step) {
        return std::chrono::steady_clock::time_point::max();
    }
    return now + step;
}

}  // namespace

HostWorker::~HostWorker() { stop(); }

bool HostWorker::start() {
    if (running_.load()) return false;
    {
        std::lock_guard lock(rxMutex_);
        rxOpen_ = true;
    }
    // Set before the thread exists: the loop ends as soon as it reads false here, so a later store
    // could let the new worker exit at once.
    running_.exchange(true);
    acceptingTasks_.exchange(true);
    worker_ = std::thread([this] { workerLoop(); });
    return true;
}

void HostWorker::stop() {
    // Cleared before the queue is emptied. A post that already passed its check has its task
    // dropped by the clearing, and one that takes the lock later sees the flag and is refused.
    acceptingTasks_.exchange(false);
    running_.exchange(false);
    clearPendingTasks();
    {
        std::lock_guard lock(rxMutex_);
        // Changed under the receive lock, so the worker cannot test it and then fall asleep past
        // the notification. Frames still queued are not removed by a stop.
        rxOpen_ = false;
        rxCondition_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
}

void HostWorker::post(Task task) {
    {
        std::lock_guard lock(taskMutex_);
        if (!acceptingTasks_.load()) return;  // `task` goes away after the unlock
        tasks_.push_back(std::move(task));
    }
    wakeForTask();
}

void HostWorker::wakeForTask() {
    // Without this a task would wait for the next poll when no frame comes.
    std::lock_guard lock(rxMutex_);
    // Setting the mark under the lock closes the gap between the worker's test and its wait; a
    // bare notification in that gap would be lost.
    taskSignal_ = true;
    rxCondition_.notify_one();
}

void HostWorker::clearPendingTasks() {
    // Declared outside the locked scope so that the tasks, and whatever they captured, are
    // destroyed after the unlock. A destructor that posts would otherwise deadlock.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(taskMutex_);
        dropped.swap(tasks_);
    }
}

void HostWorker::runPendingTasks() {
    {
        // Cleared before the queue is taken: a task queued after the swap
        // sets it again and the worker does not sleep on it.
        std::lock_guard lock(rxMutex_);
        taskSignal_ = false;
    }
    std::deque<Task> batch;
    {
        std::lock_guard lock(taskMutex_);
        // Tasks posted while this batch runs wait for the next pass, so a batch that keeps posting
        // cannot hold back frames for ever.
        batch.swap(tasks_);
    }
    for (auto& task : batch) {
        // Checked before each task, so a stop lets the current task finish and the rest of the
        // batch is destroyed unrun.
        if (!running_.load()) break;
        if (task) task();
    }
}

void HostWorker::workerLoop() {
    workerId_.store(std::this_thread::get_id());
    while (running_.load()) {
        runPendingTasks();
        std::vector<uint8_t> frame;
        {
            std::unique_lock lock(rxMutex_);
            // Fixed once before the loop, so spurious wake-ups do not lengthen the sleep.
            const auto deadline = saturatingDeadline(pollInterval_);
            while (rxFrames_.empty() && !taskSignal_ && rxOpen_) {
                if (rxCondition_.wait_until(lock, deadline) == std::cv_status::timeout) break;
            }
            // Reached after a task signal, a time-out or a stop; going round again looks at the
            // running flag and the task queue.
            if (rxFrames_.empty()) continue;
            frame = std::move(rxFrames_.front());
            rxFrames_.pop_front();
        }
        if (frameHandler_) frameHandler_(frame);
    }
    workerId_.store(std::thread::id());
}

void HostWorker::pushRxFrame(const uint8_t* data, std::size_t length) {
    std::vector<uint8_t> frame(data, data + length);
    std::lock_guard lock(rxMutex_);
    rxFrames_.push_back(std::move(frame));
    rxCondition_.notify_one();
}

void HostWorker::discardRxFrames() {
    rxEpoch_.fetch_add(1);
    // Declared before the lock, so it is destroyed after the unlock and the frames are freed
    // without holding up producers.
    std::deque<std::vector<uint8_t>> dropped;
    std::lock_guard lock(rxMutex_);
    dropped.swap(rxFrames_);
}

std::size_t HostWorker::queuedRxFrames() const {
    std::lock_guard lock(rxMutex_);
    return rxFrames_.size();
}

std::size_t HostWorker::queuedTasks() const {
    std::lock_guard lock(taskMutex_);
    return tasks_.size();
}

bool HostWorker::freezeIfIdle(std::function<bool()> isIdle) {
    if (!running_.load()) return true;
    auto answer = std::make_shared<std::promise<bool>>();
    // Shared with the queued check, which may still run after this call has timed out and
    // returned.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto result = answer->get_future();
    {
        std::lock_guard lock(taskMutex_);
        if (!tasks_.empty() || !acceptingTasks_.load()) return false;
        // Straight into the queue: the check must come behind nothing else.
        tasks_.push_back([this, answer, cancelled, isIdle = std::move(isIdle)] {
            const bool idle = !isIdle || isIdle();
            bool frozen = false;
            {
                std::lock_guard lock(taskMutex_);
                // The worker has already taken its batch, so anything in the queue was posted
                // after the check. Testing and closing under one lock means a post either prevents
                // the freeze or is refused by it.
                if (idle && tasks_.empty() && !cancelled->load()) {
                    acceptingTasks_.exchange(false);
                    frozen = true;
                }
            }
            answer->set_value(frozen);
        });
    }
    wakeForTask();
    if (result.wait_until(saturatingDeadline(freezeTimeout_)) != std::future_status::ready) {
        // A late check can no longer freeze the host.
        cancelled->store(true);
        std::lock_guard lock(taskMutex_);
        acceptingTasks_.exchange(true);
        return false;
    }
    try {
        return result.get();
    } catch (const std::future_error&) {
        return false;  // the check was dropped unrun
    }
}

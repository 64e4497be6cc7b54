#pragma once
// The mesh host's worker thread with its two queues: posted tasks, run in
// order, and whole dongle frames received from the serial line. Every stack
// operation of the host runs here, so the controllers, the provisioning state
// and the proxy filter are only ever touched by this one thread.
//
// Two locks, never held together: the task lock guards the task queue and the
// accept flag (and with it the freeze decision), the receive lock guards the
// frame queue, the receive-open flag and the wake-up mark of a new task.
// Tasks and the frame handler run with neither lock held.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class HostWorker {
public:
    using Task = std::function<void()>;
    // Validates and dispatches one frame taken from the receive queue.
    using FrameHandler = std::function<void(std::vector<uint8_t>& frame)>;

    // How long the worker sleeps at most between two looks at its queues.
    static constexpr std::chrono::milliseconds kPollInterval{50};
    // How long freezeIfIdle waits for the worker's answer.
    static constexpr std::chrono::milliseconds kFreezeTimeout{5000};

    HostWorker() = default;
    ~HostWorker();
    HostWorker(const HostWorker&) = delete;
    HostWorker& operator=(const HostWorker&) = delete;

    // Set before the first start; called on the worker.
    void setFrameHandler(FrameHandler handler) { frameHandler_ = std::move(handler); }
    // For tests, before start: the time freezeIfIdle waits for the worker's
    // answer, and the longest sleep of the worker (nothing may rely on it).
    void setFreezeTimeout(std::chrono::milliseconds timeout) { freezeTimeout_ = timeout; }
    void setPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval; }

    // Opens the receive queue, then starts the worker and accepts tasks. False,
    // changing nothing, when it is already running.
    bool start();
    // Stops accepting and running tasks, drops the queued ones, wakes the
    // worker and joins it. Harmless when not running. Not from the worker.
    void stop();

    // Queues the task when tasks are accepted (running and not frozen), else
    // drops it without notice. Any thread; wakes the worker at once.
    void post(Task task);
    void clearPendingTasks();

    // Queues a copy of one frame for the worker. Any thread; does not look at
    // whether the queue is open.
    void pushRxFrame(const uint8_t* data, std::size_t length);
    // Forgets every queued frame and moves the receive epoch on, so a frame
    // that was read before the call and is still on its way is dropped too.
    void discardRxFrames();
    uint64_t rxEpoch() const { return rxEpoch_.load(); }
    std::size_t queuedRxFrames() const;
    std::size_t queuedTasks() const;

    // Asks the worker, behind no other task, whether the stack is idle
    // (`isIdle` runs on the worker) and, when it is and nothing was posted in
    // the meantime, stops accepting tasks until the next start. True when the
    // host is frozen now or is not running at all; false when a task is
    // queued, the host does not accept tasks, the stack is busy or the worker
    // did not answer within the freeze time-out (the host then accepts tasks
    // again). The GUI thread only, never together with start or stop.
    bool freezeIfIdle(std::function<bool()> isIdle);

    bool isRunning() const { return running_.load(); }
    bool isAcceptingTasks() const { return acceptingTasks_.load(); }
    bool isWorkerThread() const { return std::this_thread::get_id() == workerId_.load(); }

private:
    void workerLoop();
    void runPendingTasks();
    void wakeForTask();

    mutable std::mutex taskMutex_;
    std::deque<Task> tasks_;

    mutable std::mutex rxMutex_;
    std::condition_variable rxCondition_;
    std::deque<std::vector<uint8_t>> rxFrames_;
    bool rxOpen_ = true;
    // A task was queued since the worker last took the task queue.
    bool taskSignal_ = false;

    FrameHandler frameHandler_;
    std::chrono::milliseconds freezeTimeout_{kFreezeTimeout};
    std::chrono::milliseconds pollInterval_{kPollInterval};
    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> acceptingTasks_{false};
    std::atomic<uint64_t> rxEpoch_{0};
};

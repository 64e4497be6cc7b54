#include "mesh/TimerManager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <mutex>
#include <vector>

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
// Longest single sleep on the steady clock; a later deadline is looked at again after it.
constexpr int64_t kMaxSleepNs = int64_t{3600} * 1'000'000'000;

// now + delay, saturated: a huge delay means "practically never", not a wrap into the past.
int64_t deadlineAfter(int64_t nowNs, uint64_t delayMs) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    if (delayMs > static_cast<uint64_t>(max / kNsPerMs)) return max;
    const int64_t delayNs = static_cast<int64_t>(delayMs) * kNsPerMs;
    return nowNs > max - delayNs ? max : nowNs + delayNs;
}

}  // namespace

struct TimerManager::Core final : TimerClock::Listener {
    struct Entry {
        int64_t deadline = 0;
        std::function<void()> callback;
        std::shared_ptr<TimerHandle> handle;
    };

    explicit Core(TimerClock& c) : clock(c) {}

    TimerClock& clock;
    std::vector<Entry> entries;  // unsorted, in scheduling order
    std::mutex mutex;
    std::condition_variable cv;
    bool stopFlag = false;
    bool wakeFlag = false;
    // For waitIdle: whether a worker runs and whether it is inside a callback or
    // destroying entries.
    bool running = false;
    bool busy = false;
    std::condition_variable idleCv;

    // Moves the cancelled entries out; the caller destroys them once the lock is
    // released, since their captures may call back into the service.
    std::vector<Entry> takeCancelled() {
        std::vector<Entry> cancelled;
        const auto dead = [](const Entry& e) { return !e.handle || e.handle->cancelled.load(); };
        for (Entry& e : entries) {
            if (dead(e)) cancelled.push_back(std::move(e));
        }
        if (!cancelled.empty()) std::erase_if(entries, dead);
        return cancelled;
    }

    // Index of the earliest deadline; among equal deadlines the one scheduled first.
    std::size_t earliest() const {
        std::size_t best = 0;
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if (entries[i].deadline < entries[best].deadline) best = i;
        }
        return best;
    }

    bool idleLocked() const {
        if (!running || stopFlag) return true;
        if (busy) return false;
        const int64_t now = clock.nowNs();
        return std::none_of(entries.begin(), entries.end(), [now](const Entry& e) {
            return e.deadline <= now && e.handle && !e.handle->cancelled.load();
        });
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopFlag) {
            cv.wait(lock, [&] { return stopFlag || !entries.empty(); });
            if (stopFlag) break;
            if (std::vector<Entry> cancelled = takeCancelled(); !cancelled.empty()) {
                busy = true;
                lock.unlock();
                cancelled.clear();
                lock.lock();
                busy = false;
                idleCv.notify_all();
                continue;  // the destructors may have changed the entries
            }
            if (entries.empty()) {
                idleCv.notify_all();
                continue;
            }
            wakeFlag = false;
            const std::size_t next = earliest();
            const int64_t deadline = entries[next].deadline;
            const int64_t now = clock.nowNs();
            if (deadline > now) {
                idleCv.notify_all();
                const auto woken = [&] { return stopFlag || wakeFlag; };
                if (clock.sleepsOnSteadyClock()) {
                    const int64_t sleepNs = std::min(deadline - now, kMaxSleepNs);
                    cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::nanoseconds(sleepNs),
                                  woken);
                } else {
                    cv.wait(lock, woken);
                }
                continue;
            }
            Entry fired = std::move(entries[next]);
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(next));
            busy = true;
            lock.unlock();
            if (!fired.handle->cancelled.load()) {
                try {
                    fired.callback();
                } catch (...) {
                    std::cerr << "Timer callback exception\n";
                }
            }
            fired = Entry{};
            lock.lock();
            busy = false;
            idleCv.notify_all();
        }
        running = false;
        idleCv.notify_all();
    }

    void clockAdvanced() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            wakeFlag = true;
        }
        cv.notify_one();
    }

    void waitUntilIdle() override {
        // Not idle means a shot is due or running; the worker signals when it is done.
        std::unique_lock<std::mutex> lock(mutex);
        idleCv.wait(lock, [&] { return idleLocked(); });
    }
};

TimerManager::TimerManager(TimerClock& clock) : clock_(clock), core_(std::make_shared<Core>(clock)) {
    clock_.addListener(core_);
}

TimerManager::~TimerManager() {
    stop();
    // Destructors of dropped captures may schedule again; those shots go too.
    for (;;) {
        std::vector<Core::Entry> dropped;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            dropped.swap(core_->entries);
        }
        if (dropped.empty()) break;
    }
}

void TimerManager::start() {
    if (worker_.joinable()) return;  // already running: a second worker would break the order
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->stopFlag = false;
        core_->wakeFlag = false;
        core_->running = true;
    }
    worker_ = std::thread([core = core_] { core->run(); });
}

std::shared_ptr<TimerManager::TimerHandle> TimerManager::schedule(uint64_t delayMs, std::function<void()> callback) {
    auto handle = std::make_shared<TimerHandle>();
    std::vector<Core::Entry> cancelled;  // destroyed after the lock is released
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        cancelled = core_->takeCancelled();
        const int64_t deadline = deadlineAfter(clock_.nowNs(), delayMs);
        core_->entries.push_back({deadline, std::move(callback), handle});
        core_->wakeFlag = true;
    }
    core_->cv.notify_one();
    return handle;
}

void TimerManager::cancel(const std::shared_ptr<TimerHandle>& handle) {
    if (!handle) return;
    handle->cancelled.exchange(true);
    std::vector<Core::Entry> cancelled;  // destroyed after the lock is released
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        cancelled = core_->takeCancelled();
        core_->wakeFlag = true;
    }
    core_->cv.notify_one();
    core_->idleCv.notify_all();
}

void TimerManager::stop() {
    std::vector<Core::Entry> dropped;  // destroyed after the lock is released
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->stopFlag = true;
        dropped.swap(core_->entries);
    }
    core_->cv.notify_all();
    core_->idleCv.notify_all();
    if (worker_.joinable()) worker_.join();
}

void TimerManager::waitIdle() {
    core_->waitUntilIdle();
}

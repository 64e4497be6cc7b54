#include "mesh/TimerClock.h"

#include <algorithm>

namespace {

class SteadyTimerClock final : public TimerClock {
public:
    int64_t nowNs() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool sleepsOnSteadyClock() const override { return true; }
    // The steady clock moves on its own; nobody needs to be told.
    void addListener(std::weak_ptr<Listener>) override {}
};

}  // namespace

TimerClock& steadyTimerClock() {
    static SteadyTimerClock clock;
    return clock;
}

void ManualClock::addListener(std::weak_ptr<Listener> listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    std::erase_if(listeners_, [](const std::weak_ptr<Listener>& l) { return l.expired(); });
    listeners_.push_back(std::move(listener));
}

std::vector<std::shared_ptr<TimerClock::Listener>> ManualClock::liveListeners() {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    std::vector<std::shared_ptr<Listener>> live;
    for (const auto& weak : listeners_) {
        if (auto l = weak.lock()) live.push_back(std::move(l));
    }
    return live;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
    std::lock_guard<std::mutex> lock(advanceMutex_);
    // The clock never runs backwards.
    nowNs_.fetch_add(std::max<int64_t>(step.count(), 0));
    // Called without the listener lock: a callback may create or destroy a timer
    // service on this clock while we wait for it.
    const auto live = liveListeners();
    for (const auto& l : live) l->clockAdvanced();
    for (const auto& l : live) l->waitUntilIdle();
}

void ManualClock::settle() {
    advance(std::chrono::nanoseconds(0));
}

#pragma once
// What the model controller tests share: a network model with a local node and
// AppKeys, the dispatcher over a FakeAccessSender, a timer service on a manual
// clock, and a task queue standing in for the host worker. Tasks that the
// controllers post from the timer thread or from a delivered status wait in
// the queue until the test runs them, as they would on the worker.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "access/AccessDispatcher.h"
#include "access/ModelControllerSupport.h"
#include "mesh/TimerManager.h"
#include "storage/ProjectDatabase.h"
#include "support/FakeAccessSender.h"

namespace testsupport {

class TaskQueue {
public:
    TaskPoster poster() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        };
    }

    // Runs queued tasks, and those they queue, until none is left.
    void runAll() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    size_t size() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

struct ControllerHarness {
    static constexpr uint16_t kLocal = 0x0001;

    ManualClock clock;
    TimerManager timers{clock};
    FakeAccessSender sender;
    AccessDispatcher dispatcher{sender};
    ProjectDatabase db{ProjectStoreDescriptor{}, "/nonexistent/controller-test.json"};
    TaskQueue worker;

    // A local node with primary address 1 and AppKeys 0 (NetKey 0) and 1 (NetKey 0).
    ControllerHarness();
    ~ControllerHarness();

    void addAppKey(uint16_t appKeyIndex, uint16_t netKeyIndex);

    // A status from `src` to the local node under AppKey `appKeyIndex`, then the worker runs.
    bool deliver(uint16_t src, uint32_t opcode, const std::vector<uint8_t>& params, uint16_t appKeyIndex = 0,
                 uint16_t companyId = 0);
    // Moves the clock and lets the worker run what the timers posted.
    void advance(std::chrono::milliseconds step);

    // Opcode octets followed by parameter octets of send number `i`.
    std::vector<uint8_t> wire(size_t i) const;
};

}  // namespace testsupport

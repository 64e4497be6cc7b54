#pragma once
// An IAccessSender that keeps what it was asked to send. Sends arrive from the
// test thread, the timer thread and whichever thread reports a failed
// segmented transmission, so everything is under a lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "access/AccessDispatcher.h"

class FakeAccessSender : public IAccessSender {
public:
    void send(const AccessTxContext& ctx) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(ctx);
    }
    void completeSegmentedAccessTx(uint64_t token) override {
        std::lock_guard lock(mutex_);
        completed_.push_back(token);
    }

    std::vector<AccessTxContext> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    size_t sentCount() const {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }
    AccessTxContext sentAt(size_t i) const {
        std::lock_guard lock(mutex_);
        return sent_.at(i);
    }
    std::vector<uint64_t> completedTokens() const {
        std::lock_guard lock(mutex_);
        return completed_;
    }
    // What the Transport does when the segmented transmission of send number
    // `i` fails after its retransmissions.
    void failSegmented(size_t i) const {
        std::function<void()> onFailure = sentAt(i).onSarFailure;
        if (onFailure) onFailure();
    }

private:
    mutable std::mutex mutex_;
    std::vector<AccessTxContext> sent_;
    std::vector<uint64_t> completed_;
};

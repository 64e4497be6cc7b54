#pragma once
// Collects the decoded dongle frames a consumer receives on the serial reader
// thread, and lets a test wait for them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class FrameCollector {
public:
    using Frame = std::vector<uint8_t>;

    std::function<void(const uint8_t*, std::size_t)> consumer() {
        return [this](const uint8_t* data, std::size_t length) {
            std::lock_guard lock(m_);
            frames_.emplace_back(data, data + length);
            cv_.notify_all();
        };
    }

    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }

    // The next frame not yet taken, waiting for it when needed.
    std::optional<Frame> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, timeout, [&] { return frames_.size() > taken_; })) return std::nullopt;
        return frames_[taken_++];
    }

    std::vector<Frame> frames() {
        std::lock_guard lock(m_);
        return frames_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Frame> frames_;
    std::size_t taken_ = 0;
};

#pragma once
// Values handed over by other threads (callbacks of a worker or an event thread),
// with a wait for them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

template <class T>
class Inbox {
public:
    void push(T value) {
        std::lock_guard<std::mutex> lock(m_);
        items_.push_back(std::move(value));
        cv_.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
    }
    std::vector<T> items() const {
        std::lock_guard<std::mutex> lock(m_);
        return items_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_);
        return items_.size();
    }

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<T> items_;
};

#pragma once
// Pieces for driving the provisioning controller in tests: a host worker queue
// that the test thread drains, fakes of the Bluetooth LE scanner and PB-GATT
// bearer.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bearers/IProvisioningBearer.h"
#include "bearers/IUnprovScanner.h"

namespace provtest {

// Tasks posted to the host worker. drain() runs them on the calling thread;
// start() runs them on a thread of their own instead.
class HostQueue {
public:
    ~HostQueue() { stopThread(); }

    void post(std::function<void()> task) {
        std::lock_guard lock(m_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    // Runs tasks until none is left (also those the tasks post).
    void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    void startThread() {
        thread_ = std::thread([this] {
            std::unique_lock lock(m_);
            while (!stop_) {
                cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
                while (!tasks_.empty()) {
                    auto task = std::move(tasks_.front());
                    tasks_.pop_front();
                    lock.unlock();
                    task();
                    lock.lock();
                }
            }
        });
    }
    // Runs `fn` on the worker thread and waits for it.
    void runAndWait(std::function<void()> fn) {
        std::mutex doneMutex;
        std::condition_variable doneCv;
        bool done = false;
        post([&] {
            fn();
            std::lock_guard lock(doneMutex);
            done = true;
            doneCv.notify_all();
        });
        std::unique_lock lock(doneMutex);
        doneCv.wait(lock, [&] { return done; });
    }
    void stopThread() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

class FakeScanner : public IUnprovScanner {
public:
    void setResultCallback(std::function<void(const UiEvent&)> callback) override { callback_ = std::move(callback); }
    void startScan() override { ++starts; }
    void stopScan() override { ++stops; }
    void stopScanAndWait() override { ++stopAndWaits; }
    bool isScanning() const override { return false; }
    void clearResults() override {}
    std::vector<FoundDevice> results() const override { return {}; }
    void onDongleFrame(const std::vector<uint8_t>&) override {}

    void raise(const UiEvent& e) {
        if (callback_) callback_(e);
    }
    std::function<void(const UiEvent&)> resultCallback() const { return callback_; }

    int starts = 0, stops = 0, stopAndWaits = 0;

private:
    std::function<void(const UiEvent&)> callback_;
};

// A PB-GATT bearer whose opens the test completes by hand and whose PDUs it
// reads and answers.
class FakePbBearer : public IProvisioningBearer {
public:
    using Pdu = std::vector<uint8_t>;

    void setPduCallback(std::function<void(const Pdu&)> callback) override { pduCallback_ = std::move(callback); }
    void open(const FoundDevice& device, std::function<void(bool, const std::string&)> done) override {
        opened.push_back(device);
        openDone_ = std::move(done);
    }
    // A closed link carries nothing more either way.
    void close() override {
        ++closes;
        open_ = false;
        pending.clear();
    }
    void closeAndWait() override {
        ++closeAndWaits;
        open_ = false;
        pending.clear();
    }
    bool isOpen() const override { return open_; }
    void sendPdu(const uint8_t* data, std::size_t length) override {
        sent.emplace_back(data, data + length);
        pending.emplace_back(data, data + length);
    }
    std::string lastError() const override { return {}; }
    void setWriteFailedCallback(std::function<void(const std::string&)> callback) override {
        writeFailed_ = std::move(callback);
    }

    // Completes the last open.
    bool completeOpen(bool ok, const std::string& error = {}) {
        if (!openDone_) return false;
        auto done = std::move(openDone_);
        openDone_ = nullptr;
        open_ = ok;
        done(ok, error);
        return true;
    }
    bool openPending() const { return static_cast<bool>(openDone_); }
    // Copies of what the controller installed, as a radio thread would still hold them.
    std::function<void(const Pdu&)> pduCallback() const { return pduCallback_; }
    std::function<void(bool, const std::string&)> openCallback() const { return openDone_; }
    void deliver(const Pdu& pdu) {
        if (open_ && pduCallback_) pduCallback_(pdu);
    }

    std::vector<FoundDevice> opened;
    std::vector<Pdu> sent;
    std::deque<Pdu> pending;
    int closes = 0, closeAndWaits = 0;

private:
    std::function<void(const Pdu&)> pduCallback_;
    std::function<void(const std::string&)> writeFailed_;
    std::function<void(bool, const std::string&)> openDone_;
    bool open_ = false;
};

}  // namespace provtest

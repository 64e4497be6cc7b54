/*
 * Callbacks hand a small change to add(), which applies it to one shared Record under a mutex and
 * then wakes the waiting test. waitFor() checks its condition on the test's thread under that same
 * mutex, and snapshot() copies the record out for checks made afterwards. The record only grows,
 * so a condition also sees what was reported before the wait began.
 */
#pragma once
// A listener of the engine that records every report and lets a test wait
// for a condition on them (reports arrive on the engine worker).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ota/OTAAppCore.h"

namespace ota_test {

class EngineListener : public IAppEvents {
public:
    // Reports of one kind stay in the order they came, but the order between different kinds is
    // not kept.
    struct Record {
        std::vector<std::string> logs, messages, runnerFailures, uploadFailures, dongleLost;
        std::vector<bool> portOpened;
        std::vector<OtaRunnerState> runnerStates;
        std::vector<OtaDevice> found;
        int scansFinished = 0;
        std::vector<uint32_t> uploadStates;
        std::vector<OtaProgress> progress;
        int uploadsDone = 0;
        std::vector<std::vector<uint8_t>> packets;

        // Takes no lock and compares the whole text, so it can be used inside a waitFor()
        // condition as well as on a snapshot.
        bool hasMessage(const std::string& m) const {
            for (const auto& x : messages)
                if (x == m) return true;
            return false;
        }
        bool hasLog(const std::string& l) const {
            for (const auto& x : logs)
                if (x == l) return true;
            return false;
        }
    };

    // Waits until pred holds on the record; false after the limit, which only
    // guards against a hang.
    bool waitFor(const std::function<bool(const Record&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        // The condition runs with the mutex held. It must look only at the record passed to it:
        // calling snapshot() from there would lock the same mutex twice.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(record_); });
    }
    // Runs on the worker for every event packet, before the runners see it;
    // set before the engine starts working.
    std::function<void(const std::vector<uint8_t>&)> packetHook;

    Record snapshot() const {
        std::lock_guard lock(mutex_);
        return record_;
    }

    void onLogLine(const std::string& t) override { add([&](Record& r) { r.logs.push_back(t); }); }
    void onUserMessage(const std::string& t) override { add([&](Record& r) { r.messages.push_back(t); }); }
    void onPortOpened(bool ok) override { add([&](Record& r) { r.portOpened.push_back(ok); }); }
    void onSerialFrame(uint8_t, uint8_t, const std::vector<uint8_t>&) override {}
    void onHciEventPacket(const std::vector<uint8_t>& p) override {
        add([&](Record& r) { r.packets.push_back(p); });
        // Called after add() has released the mutex, so the hook may use snapshot() and already
        // finds this packet there. A waiting test can wake before the hook has finished.
        if (packetHook) packetHook(p);
    }
    void onRunnerStateReport(OtaRunnerState s) override { add([&](Record& r) { r.runnerStates.push_back(s); }); }
    void onRunnerFailure(const std::string& t) override { add([&](Record& r) { r.runnerFailures.push_back(t); }); }
    void onEligibleDeviceFound(const OtaDevice& d) override { add([&](Record& r) { r.found.push_back(d); }); }
    void onEligibleScanFinished(const std::vector<OtaDevice>&) override { add([&](Record& r) { ++r.scansFinished; }); }
    void onUploadState(uint32_t s) override { add([&](Record& r) { r.uploadStates.push_back(s); }); }
    void onUploadProgress(const OtaProgress& p) override { add([&](Record& r) { r.progress.push_back(p); }); }
    void onUploadDone() override { add([&](Record& r) { ++r.uploadsDone; }); }
    void onUploadFailed(const std::string& t) override { add([&](Record& r) { r.uploadFailures.push_back(t); }); }
    void onDongleLost(const std::string& t) override { add([&](Record& r) { r.dongleLost.push_back(t); }); }

private:
    void add(const std::function<void(Record&)>& change) {
        {
            std::lock_guard lock(mutex_);
            change(record_);
        }
        // Notified outside the lock, so that a woken test does not at once block on the mutex
        // still held here.
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Record record_;
};

}  // namespace ota_test

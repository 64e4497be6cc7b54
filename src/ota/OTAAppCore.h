#pragma once
// The firmware-update engine: its own serial connection to the dongle in HCI
// pass-through mode, the central runner and the upload runner driven on one
// worker thread, their time-outs on a timer service of its own, and a queue
// of devices updated one after the other. Plain C++, no Qt.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bearers/ComPortWin.h"
#include "bearers/SerialFrame.h"
#include "mesh/TimerClock.h"
#include "ota/BleOtaUploader.h"
#include "ota/OTATimerManager.h"
#include "ota/OtaHci.h"
#include "ota/OtaRunner.h"

// The engine's listener. Every call but onPortOpened arrives on the engine worker.
class IAppEvents {
public:
    virtual ~IAppEvents() = default;
    virtual void onLogLine(const std::string& text) = 0;
    virtual void onUserMessage(const std::string& text) = 0;
    virtual void onPortOpened(bool ok) = 0;
    virtual void onSerialFrame(uint8_t command, uint8_t first, const std::vector<uint8_t>& rest) = 0;
    virtual void onHciEventPacket(const std::vector<uint8_t>& packet) = 0;
    virtual void onRunnerStateReport(OtaRunnerState state) = 0;
    virtual void onRunnerFailure(const std::string& text) = 0;
    virtual void onEligibleDeviceFound(const OtaDevice& device) = 0;
    virtual void onEligibleScanFinished(const std::vector<OtaDevice>& devices) = 0;
    virtual void onUploadState(uint32_t state) = 0;
    virtual void onUploadProgress(const OtaProgress& progress) = 0;
    virtual void onUploadDone() = 0;
    virtual void onUploadFailed(const std::string& reason) = 0;
    // The dongle's line went away: the run and any scan have ended, and the
    // engine's port is of no more use. `reason` is the connection card's text.
    virtual void onDongleLost(const std::string& reason) = 0;
};

class OTAAppCore : public IBleOtaEvents, public IOtaRunnerEvents {
public:
    // The clock drives every time-out of both runners; tests pass a ManualClock.
    explicit OTAAppCore(TimerClock& clock = steadyTimerClock());
    ~OTAAppCore() override;
    OTAAppCore(const OTAAppCore&) = delete;
    OTAAppCore& operator=(const OTAAppCore&) = delete;

    // The listener, set right after construction. Setting another (or null)
    // returns once no call to the one before is under way, so that it may go
    // away; a listener only hands reports on and never calls back into the
    // engine from a report.
    void setSink(IAppEvents* listener);

    bool openPort(unsigned portNumber, unsigned baudRate);
    void sendModeFrame(uint8_t mode);
    bool loadFirmware(const std::string& path);
    void startEligibleScan();
    void stopEligibleScan();
    void startOta(const std::vector<OtaDevice>& devices);
    // Stops a running update: the upload ends where it is, the device is let
    // go and the rest of the queue is dropped.
    void stopOta();

    // Returns once the worker has run every queued task and frame, or false
    // after `limit`.
    bool waitIdle(std::chrono::milliseconds limit);
    // The same without a limit. For tests.
    void waitIdle();

    // IBleOtaEvents
    void onOtaTxRequest(const OtaTxRequest& request) override;
    void onOtaStartTimeout(uint32_t id, uint32_t ms) override;
    void onOtaCancelTimeout(uint32_t id) override;
    void onOtaStateChanged(uint32_t state) override;
    void onOtaProgress(const OtaProgress& progress) override;
    void onOtaDone() override;
    void onOtaFailed(const std::string& reason) override;

    // IOtaRunnerEvents
    void onRunnerStateChanged(OtaRunnerState state) override;
    void onRunnerFailed(const std::string& text) override;
    void onRunnerDeviceFound(const OtaDevice& device) override;
    void onRunnerScanFinished(const std::vector<OtaDevice>& devices) override;
    void onRunnerConnected() override;
    void onRunnersendHci(const std::vector<uint8_t>& command) override;
    void onRunnerStartTimeout(uint32_t id, uint32_t ms) override;
    void onRunnerCancelTimeout(uint32_t id) override;

private:
    struct Link {
        SerialFrameParser parser;
        HciReassembly reassembly;
    };
    using Task = std::function<void()>;

    void post(Task task);
    void workerLoop();
    void drainFrames();
    void onReceived(const std::list<uint8_t>& chunk);
    void handleFrame(const std::vector<uint8_t>& frame);
    void sendHciCommand(const std::vector<uint8_t>& command);
    void postHciCommand(const std::vector<uint8_t>& command);
    bool writeFrame(uint8_t command, const std::vector<uint8_t>& payload);
    void leavePassThroughBeforeClosing();
    // The dongle's line went away: everything running ends with its reason.
    void onLineLost();
    void startNextEligibleOta();
    // The current device of the queue has ended (done or failed): the next one
    // starts once the runner has let go of it, within a bounded time.
    void finishDevice(uint32_t graceMs);
    void moveOnWhenFree(uint32_t graceMs);
    // Ends the current device with a runner failure, from outside a runner call.
    void failDevice(const std::string& text);
    template <typename Fn>
    void notify(Fn&& fn);
    void log(const std::string& text);
    void message(const std::string& text);

    // One armed time-out of a runner.
    struct Timeout {
        std::shared_ptr<OTATimerManager::TimerHandle> handle;
        uint32_t id = 0;
        uint64_t generation = 0;  // tells a shot of this arming from an earlier one
    };
    void armTimeout(Timeout& slot, uint32_t id, uint32_t ms, std::function<void(uint32_t)> check);
    void cancelTimeout(Timeout& slot, uint32_t id);

    std::mutex sinkMutex;  // held while the listener is called; guards only `sink`
    IAppEvents* sink = nullptr;
    std::unique_ptr<ComPortWin> port;
    std::unique_ptr<Link> link;
    std::thread worker;
    std::atomic<bool> running{false};
    std::mutex taskMutex;
    std::deque<Task> tasks;
    std::condition_variable wakeUp;
    std::mutex rxMutex;
    std::deque<std::vector<uint8_t>> rxFrames;
    std::unique_ptr<OtaRunner> runner;
    std::unique_ptr<BleOtaUploader> uploader;
    Timeout uploadTimer;
    std::unique_ptr<OTATimerManager> timers;
    Timeout runnerTimer;
    std::mutex firmwareMutex;  // loadFirmware runs on the caller's thread
    std::vector<uint8_t> firmware;
    std::vector<OtaDevice> devices;
    std::size_t nextDevice = 0;
    bool queueRunning = false;
    bool deviceFinished = false;
    bool deviceInFlight = false;  // a device of the queue was started and has not ended

    // For waitIdle: the worker is inside a task or a frame.
    bool workerBusy = false;
    std::condition_variable workerIdle;

    // The dongle must leave pass-through mode before the port goes, and the
    // frame that says so must reach the line before the close purges it.
    std::atomic<bool> passThrough{false};
    std::atomic<bool> closing{false};
    std::mutex writeMutex;
    std::condition_variable writesChanged;
    uint64_t writesQueued = 0;
    uint64_t writesDone = 0;
    uint32_t baud = 115200;
    unsigned portNumber = 0;
};

template <typename Fn>
void OTAAppCore::notify(Fn&& fn) {
    std::lock_guard lock(sinkMutex);
    if (sink) fn(*sink);
}

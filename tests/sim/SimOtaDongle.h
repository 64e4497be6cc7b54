#pragma once
// The dongle in HCI pass-through mode, simulated on the master side of a
// pseudo-terminal: 80 03 switches pass-through on and 80 00 off; while it is
// on, every 0x30 frame carries one HCI command packet to the simulated
// controller, and every event packet comes back in 0x31 frames (byte 0 a
// running count, then fragment type 3 with the whole packet, or pieces 1, 0
// ... 2 when it does not fit or when a fragment size is set). 0x30 frames
// outside pass-through are counted and dropped.
//
// One thread serves the line; the controller and its devices are driven under
// one lock. Tests configure faults through controller() inside withController().
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimDongleFrames.h"
#include "sim/SimOtaController.h"

namespace sim {

class SimOtaDongle {
public:
    SimOtaDongle();
    ~SimOtaDongle();
    SimOtaDongle(const SimOtaDongle&) = delete;
    SimOtaDongle& operator=(const SimOtaDongle&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    unsigned portNumber() const { return portNumber_; }

    void addDevice(SimOtaDevice* device);  // not owned; outlives the dongle
    // Runs fn on the controller under the dongle's lock (faults, state reads).
    void withController(const std::function<void(SimOtaController&)>& fn);
    // Each answer leaves this long after the command that caused it.
    void setAnswerLatency(std::chrono::microseconds latency);
    // Event packets are cut into pieces of at most this many bytes (0: whole when they fit).
    void setFragmentSize(std::size_t bytes);
    // Sends the reboot indication a device has withheld.
    void releaseRebootIndication(SimOtaDevice& device);
    // Drops the connection as a lost radio link would (reason 0x08).
    void dropConnection();
    // Turns a device's advertising on or off; a connection waiting for it is made.
    void setAdvertising(SimOtaDevice& device, bool on);
    // The dongle is pulled out: its line closes and nothing more is served.
    void unplug();

    // ---- what the host sent ----
    bool passThrough() const;
    std::vector<uint8_t> modeFrames() const;  // every mode byte received, in order
    std::vector<DongleFrame> hostFrames() const;
    std::vector<std::vector<uint8_t>> hciCommands() const;  // packets taken in pass-through
    unsigned commandsOutsidePassThrough() const;
    // Waits until pred holds (looked at under the lock after every change);
    // false after `limit`, which only guards against a hang.
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Bytes both ways on the line so far (frames whole).
    uint64_t bytesFromHost() const;
    uint64_t bytesToHost() const;

private:
    struct Outgoing {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> bytes;
    };
    void loop();
    void handleFrameLocked(const DongleFrame& frame);
    void emitLocked(std::vector<uint8_t> packet, std::chrono::microseconds after);
    void stopServing();
    void changedLocked();
    void writeBytes(const std::vector<uint8_t>& bytes);
    void wake();

    int master_ = -1;
    int slave_ = -1;
    int wakeFd_ = -1;
    std::string slavePath_;
    unsigned portNumber_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    SimOtaController controller_;
    DongleFrameReader reader_;
    bool passThrough_ = false;
    std::vector<uint8_t> modes_;
    std::vector<DongleFrame> hostFrames_;
    std::vector<std::vector<uint8_t>> commands_;
    unsigned outside_ = 0;
    std::chrono::microseconds latency_{0};
    std::chrono::steady_clock::time_point commandTime_{};
    std::size_t fragmentSize_ = 0;
    uint8_t sequence_ = 0;
    std::deque<Outgoing> outgoing_;
    uint64_t bytesIn_ = 0;
    uint64_t bytesOut_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace sim

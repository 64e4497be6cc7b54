#pragma once
// A simulated mesh dongle: the firmware side of the dongle's serial protocol on
// the master side of a pseudo-terminal. The system opens slavePath() (or
// portNumber()) with its real serial port code.
//
// Firmware choices where the protocol leaves them open:
// - 80 00 starts scanning: one round of unprovisioned beacons at once, then one
//   round per beacon interval (0: only on reportUnprovisionedBeacons()).
//   01 01 returns to idle and ends a running link without an answer; so does 84.
// - Network PDUs and secure network beacons are reported in every state;
//   unprovisioned beacons only while scanning; PB-ADV traffic never.
// - 83 taken: 00, then 00 LL (link open), then 00 LL 00 + capabilities. A second
//   83 while a link runs: 01 FF. No device with that UUID: 00 FF 02 (time-out,
//   no link). Device silent on invite: 00 LL 02.
// - 82 taken: 00 LL 08, then 00 LL 00 + unicast + element count + device key,
//   or 00 LL 04 when the device failed. 82 with no link waiting: 03 LL.
// - The receive time of a report counts ms since the dongle started.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimDongleFrames.h"
#include "sim/SimDongleRadio.h"

namespace sim {

// One answer of a scripted PB-ADV run.
struct SimScriptedAnswer {
    std::vector<uint8_t> payload;
    uint32_t delayMs = 0;   // after the previous answer (or the command)
    uint8_t command = 0x83;
};

// Replaces the built-in PB-ADV run: each 83 plays `afterOpen`, each 82 plays
// `afterAddress`. Empty lists are silence.
struct SimPbAdvScript {
    std::vector<SimScriptedAnswer> afterOpen;
    std::vector<SimScriptedAnswer> afterAddress;
};

struct SimPbAdvTiming {
    uint32_t linkOpenMs = 0;      // 83 -> 00 LL
    uint32_t capabilitiesMs = 0;  // link open -> capabilities
    uint32_t completeMs = 0;      // 82 -> completion
    // A Link Open that no device answers is sent again and again, as on air, until this
    // time-out; then the run ends with 00 FF 02. Meanwhile a second 83 is refused with 01 FF
    // and 01 01 or 84 end the run silently.
    uint32_t linkOpenTimeoutMs = 10000;
    // Delays close to a real radio's.
    static SimPbAdvTiming realistic() { return {700, 1000, 8000, 10000}; }
};

class SimDongle {
public:
    SimDongle();
    ~SimDongle();
    SimDongle(const SimDongle&) = delete;
    SimDongle& operator=(const SimDongle&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    // The port number that maps to slavePath().
    unsigned portNumber() const { return portNumber_; }

    // The dongle pulled out: its end of the line closes, so the port that the
    // host holds hangs up; the firmware forgets its link and scanning state.
    // Not from the dongle's own callbacks.
    void unplug();
    // Plugged in again: a new line, whose path may be the old one or another.
    void plugIn();
    bool pluggedIn() const;

    // ---- devices ----
    void attach(SimRadioParticipant* participant);  // not owned
    void detach(SimRadioParticipant* participant);
    void addUnprovisionedDevice(const SimUnprovisionedDevice& device);
    void removeUnprovisionedDevice(const Uuid& uuid);
    void setBeaconInterval(std::chrono::milliseconds interval);
    void setPbAdvTiming(SimPbAdvTiming timing);
    void setPbAdvScript(SimPbAdvScript script);
    void clearPbAdvScript();
    void setDongleValue(uint32_t value);  // the answer to 81
    void setSilent(bool silent);          // answer no command at all

    // ---- toward the host (any thread) ----
    void reportAdvertising(const Mac& mac, uint8_t adType, const std::vector<uint8_t>& data, int8_t rssi);
    void reportNetworkPdu(const Mac& mac, const std::vector<uint8_t>& pdu, int8_t rssi);
    // A mesh beacon (beacon type first). Unprovisioned beacons only while scanning.
    void reportBeacon(const Mac& mac, const std::vector<uint8_t>& beacon, int8_t rssi);
    // One round of beacons of every registered unprovisioned device, while scanning.
    void reportUnprovisionedBeacons();
    void sendFrame(uint8_t command, const std::vector<uint8_t>& payload);
    void sendFrameWithBadCrc(uint8_t command, const std::vector<uint8_t>& payload);
    void sendRaw(const std::vector<uint8_t>& bytes);

    // ---- what the host sent ----
    std::vector<DongleFrame> hostFrames() const;
    void clearHostFrames();
    // Waits until `count` frames of `command` (or of any command when nullopt)
    // arrived since the last clear; false on time-out.
    bool waitForHostFrames(std::optional<uint8_t> command, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    unsigned droppedHostFrames() const;
    bool isScanning() const;
    bool linkRunning() const;
    uint32_t nowMs() const;

private:
    enum class LinkPhase { Opening, WaitingAddress, Provisioning };
    struct Link {
        uint8_t id = 0;
        uint64_t tag = 0;
        LinkPhase phase = LinkPhase::Opening;
        Uuid uuid{};
        std::optional<SimUnprovisionedDevice> device;
        std::array<uint8_t, 11> capabilities{};
    };
    void loop();
    using After = std::vector<std::function<void()>>;  // run once the lock is released
    void handleFrame(const DongleFrame& frame);
    void handleOpenLocked(const std::vector<uint8_t>& payload);
    void handleAddressLocked(const std::vector<uint8_t>& payload);
    void inviteStep(uint64_t tag);
    void provisionStep(uint64_t tag, SimProvisioningData data);
    // Ends the running link; the peer's notice goes into `after`.
    void endLinkLocked(After& after);
    void playLocked(const std::vector<SimScriptedAnswer>& answers);
    void scheduleLocked(uint32_t delayMs, std::function<void()> run);
    void answer(const std::vector<uint8_t>& payload) { sendFrame(0x83, payload); }
    bool linkCurrent(uint64_t tag) const;
    void writeBytes(const std::vector<uint8_t>& bytes);
    void wake();
    void openLine();
    void stopLoop();

    int master_ = -1;
    int slave_ = -1;
    int wakeFd_ = -1;
    std::string slavePath_;
    unsigned portNumber_ = 0;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    mutable std::mutex mutex_;
    mutable std::condition_variable framesChanged_;
    std::vector<DongleFrame> hostFrames_;
    DongleFrameReader reader_;
    std::vector<SimRadioParticipant*> participants_;
    std::map<Uuid, SimUnprovisionedDevice> unprovisioned_;
    bool scanning_ = false;
    bool silent_ = false;
    uint32_t dongleValue_ = 0;
    std::chrono::milliseconds beaconInterval_{0};
    std::chrono::steady_clock::time_point nextBeacons_{};
    SimPbAdvTiming timing_;
    std::optional<SimPbAdvScript> script_;
    std::optional<Link> link_;
    uint64_t linkTags_ = 0;
    uint8_t nextLinkId_ = 1;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> actions_;

    mutable std::mutex writeMutex_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace sim

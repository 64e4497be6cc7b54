#pragma once
// The Bluetooth LE central of the firmware update: initialises the controller,
// scans for devices that advertise readiness for an update, connects to one
// and discovers its whole GATT database. Runs on the engine worker only.
#include <cstdint>
#include <string>
#include <vector>

#include "ota/OtaHci.h"
#include "ota/OtaRunnerTypes.h"

class OtaRunner {
public:
    explicit OtaRunner(IOtaRunnerEvents* owner);

    bool start();
    void connect(const OtaDevice& device);
    void stopScan();
    // Lets go of the device of the current connection: at once, or after
    // `graceMs` for a device that is about to leave by itself (it reboots).
    // Without a link the runner simply falls back to idle.
    void release(uint32_t graceMs);
    // The controller went away with its dongle: whatever ran ends, with
    // nothing sent, and the runner is idle.
    void drop();
    void onHciEvent(const HciEvent& event);
    void onTimeout(uint32_t id);
    void fail(const std::string& text);

    OtaRunnerState currentState() const { return state; }
    // Idle, or failed with no link left: a new connection may start.
    bool isFree() const { return state == OtaRunnerState::Idle || (state == OtaRunnerState::Failed && !link.connected); }
    const std::vector<OtaDevice>& foundDevices() const { return found; }
    const OtaLinkInfo& linkInfo() const { return link; }
    const std::vector<GattService>& database() const { return services; }

    // A controller that keeps rejecting the terminate command gets this many.
    static constexpr unsigned kMaxTerminateAttempts = 3;

private:
    void send(uint16_t opcode, const std::vector<uint8_t>& params = {});
    void report(OtaRunnerState s);
    void arm(uint32_t ms);
    void cancel();
    void toIdleAfterDisconnect();
    void terminate();

    void onInitResult(const HciEvent& e);
    void onScanEvent(const HciEvent& e);
    void onConnectEvent(const HciEvent& e);
    void onDiscoveryEvent(const HciEvent& e);
    void onProcedureComplete();
    void sendDiscovery(uint16_t opcode);

    // Parsers of the discovery responses; false when the response is malformed.
    bool parseServices(const std::vector<uint8_t>& data);
    bool parseCharacteristics(const std::vector<uint8_t>& data);
    bool parseDescriptors(const std::vector<uint8_t>& data);

    IOtaRunnerEvents* owner;
    OtaRunnerState state = OtaRunnerState::Idle;
    OtaDevice target;
    std::vector<OtaDevice> found;
    uint32_t timerId = 0;
    uint32_t stepTimeoutMs = 2000;
    uint32_t scanTimeoutMs = 10250;
    uint8_t gapRole = 0x07;
    uint8_t privacy = 0x00;
    uint8_t deviceNameLength = 0x0B;
    uint8_t powerLevel = 0x1F;
    uint16_t scanIntervalMs = 1250, scanWindowMs = 1250;
    uint8_t ownAddressType = 0;
    uint8_t filterDuplicates = 1;
    uint16_t connScanIntervalMs = 1250, connScanWindowMs = 1250;
    uint8_t connOwnAddressType = 0;
    uint16_t connIntervalMinMs = 80, connIntervalMaxMs = 80;
    uint16_t connLatency = 0;
    uint16_t supervisionTimeoutMs = 3500;
    uint16_t minCeLengthMs = 14, maxCeLengthMs = 14;
    OtaLinkInfo link;
    uint32_t discoveryIndex = 0;
    std::vector<GattService> services;
    unsigned terminateAttempts = 0;
    bool releasing = false;  // waiting for the device to leave by itself
};

// Whether one advertising report's data marks a device ready for an update:
// the first manufacturer-specific structure begins 01 86 and has more after it.
bool isOtaEligibleAdvertisement(const std::vector<uint8_t>& adData);

// The reports of an LE (extended) advertising report event's data; false when
// the list is empty or does not hold all its reports.
struct OtaAdvert {
    OtaDevice device;
    std::vector<uint8_t> data;
};
bool parseAdvertisingReports(const std::vector<uint8_t>& data, bool extended, std::vector<OtaAdvert>& out);

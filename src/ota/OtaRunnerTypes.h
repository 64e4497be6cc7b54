#pragma once
// Records of the central runner and its outlet.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A device as the controller reports it: 6 address bytes, least significant first.
struct OtaDevice {
    std::vector<uint8_t> address;
    uint8_t addressType = 0;

    bool operator==(const OtaDevice&) const = default;
};

// The current connection, as the controller reported it.
struct OtaLinkInfo {
    bool valid = false;      // a connection event was stored
    bool connected = false;  // and its status was 0
    uint8_t status = 0;
    uint8_t reserved0 = 0;
    uint16_t handle = 0;
    uint8_t role = 0;
    uint8_t peerAddressType = 0;
    std::array<uint8_t, 6> peerAddress{};
    std::array<uint8_t, 6> localRpa{};
    std::array<uint8_t, 6> peerRpa{};
    uint16_t interval = 0;
    uint16_t latency = 0;
    uint16_t supervisionTimeout = 0;
    uint8_t clockAccuracy = 0;
    uint8_t reserved1 = 0;
};

struct GattDescriptor {
    uint16_t handle = 0;
    std::vector<uint8_t> uuid;  // 2 or 16 bytes, least significant first
};

struct GattCharacteristic {
    uint16_t declarationHandle = 0;
    uint8_t properties = 0;
    uint16_t valueHandle = 0;
    std::vector<uint8_t> uuid;
    std::vector<GattDescriptor> descriptors;
};

struct GattService {
    uint16_t startHandle = 0;
    uint16_t endHandle = 0;
    std::vector<uint8_t> uuid;
    std::vector<GattCharacteristic> characteristics;
};

struct OtaHandles {
    uint16_t ctrl = 0;
    uint16_t data = 0;
    uint16_t reboot = 0;
    uint16_t cccd = 0;
};

// The firmware-update characteristics, least significant byte first as in ATT.
extern const std::vector<uint8_t> kOtaCtrlUuid;    // 0000FE22-8E22-4541-9D4C-21EDAE82ED19
extern const std::vector<uint8_t> kOtaRebootUuid;  // 0000FE23-...
extern const std::vector<uint8_t> kOtaDataUuid;    // 0000FE24-...

// All four handles of the database, later matches winning; true when none is 0.
bool findOtaHandles(const std::vector<GattService>& services, OtaHandles& handles);

enum class OtaRunnerState : uint32_t {
    Idle = 0,
    Resetting = 1,
    ResetSent = 2,
    GattInitSent = 4,
    GapInitSent = 5,
    TxPowerSent = 6,
    DiscoverySent = 8,
    Scanning = 9,
    StoppingScan = 10,
    ConnectSent = 12,
    Connecting = 13,
    Disconnecting = 14,
    DiscoveringServices = 16,
    DiscoveringCharacteristics = 18,
    DiscoveringDescriptors = 20,
    Ready = 22,
    Failed = 24,
};

class IOtaRunnerEvents {
public:
    virtual ~IOtaRunnerEvents() = default;
    virtual void onRunnerStateChanged(OtaRunnerState state) = 0;
    virtual void onRunnerFailed(const std::string& text) = 0;
    virtual void onRunnerDeviceFound(const OtaDevice& device) = 0;
    virtual void onRunnerScanFinished(const std::vector<OtaDevice>& devices) = 0;
    virtual void onRunnerConnected() = 0;
    virtual void onRunnersendHci(const std::vector<uint8_t>& command) = 0;
    virtual void onRunnerStartTimeout(uint32_t id, uint32_t ms) = 0;
    virtual void onRunnerCancelTimeout(uint32_t id) = 0;
};

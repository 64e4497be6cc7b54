#pragma once
// Plain records that cross the bearer, scanner and provisioning interfaces.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

// One unprovisioned device seen by a scanner.
struct FoundDevice {
    std::array<uint8_t, 16> uuid{};  // as received
    std::array<uint8_t, 6> mac{};    // least significant byte first, as received over the air
    int8_t rssi = 0;                 // dBm
    uint32_t rxTime = 0;             // the dongle's stamp, or steady-clock ms for Bluetooth LE
    int32_t index = 0;               // order of first sighting since the list was cleared
    std::string name;                // advertised name, empty when none was seen
};

enum class UiEventKind : uint8_t {
    ScanStarted = 0,
    ScanStopped = 1,
    DeviceFound = 2,
    DeviceUpdated = 3,
    LinkOpened = 4,
    // 5 is not used
    DongleValue = 6,
    ProvStatus = 7,
};

// Result bits of a ProvStatus event. Ok, Error and Timeout end a run;
// Wait alone asks for an address (only when the capabilities are filled).
constexpr uint8_t ProvFlagTimeout = 0x01;
constexpr uint8_t ProvFlagError = 0x02;
constexpr uint8_t ProvFlagOk = 0x04;
constexpr uint8_t ProvFlagWait = 0x08;

struct UiEvent {
    UiEventKind kind = UiEventKind::ScanStarted;
    std::optional<FoundDevice> device;  // kinds 2 and 3
    uint8_t linkId = 0;                 // dongle PB-ADV link id, 0xFF while unknown
    uint8_t flags = 0;                  // ProvFlag* of kind 7
    uint16_t unicastAddress = 0;        // kind 7 with Ok
    uint8_t numberOfElements = 0;       // kind 7 with Ok
    std::array<uint8_t, 16> deviceKey{};     // kind 7 with Ok
    std::array<uint8_t, 11> capabilities{};  // kind 7 with Wait: byte 0 = number of elements
    bool capabilitiesValid = false;
    uint32_t value = 0;  // kind 6
    bool valueValid = false;
    uint16_t netKeyIndex = 0;  // kind 7 with Ok
    std::string message;       // kind 7 with Error or Timeout: why, when the controller knows

    // True only for the event that asks the controller for an address.
    bool isAddressRequest() const {
        return kind == UiEventKind::ProvStatus && (flags & ProvFlagWait) && capabilitiesValid;
    }
    bool isFinal() const {
        return kind == UiEventKind::ProvStatus &&
               (flags & (ProvFlagOk | ProvFlagError | ProvFlagTimeout));
    }
};

// Input of one dongle (PB-ADV) provisioning run.
struct ProvisionData {
    std::array<uint8_t, 16> deviceUuid{};
    uint16_t netKeyIndex = 0;
    std::array<uint8_t, 16> netKey{};
    uint16_t unicastAddress = 0;  // 0 at the start; the address comes later
    uint32_t ivIndex = 0;
};

// Input of one PB-GATT provisioning run.
struct ProvisioningStartData {
    std::array<uint8_t, 16> deviceUuid{};
    std::array<uint8_t, 16> netKey{};
    std::array<uint8_t, 16> staticOobValue{};
    uint16_t netKeyIndex = 0;
    uint32_t ivIndex = 0;
    uint8_t flags = 0;  // bit 0 Key Refresh, bit 1 IV Update
    uint8_t attentionDuration = 0;
    bool useStaticOob = false;
};

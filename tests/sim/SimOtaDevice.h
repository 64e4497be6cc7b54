#pragma once
// A simulated Bluetooth LE device that can take a firmware update: it advertises
// the readiness marker (manufacturer data 01 86 ...), holds a small GATT database
// with the firmware-update service (control FE22, reboot confirmation FE23 with
// its CCCD, data FE24) and keeps the image written to it so that a test can
// compare it byte for byte. After the finish command it indicates 01 on FE23;
// once that is confirmed it reboots, which ends the connection.
//
// The simulated controller (SimOtaController) calls it; tests read it from any
// thread. Every member is guarded by the device's own mutex.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

class SimOtaDevice {
public:
    // One attribute of the database: handle, type (2 or 16 bytes, least
    // significant first), value; group end for a service declaration.
    struct Attribute {
        uint16_t handle = 0;
        std::vector<uint8_t> type;
        std::vector<uint8_t> value;
        uint16_t groupEnd = 0;
    };

    enum class RebootIndication {
        Auto,      // indicated as soon as the finish command arrives
        Withheld,  // only when the test calls releaseRebootIndication()
    };

    // Handles of the firmware-update characteristics in the built-in database.
    static constexpr uint16_t kCtrlHandle = 0x000A;
    static constexpr uint16_t kRebootHandle = 0x000C;
    static constexpr uint16_t kCccdHandle = 0x000D;
    static constexpr uint16_t kDataHandle = 0x000F;

    explicit SimOtaDevice(std::array<uint8_t, 6> address, uint8_t addressType = 0, bool withOtaService = true);

    // ---- set-up and faults ----
    void setAdvertising(bool on);  // off: never advertises
    void setAdvertisingData(std::vector<uint8_t> adData);
    void setServerMtu(uint16_t mtu);
    void setRebootIndication(RebootIndication mode);
    // The reboot indication goes out with this value and from this handle.
    void setIndicationOverride(uint16_t handle, std::vector<uint8_t> value);
    // The connection drops once this many image bytes have arrived.
    void setDropAfterImageBytes(std::optional<std::size_t> bytes);
    // After its reboot confirmation the device keeps the connection: the
    // central has to end it.
    void setKeepsLinkAfterReboot(bool on);

    // ---- read by tests ----
    std::vector<uint8_t> address() const { return {address_.begin(), address_.end()}; }
    uint8_t addressType() const { return addressType_; }
    std::vector<uint8_t> receivedImage() const;
    uint32_t startAddress() const;
    bool finishReceived() const;
    bool rebooted() const;
    std::vector<uint8_t> cccd() const;

    // ---- called by the controller ----
    bool advertising() const;
    std::vector<uint8_t> advertisingData() const;
    uint16_t serverMtu() const;
    std::vector<Attribute> database() const;
    void connected();
    // A write without response; true when the device asks for the connection to drop.
    bool write(uint16_t handle, const std::vector<uint8_t>& value);
    // The indication the device wants to send now (handle, value), taken once.
    std::optional<std::pair<uint16_t, std::vector<uint8_t>>> takeIndication();
    // The withheld reboot indication becomes due; false when there is none to release.
    bool releaseRebootIndication();
    // The central confirmed the indication: the device reboots (true) when it was the reboot one.
    bool confirmed();

private:
    void addService(uint16_t handle, std::vector<uint8_t> uuid, uint16_t end);
    void addCharacteristic(uint16_t declaration, uint8_t properties, std::vector<uint8_t> uuid);

    const std::array<uint8_t, 6> address_;
    const uint8_t addressType_;
    mutable std::mutex mutex_;
    std::vector<Attribute> attributes_;
    bool advertising_ = true;
    std::vector<uint8_t> adData_;
    uint16_t serverMtu_ = 247;
    RebootIndication rebootMode_ = RebootIndication::Auto;
    std::optional<std::pair<uint16_t, std::vector<uint8_t>>> indicationOverride_;
    std::optional<std::size_t> dropAfter_;
    bool keepsLink_ = false;
    std::vector<uint8_t> cccd_{0x00, 0x00};
    bool receiving_ = false;
    bool finished_ = false;
    bool indicationDue_ = false;
    bool indicationSent_ = false;
    bool rebooted_ = false;
    uint32_t startAddress_ = 0;
    std::vector<uint8_t> image_;
};

}  // namespace sim

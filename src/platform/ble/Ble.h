#pragma once
// Our Bluetooth LE layer: advertisement watcher, devices by address, GATT sessions,
// services, characteristics and their notifications. The bearers are written
// against these classes only; the backend behind them is chosen at start-up:
// BlueZ over D-Bus (BluezBle.h) for the computer's adapter, the simulated one
// (SimBle.h) for tests and try-outs without a radio.
//
// Operations that a radio stack completes asynchronously block their caller until
// they are done, without a time-out of their own; call them from a worker, never
// from the GUI thread. Any operation may throw BleError. Event handlers run on a
// thread of the backend; a handler that was removed may still be called once if
// its event was already on its way, so handlers must hold what they use.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::ble {

// A 128-bit UUID, bytes in text order (the first byte is the leftmost pair).
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    // A 16-bit SIG UUID on the Bluetooth base UUID: 0000XXXX-0000-1000-8000-00805F9B34FB.
    static Uuid fromShortId(uint16_t shortId);
    // "0000xxxx-..." in lower case.
    std::string toString() const;

    auto operator<=>(const Uuid&) const = default;
};

// A failure of the radio stack: a 32-bit result code and the stack's own text,
// which may be empty.
class BleError : public std::runtime_error {
public:
    explicit BleError(uint32_t code, std::string message = {});
    uint32_t code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    uint32_t code_;
    std::string message_;
};

// Common result codes.
inline constexpr uint32_t kErrorFail = 0x80004005;           // unspecified failure
inline constexpr uint32_t kErrorDeviceNotConnected = 0x8007048F;
inline constexpr uint32_t kErrorObjectClosed = 0x80000013;

enum class GattCommunicationStatus : int { Success = 0, Unreachable = 1, ProtocolError = 2, AccessDenied = 3 };
enum class ConnectionStatus : int { Disconnected = 0, Connected = 1 };
enum class GattSessionStatus : int { Closed = 0, Active = 1 };
enum class WatcherStatus : int { Created = 0, Started = 1, Stopping = 2, Stopped = 3, Aborted = 4 };
enum class AddressType : int { Public = 0, Random = 1, Unspecified = 2 };
enum class ScanningMode : int { Passive = 0, Active = 1 };
enum class CacheMode : int { Cached = 0, Uncached = 1 };
enum class CccdValue : int { None = 0, Notify = 1, Indicate = 2 };

using EventToken = uint64_t;

// One advertising data structure: its AD type and the bytes after the type.
struct AdvertisementDataSection {
    uint8_t dataType = 0;
    std::vector<uint8_t> data;
};

inline constexpr uint8_t kAdTypeServiceData16 = 0x16;

// One received advertising or scan response packet.
struct AdvertisementReceived {
    uint64_t address = 0;  // 48 bits
    AddressType addressType = AddressType::Public;
    int16_t rssi = 0;  // dBm
    bool scanResponse = false;
    std::string localName;  // empty when the packet has none
    std::vector<Uuid> serviceUuids;
    std::vector<AdvertisementDataSection> dataSections;
};

class BleDevice;
class GattDeviceService;

class GattCharacteristic {
public:
    virtual ~GattCharacteristic() = default;
    virtual Uuid uuid() const = 0;
    // Write without response; the status tells whether the stack took it. A write
    // the stack refuses for a reason of its own may be thrown as BleError with it.
    virtual GattCommunicationStatus writeWithoutResponse(std::span<const uint8_t> value) = 0;
    // Writes the Client Characteristic Configuration descriptor.
    virtual GattCommunicationStatus writeCccd(CccdValue value) = 0;
    // Every notification or indication, with the characteristic's new value.
    virtual EventToken addValueChanged(std::function<void(const std::vector<uint8_t>& value)> handler) = 0;
    virtual void removeValueChanged(EventToken token) = 0;
};

struct GattCharacteristicsResult {
    GattCommunicationStatus status = GattCommunicationStatus::Success;
    std::vector<std::shared_ptr<GattCharacteristic>> characteristics;
};

class GattSession {
public:
    virtual ~GattSession() = default;
    virtual bool canMaintainConnection() const = 0;
    virtual bool maintainConnection() const = 0;
    virtual void setMaintainConnection(bool maintain) = 0;
    // The ATT MTU agreed with the device.
    virtual uint16_t maxPduSize() const = 0;
    virtual GattSessionStatus status() const = 0;
    virtual EventToken addStatusChanged(std::function<void(GattSessionStatus status)> handler) = 0;
    virtual void removeStatusChanged(EventToken token) = 0;
};

class GattDeviceService {
public:
    virtual ~GattDeviceService() = default;
    virtual Uuid uuid() const = 0;
    // The session of the service's device; null when there is none.
    virtual std::shared_ptr<GattSession> session() const = 0;
    virtual std::shared_ptr<BleDevice> device() const = 0;
    virtual GattCharacteristicsResult characteristicsForUuid(const Uuid& uuid, CacheMode mode) = 0;
    virtual void close() = 0;
};

struct GattServicesResult {
    GattCommunicationStatus status = GattCommunicationStatus::Success;
    std::vector<std::shared_ptr<GattDeviceService>> services;
    std::string error;  // the stack's reason when the device could not be reached; may be empty
};

class BleDevice {
public:
    virtual ~BleDevice() = default;
    virtual uint64_t address() const = 0;
    virtual AddressType addressType() const = 0;
    virtual std::string name() const = 0;
    // The stack's id of the device, for sessionFromDeviceId.
    virtual std::string deviceId() const = 0;
    virtual ConnectionStatus connectionStatus() const = 0;
    // Connects when needed. A close of this handle (from any thread) ends a
    // connection attempt in flight at once, as Unreachable.
    virtual GattServicesResult servicesForUuid(const Uuid& uuid, CacheMode mode) = 0;
    virtual EventToken addConnectionStatusChanged(std::function<void(ConnectionStatus status)> handler) = 0;
    virtual void removeConnectionStatusChanged(EventToken token) = 0;
    // Lets go of the device; the link drops when nothing else holds it. Any thread;
    // never blocks.
    virtual void close() = 0;
};

class AdvertisementWatcher {
public:
    virtual ~AdvertisementWatcher() = default;
    virtual void setScanningMode(ScanningMode mode) = 0;
    // Only packets that list one of these service UUIDs are delivered; empty: all.
    virtual void setServiceUuidFilter(std::vector<Uuid> uuids) = 0;
    virtual EventToken addReceived(std::function<void(const AdvertisementReceived& event)> handler) = 0;
    virtual void removeReceived(EventToken token) = 0;
    // A started watcher that stops by itself (status Aborted: the radio turned off
    // or went away), with what stopped it.
    virtual EventToken addStopped(std::function<void(const std::string& reason)> handler) = 0;
    virtual void removeStopped(EventToken token) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual WatcherStatus status() const = 0;
};

// Whether the backend has a radio to use: NoService when the Bluetooth service is
// not running (or not installed), AccessDenied when the system refuses us its use,
// NotAnswering when the service runs but does not answer.
enum class RadioState : int { On = 0, Off = 1, NoAdapter = 2, NoService = 3, AccessDenied = 4, NotAnswering = 5 };

struct DeviceInformation {
    std::string id;
    std::string name;
};

// The entry point of a backend.
class BleAdapter {
public:
    virtual ~BleAdapter() = default;
    // Cheap (no call into the stack): any thread may ask it at any time.
    virtual RadioState radioState() const { return RadioState::On; }
    virtual std::shared_ptr<AdvertisementWatcher> createWatcher() = 0;
    // Null when the stack knows no device at that address.
    virtual std::shared_ptr<BleDevice> deviceFromAddress(uint64_t address) = 0;
    virtual std::shared_ptr<BleDevice> deviceFromAddress(uint64_t address, AddressType type) = 0;
    // Null when no session can be had.
    virtual std::shared_ptr<GattSession> sessionFromDeviceId(const std::string& deviceId) = 0;
    // A query text that finds the GATT services of this UUID on every known device.
    virtual std::string serviceSelector(const Uuid& serviceUuid) = 0;
    virtual std::vector<DeviceInformation> findAll(const std::string& selector) = 0;
    // Null when the id names no service.
    virtual std::shared_ptr<GattDeviceService> serviceFromId(const std::string& id) = 0;
};

// What the card shows for a radio that cannot be used, and what to do about it;
// empty when it is on.
std::string radioStateText(RadioState state);
std::string radioStateAdvice(RadioState state);

// The backend the application uses: until one is set, BlueZ on the system bus
// (which reports NoService, AccessDenied or NoAdapter where BlueZ, its use or its
// adapter is missing).
std::shared_ptr<BleAdapter> systemBleAdapter();
void setSystemBleAdapter(std::shared_ptr<BleAdapter> adapter);

}  // namespace platform::ble

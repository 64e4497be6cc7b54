#pragma once
// The simulated Bluetooth LE backend: devices that advertise, accept GATT
// connections, expose services with the MTU they were given, and fail on request.
// What a device does with the bytes written to it is a pluggable SimGattPeer, so a
// simulated mesh node can sit behind it; the peer answers through notify().
//
// Events (advertisements, notifications, connection and session changes) are
// delivered on one event thread of the adapter, in the order they were raised. An
// event is addressed to the handlers registered when it is raised; holdEvents()
// keeps raised events back until releaseEvents(), which is how a test makes an
// event arrive late (after its handler was removed or its link closed).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ble/Ble.h"

namespace platform::ble {

struct SimCore;

// Operations a device or the adapter can be told to throw from.
enum class SimOp {
    Lookup,               // deviceFromAddress
    ServiceQuery,         // BleDevice::servicesForUuid
    CharacteristicQuery,  // GattDeviceService::characteristicsForUuid
    Cccd,                 // GattCharacteristic::writeCccd
    Write,                // GattCharacteristic::writeWithoutResponse
    SessionOpen,          // sessionFromDeviceId
    MaxPduSize,           // GattSession::maxPduSize
    ServiceFromId,        // serviceFromId
    WatcherStart,         // AdvertisementWatcher::start (adapter-wide)
    FindAll,              // findAll (adapter-wide)
};

struct SimCharacteristicDef {
    Uuid uuid;
    bool notify = true;
    bool indicate = false;
};

struct SimServiceDef {
    Uuid uuid;
    std::vector<SimCharacteristicDef> characteristics;
};

// One packet a device sends when it advertises.
struct SimAdvertisement {
    bool scanResponse = false;  // seen by active scanners only
    std::string localName;
    std::vector<Uuid> serviceUuids;
    std::vector<AdvertisementDataSection> dataSections;
};

// Mesh Provisioning Service data (0x1827) with the device UUID and OOB information.
SimAdvertisement unprovisionedBeacon(const std::array<uint8_t, 16>& deviceUuid, uint16_t oobInfo = 0,
                                     std::string localName = {});
// Mesh Proxy Service data (0x1828) with the Network ID.
SimAdvertisement proxyAdvertisement(const std::array<uint8_t, 8>& networkId, std::string localName = {});
// A scan response that carries only a name.
SimAdvertisement nameScanResponse(std::string localName);
// The Mesh Provisioning Service (Data In 0x2ADB, Data Out 0x2ADC with Notify).
SimServiceDef meshProvisioningService();
// The Mesh Proxy Service (Data In 0x2ADD, Data Out 0x2ADE with Notify).
SimServiceDef meshProxyService();

struct SimDeviceConfig {
    uint64_t address = 0;
    AddressType addressType = AddressType::Public;
    std::string name;
    int16_t rssi = -60;
    uint16_t mtu = 23;  // the ATT MTU the device agrees to
    bool canMaintainConnection = true;
    bool advertising = true;  // advertises when a watcher starts and on advertise()
    std::vector<SimAdvertisement> advertisements;
    std::vector<SimServiceDef> services;
};

struct SimDeviceFaults {
    bool refuseLookup = false;       // deviceFromAddress finds nothing
    bool refuseConnection = false;   // service queries and sessions cannot connect
    int missingServiceQueries = 0;   // that many service queries find no service; -1: all
    bool hideFromSelector = false;   // findAll does not list the device's services
    bool refuseCharacteristics = false;  // characteristic queries fail with a protocol error
    bool refuseNotify = false;
    bool refuseIndicate = false;
    bool noSession = false;          // no GATT session can be had
    bool sessionStaysClosed = false; // a maintained session never becomes active
};

class SimBleDevice;

// The device's side of GATT. Called without any lock of the backend held, on the
// thread of the client's call (writes, subscriptions, close) or the event thread.
class SimGattPeer {
public:
    virtual ~SimGattPeer() = default;
    virtual void onConnected(SimBleDevice&) {}
    virtual void onDisconnected(SimBleDevice&) {}
    virtual void onSubscribed(SimBleDevice&, const Uuid& /*characteristic*/, CccdValue) {}
    virtual void onWrite(SimBleDevice& device, const Uuid& characteristic, const std::vector<uint8_t>& value) = 0;
};

struct SimWrite {
    Uuid characteristic;
    std::vector<uint8_t> value;
};

class SimBleDevice : public std::enable_shared_from_this<SimBleDevice> {
public:
    SimBleDevice(std::shared_ptr<SimCore> core, SimDeviceConfig config);

    uint64_t address() const { return address_; }
    SimDeviceConfig config() const;
    void setPeer(std::shared_ptr<SimGattPeer> peer);
    void setFaults(const SimDeviceFaults& faults);
    SimDeviceFaults faults() const;
    void setMtu(uint16_t mtu);
    void setRssi(int16_t rssi);
    void setAdvertising(bool advertising);
    void setAdvertisements(std::vector<SimAdvertisement> advertisements);
    // What later service queries find (a node swaps its services once provisioned).
    void setServices(std::vector<SimServiceDef> services);
    // The next calls of `op` throw `error` until clearThrow.
    void throwOn(SimOp op, BleError error);
    void clearThrow(SimOp op);

    // Sends every advertisement once to every started watcher that lets it through.
    void advertise();
    // A notification or indication of the characteristic, when a client is
    // connected and subscribed; false otherwise.
    bool notify(const Uuid& characteristic, std::vector<uint8_t> value);
    // The link is lost: connected clients see the connection status change.
    void dropLink();

    bool isConnected() const;
    CccdValue subscription(const Uuid& characteristic) const;
    std::vector<SimWrite> writes() const;
    void clearWrites();
    // Waits until at least `count` writes were taken or the time is up.
    bool waitForWrites(std::size_t count, std::chrono::milliseconds timeout) const;
    int serviceQueries() const;
    // The address type of every look-up (Unspecified for a look-up by address alone).
    std::vector<AddressType> lookups() const;

private:
    friend struct SimCore;
    friend class SimDeviceHandle;
    friend class SimServiceHandle;
    friend class SimCharacteristicHandle;
    friend class SimSessionHandle;
    friend class SimWatcher;
    friend class SimBleAdapter;

    std::shared_ptr<SimCore> core_;
    const uint64_t address_;
    // Guarded by the core's mutex.
    SimDeviceConfig config_;
    SimDeviceFaults faults_;
    std::shared_ptr<SimGattPeer> peer_;
    std::map<SimOp, BleError> throws_;
    bool connected_ = false;
    int openHandles_ = 0;
    int maintainedSessions_ = 0;
    std::map<Uuid, CccdValue> subscriptions_;
    std::vector<SimWrite> writes_;
    int serviceQueries_ = 0;
    std::vector<AddressType> lookups_;
};

class SimBleAdapter : public BleAdapter {
public:
    SimBleAdapter();
    ~SimBleAdapter() override;
    SimBleAdapter(const SimBleAdapter&) = delete;
    SimBleAdapter& operator=(const SimBleAdapter&) = delete;

    std::shared_ptr<SimBleDevice> addDevice(SimDeviceConfig config);
    // The device goes out of range: its link drops and it is no longer found.
    void removeDevice(uint64_t address);
    std::shared_ptr<SimBleDevice> device(uint64_t address) const;

    void holdEvents();
    void releaseEvents();
    // Returns when no event is waiting or being delivered (held events excepted).
    void waitIdle();
    // Every device repeats its advertisements this often while a watcher runs; 0: never.
    void setAdvertisingInterval(std::chrono::milliseconds interval);
    // Every started watcher stops by itself (status Aborted).
    void abortWatchers();
    std::size_t startedWatchers() const;
    void throwOn(SimOp op, BleError error);
    void clearThrow(SimOp op);
    // What radioState reports (On unless set); the devices work either way.
    void setRadioState(RadioState state) { radio_ = state; }

    RadioState radioState() const override { return radio_; }
    std::shared_ptr<AdvertisementWatcher> createWatcher() override;
    std::shared_ptr<BleDevice> deviceFromAddress(uint64_t address) override;
    std::shared_ptr<BleDevice> deviceFromAddress(uint64_t address, AddressType type) override;
    std::shared_ptr<GattSession> sessionFromDeviceId(const std::string& deviceId) override;
    std::string serviceSelector(const Uuid& serviceUuid) override;
    std::vector<DeviceInformation> findAll(const std::string& selector) override;
    std::shared_ptr<GattDeviceService> serviceFromId(const std::string& id) override;

private:
    std::shared_ptr<BleDevice> lookup(uint64_t address, AddressType type);

    std::shared_ptr<SimCore> core_;
    std::thread thread_;  // delivers the events
    std::atomic<RadioState> radio_{RadioState::On};
};

}  // namespace platform::ble

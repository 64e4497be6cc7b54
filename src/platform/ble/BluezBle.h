#pragma once
// The BlueZ backend: the computer's own Bluetooth LE adapter through BlueZ's D-Bus
// API (org.bluez Adapter1, Device1, GattService1, GattCharacteristic1), driven
// with Qt D-Bus on a connection of its own.
//
// A mirror of BlueZ's objects (from GetManagedObjects, InterfacesAdded/Removed and
// PropertiesChanged) is kept on the backend's event thread, which never waits for
// BlueZ's answer (a bluetoothd that does not answer holds none of it); look-ups read the
// mirror, the calls that change something (discovery, Connect, WriteValue,
// StartNotify) block their caller with a bounded time-out. Advertisements are the
// Device1 properties BlueZ keeps for each device it sees (RSSI, Name, UUIDs,
// ServiceData), reported again whenever one of them changes and once to every
// watcher that starts. The ATT MTU is the characteristics' MTU property.
#include <functional>
#include <memory>
#include <string>

#include "platform/ble/Ble.h"

namespace platform::ble {

struct BluezCore;

struct BluezTimeouts {
    int callMs = 10000;      // any call into BlueZ
    int connectMs = 30000;   // Device1.Connect
    int resolveMs = 15000;   // services resolved after the link came up
    int reloadMs = 3000;     // GetManagedObjects, and the bus's NameHasOwner when it failed
    int reloadRetryMs = 1000;  // a bluetoothd that did not answer is asked again after this
};

class BluezBleAdapter : public BleAdapter {
public:
    // Connects to the bus at `busAddress` ("unix:path=..."); the system bus when empty.
    explicit BluezBleAdapter(const std::string& busAddress = {}, BluezTimeouts timeouts = {});
    ~BluezBleAdapter() override;
    BluezBleAdapter(const BluezBleAdapter&) = delete;
    BluezBleAdapter& operator=(const BluezBleAdapter&) = delete;

    RadioState radioState() const override;
    // The object path of the adapter in use ("/org/bluez/hci0"): the first that is turned
    // on, else the first; empty without one. New scans and connections use it; a scan
    // keeps the adapter it started on.
    std::string adapterPath() const;
    // Runs on the releasing thread after a release of a device found it unused and
    // before its Disconnect is handed to the event thread.
    void setBeforeReleaseHookForTesting(std::function<void()> hook);

    std::shared_ptr<AdvertisementWatcher> createWatcher() override;
    std::shared_ptr<BleDevice> deviceFromAddress(uint64_t address) override;
    std::shared_ptr<BleDevice> deviceFromAddress(uint64_t address, AddressType type) override;
    std::shared_ptr<GattSession> sessionFromDeviceId(const std::string& deviceId) override;
    std::string serviceSelector(const Uuid& serviceUuid) override;
    std::vector<DeviceInformation> findAll(const std::string& selector) override;
    std::shared_ptr<GattDeviceService> serviceFromId(const std::string& id) override;

private:
    std::shared_ptr<BluezCore> core_;
};

// "AA:BB:CC:DD:EE:FF" to the 48-bit address, and back; 0 for a malformed text.
uint64_t parseBluezAddress(const std::string& text);
std::string bluezAddressText(uint64_t address);
// "0000xxxx-0000-1000-8000-00805f9b34fb" (any case) to a Uuid; false when malformed.
bool parseUuid(const std::string& text, Uuid& out);

}  // namespace platform::ble

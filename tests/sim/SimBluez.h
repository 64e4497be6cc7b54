#pragma once
// A stand-in for BlueZ's D-Bus service, so that the BlueZ backend runs without a
// radio. It owns "org.bluez" on a bus of the test's own (PrivateBus) and shows the
// objects of BlueZ's documented API: the ObjectManager at "/", an adapter
// (org.bluez.Adapter1 at /org/bluez/hci0: Powered, Discovering, Start/StopDiscovery,
// SetDiscoveryFilter) and on request a second one (/org/bluez/hci1) that discovers on
// its own, a device per address each adapter sees, filed under that adapter as BlueZ
// does (/org/bluez/hciN/dev_..., org.bluez.Device1: Adapter, Address,
// AddressType, Name, RSSI, UUIDs, ServiceData, Connected, ServicesResolved;
// Connect, Disconnect) and, while connected, its GATT services, characteristics
// (org.bluez.GattCharacteristic1: UUID, Flags, MTU, Notifying, Value; WriteValue,
// StartNotify, StopNotify) and their configuration descriptors.
//
// Its devices are those of a simulated air (a SimBleAdapter, with SimBleBridge
// nodes on it): discovery runs a watcher there, Connect opens the device there,
// writes and notifications go through it. As BlueZ does, a property change is
// signalled only when the value changes.
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "platform/ble/SimBle.h"

class QProcess;
class QTemporaryDir;
class QThread;

namespace sim {

// A dbus-daemon of the test's own, on a socket in a temporary folder; works as
// root and as a normal user.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // "unix:path=...,guid=..."; empty when the daemon did not start.
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> daemon_;
    std::string address_;
    std::string error_;
};

struct SimBluezOptions {
    bool adapter = true;  // without one: no Adapter1 object at all
    bool powered = true;
    bool denyAccess = false;  // every call is refused as the bus's policy refuses it (AccessDenied)
    std::string adapterAddress = "00:1A:7D:DA:71:13";
    bool holdManagedObjects = false;  // from the start, as holdManagedObjects()
};

class SimBluez {
public:
    SimBluez(const std::string& busAddress, std::shared_ptr<platform::ble::SimBleAdapter> air,
             SimBluezOptions options = {});
    ~SimBluez();
    SimBluez(const SimBluez&) = delete;
    SimBluez& operator=(const SimBluez&) = delete;

    // Whether it owns "org.bluez" on the bus.
    bool registered() const;
    // The adapter hci0 is turned on or off (its links drop and discovery ends).
    void setPowered(bool powered);
    // Whether hci0, and hci1, discovers for anyone.
    bool discovering() const;
    bool secondAdapterDiscovering() const;
    int connectCalls() const;
    int disconnectCalls() const;

    // Connect replies `ms` after the call (0: at once, -1: only at releaseConnects);
    // the link comes up with the reply. Meanwhile a second Connect of the same
    // device is answered InProgress, and a Disconnect of it cancels the Connect,
    // which then fails, as BlueZ does.
    void delayConnects(int ms);
    void releaseConnects();
    int heldConnects() const;
    // The adapter is unplugged (its links drop, its devices go, then the adapter
    // object; Connects it holds get no reply) and plugged in again.
    void removeAdapter();
    void addAdapter();
    // bluetoothd restarts: the name goes without a signal of its own objects and
    // comes back with a new owner, knowing only the adapter.
    void restart();
    // WriteValue is refused with BlueZ's error text.
    void refuseWrites(bool refuse);
    // Connect fails with this reason (org.bluez.Error.Failed); empty: it connects.
    void failConnects(const std::string& reason);
    // WriteValue is answered with this D-Bus error (as for a characteristic that is
    // gone: org.freedesktop.DBus.Error.UnknownObject, org.bluez.Error.NotConnected);
    // empty: writes go through.
    void failWrites(const std::string& errorName);

    // StartDiscovery goes unanswered until releaseDiscoveryStarts, which stops holding
    // and answers each held call as the adapter then stands (NotReady when it is off).
    void holdDiscoveryStarts();
    void releaseDiscoveryStarts();
    int heldDiscoveryStarts() const;
    // The next `count` StartDiscovery calls that need the radio to start are refused as the
    // kernel refuses them: BlueZ answers InProgress and drops the caller, whose discovery never runs.
    void refuseDiscoveryStarts(int count);
    // The StopDiscovery of an adapter's last client goes unanswered until releaseDiscoveryStops,
    // as while BlueZ waits for the kernel: meanwhile the client stays listed and the adapter
    // discovers (a StartDiscovery of that client is answered InProgress). The release ends the
    // discovery, unlists the client and answers.
    void holdDiscoveryStops();
    void releaseDiscoveryStops();
    int heldDiscoveryStops() const;
    // WriteValue and StartNotify go unanswered until releaseGattCalls, which stops holding
    // and answers each held call as the link then stands.
    void holdGattCalls();
    void releaseGattCalls();
    int heldGattCalls() const;
    // The next `count` GetManagedObjects fail, as from a bluetoothd too busy to answer.
    void failManagedObjects(int count);
    // A bluetoothd that owns its name but does not answer: GetManagedObjects goes
    // unanswered until releaseManagedObjects, which stops holding and answers each
    // held call with the objects as they then stand.
    void holdManagedObjects();
    void releaseManagedObjects();
    // The GetManagedObjects calls held so far and not yet answered.
    int heldManagedObjects() const;
    // While held, the InterfacesRemoved signals wait (as a removal on its way to a
    // client); the release sends them in order.
    void holdRemovals();
    void releaseRemovals();
    // A second adapter, /org/bluez/hci1, powered and without devices, its power switch
    // (as setPowered) and its removal (as removeAdapter).
    void addSecondAdapter();
    void setSecondAdapterPowered(bool powered);
    void removeSecondAdapter();

    class Service;

private:
    void onService(const std::function<void()>& work);

    std::unique_ptr<QThread> thread_;
    Service* service_ = nullptr;  // lives on thread_
};

}  // namespace sim

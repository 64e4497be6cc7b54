// The BlueZ backend against the stand-in on a bus of the test's own: the radio's
// state, advertisements with their service data, and one GATT link from discovery
// to notifications and its loss.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <mutex>
#include <thread>

#include "bearers/GattMeshProxyIo.h"
#include "bearers/GattPbGattBearer.h"
#include "bearers/GattUnprovScanner.h"
#include "platform/ble/BluezBle.h"
#include "platform/ble/MeshUuids.h"
#include "platform/ble/SimBle.h"
#include "sim/SimBluez.h"

using namespace platform::ble;

namespace {

void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "bluez_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool waitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 5000);
}

const std::array<uint8_t, 16> kDeviceUuid = {0xd0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                             0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr uint64_t kAddress = 0xC05040302011;

// An unprovisioned device with the Mesh Provisioning Service.
SimDeviceConfig provisionee()
{
    SimDeviceConfig config;
    config.address = kAddress;
    config.advertisements = {unprovisionedBeacon(kDeviceUuid)};
    config.services = {meshProvisioningService()};
    return config;
}

struct Air {
    explicit Air(sim::SimBluezOptions options = {}, BluezTimeouts timeouts = {2000, 2000, 2000})
    {
        ensureApp();
        bluez = std::make_unique<sim::SimBluez>(bus.address(), sim, options);
        backend = std::make_unique<BluezBleAdapter>(bus.address(), timeouts);
    }
    sim::PrivateBus bus;
    std::shared_ptr<SimBleAdapter> sim = std::make_shared<SimBleAdapter>();
    std::unique_ptr<sim::SimBluez> bluez;
    std::unique_ptr<BluezBleAdapter> backend;
};

// Every advertisement a watcher hands out.
struct Seen {
    std::mutex mutex;
    std::vector<AdvertisementReceived> events;
    size_t count()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

std::shared_ptr<AdvertisementWatcher> watch(BleAdapter& adapter, std::shared_ptr<Seen> seen, std::vector<Uuid> filter = {})
{
    auto w = adapter.createWatcher();
    w->setScanningMode(ScanningMode::Active);
    w->setServiceUuidFilter(std::move(filter));
    w->addReceived([seen](const AdvertisementReceived& e) {
        std::lock_guard lock(seen->mutex);
        seen->events.push_back(e);
    });
    return w;
}

// Data In written is sent back on Data Out.
class Echo : public SimGattPeer {
public:
    void onWrite(SimBleDevice& device, const Uuid&, const std::vector<uint8_t>& value) override
    {
        device.notify(Uuid::fromShortId(kMeshProvisioningDataOut), value);
    }
};

} // namespace

TEST(BluezBackend, reports_what_keeps_the_radio_from_being_used)
{
    {
        Air air(sim::SimBluezOptions{.adapter = false});
        ASSERT_FALSE(air.bus.address().empty()) << air.bus.error();
        EXPECT_EQ(air.backend->radioState(), RadioState::NoAdapter);
    }
    {
        Air air(sim::SimBluezOptions{.denyAccess = true});
        EXPECT_EQ(air.backend->radioState(), RadioState::AccessDenied);
        EXPECT_EQ(radioStateText(RadioState::AccessDenied),
                  "Not allowed to use Bluetooth: add your user to the bluetooth group.");
        EXPECT_THROW(air.backend->createWatcher()->start(), BleError);
    }
    {
        ensureApp();
        sim::PrivateBus bus;  // BlueZ not running on it
        BluezBleAdapter backend(bus.address());
        EXPECT_EQ(backend.radioState(), RadioState::NoService);
        BluezBleAdapter nowhere("unix:path=/nonexistent/bus");
        EXPECT_EQ(nowhere.radioState(), RadioState::NoService);
        EXPECT_EQ(radioStateText(RadioState::NoService).rfind("The Bluetooth service is not running.", 0), 0u);
        try {
            nowhere.createWatcher()->start();
            ADD_FAILURE() << "a scan started without BlueZ";
        } catch (const BleError& e) {
            EXPECT_EQ(e.message(), radioStateText(RadioState::NoService));
        }
    }
    Air air(sim::SimBluezOptions{.powered = false});
    EXPECT_EQ(air.backend->adapterPath(), "/org/bluez/hci0");
    EXPECT_EQ(air.backend->radioState(), RadioState::Off);
    try {
        air.backend->createWatcher()->start();
        ADD_FAILURE() << "a scan started with the radio off";
    } catch (const BleError& e) {
        EXPECT_EQ(e.message(), "Bluetooth is turned off.");
    }
    air.bluez->setPowered(true);
    EXPECT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));
    air.bluez->setPowered(false);
    EXPECT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::Off; }));
}

namespace {

// Why each watcher stopped by itself.
struct Stops {
    std::mutex mutex;
    std::vector<std::string> reasons;
    // Records every stop of `watcher` with its reason.
    static void record(const std::shared_ptr<Stops>& stops, AdvertisementWatcher& watcher)
    {
        watcher.addStopped([stops](const std::string& reason) {
            std::lock_guard lock(stops->mutex);
            stops->reasons.push_back(reason);
        });
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return reasons;
    }
};

std::shared_ptr<AdvertisementWatcher> startCounted(BleAdapter& adapter, std::shared_ptr<Stops> stops)
{
    auto w = adapter.createWatcher();
    Stops::record(stops, *w);
    w->start();
    return w;
}

} // namespace

// A scan and a link end with an event however the radio goes, and a scan after its return discovers again.
TEST(BluezBackend, an_unplugged_adapter_a_radio_turned_off_and_a_bluez_restart_end_scans_and_links)
{
    Air air;
    SimDeviceConfig config = provisionee();
    auto device = air.sim->addDevice(config);

    auto seen = std::make_shared<Seen>();
    auto stops = std::make_shared<Stops>();
    auto w = watch(*air.backend, seen);
    Stops::record(stops, *w);
    w->start();
    ASSERT_TRUE(waitFor([&] { return seen->count() > 0; }));
    auto dev = air.backend->deviceFromAddress(kAddress);
    ASSERT_NE(dev, nullptr);
    std::atomic<int> drops{0};
    dev->addConnectionStatusChanged([&](ConnectionStatus s) {
        if (s == ConnectionStatus::Disconnected)
            ++drops;
    });
    ASSERT_EQ(dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached).status,
              GattCommunicationStatus::Success);

    air.bluez->removeAdapter();
    EXPECT_TRUE(waitFor([&] { return stops->all() == std::vector<std::string>{"No Bluetooth adapter found."}; }));
    EXPECT_TRUE(waitFor([&] { return drops.load() == 1; }));
    EXPECT_EQ(w->status(), WatcherStatus::Aborted);
    EXPECT_EQ(air.backend->radioState(), RadioState::NoAdapter);

    air.bluez->addAdapter();
    ASSERT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));
    auto again = startCounted(*air.backend, stops);
    EXPECT_TRUE(waitFor([&] { return air.bluez->discovering(); }));

    air.bluez->setPowered(false);
    EXPECT_TRUE(waitFor([&] { return stops->all().size() == 2; }));
    EXPECT_EQ(stops->all().back(), "Bluetooth is turned off.");
    air.bluez->setPowered(true);
    ASSERT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));

    auto third = startCounted(*air.backend, stops);
    ASSERT_TRUE(waitFor([&] { return air.bluez->discovering(); }));
    air.bluez->restart();
    EXPECT_TRUE(waitFor([&] { return stops->all().size() == 3; }));
    EXPECT_EQ(stops->all().back(), radioStateText(RadioState::NoService));
    ASSERT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));  // the new owner is read
    auto fourth = startCounted(*air.backend, stops);
    EXPECT_TRUE(waitFor([&] { return air.bluez->discovering(); }));
}

namespace {

// A handle of the device at kAddress, once a scan has seen it; null when none did.
std::shared_ptr<BleDevice> seenDevice(Air& air)
{
    auto seen = std::make_shared<Seen>();
    auto w = watch(*air.backend, seen);
    w->start();
    const bool found = waitFor([&] { return seen->count() > 0; });
    w->stop();
    return found ? air.backend->deviceFromAddress(kAddress) : nullptr;
}

} // namespace

// A close of the handle ends a Connect that BlueZ has not answered, and cancels it in BlueZ at once
// (Disconnect), so the radio stops trying and the next open connects without waiting for it.
TEST(BluezBackend, a_connect_in_flight_is_cancelled_in_bluez_when_its_handle_closes)
{
    Air air({}, BluezTimeouts{2000, 30000, 15000});
    SimDeviceConfig config = provisionee();
    auto device = air.sim->addDevice(config);
    auto dev = seenDevice(air);
    ASSERT_NE(dev, nullptr);

    air.bluez->delayConnects(-1);
    std::atomic<bool> done{false};
    GattServicesResult result;
    std::thread connecting([&] {
        result = dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached);
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return air.bluez->heldConnects() == 1; }));
    dev->close();
    const bool ended = waitFor([&] { return done.load(); });
    const bool cancelled = waitFor([&] { return air.bluez->heldConnects() == 0; });
    if (!ended || !cancelled)
        air.bluez->releaseConnects();  // lets the thread end
    connecting.join();
    ASSERT_TRUE(ended) << "the Connect was waited for";
    EXPECT_EQ(result.status, GattCommunicationStatus::Unreachable);
    EXPECT_EQ(result.error, "The connection attempt was cancelled.");
    EXPECT_TRUE(cancelled) << "BlueZ still holds the Connect (its time-out is 30 s)";
    EXPECT_EQ(air.bluez->disconnectCalls(), 1);
    EXPECT_FALSE(device->isConnected());

    // The next open is not answered InProgress by the old attempt: it connects now.
    air.bluez->delayConnects(0);
    auto again = air.backend->deviceFromAddress(kAddress);
    ASSERT_NE(again, nullptr);
    const auto next = again->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached);
    EXPECT_EQ(next.status, GattCommunicationStatus::Success) << next.error;
    EXPECT_EQ(next.services.size(), 1u);
    EXPECT_EQ(air.bluez->connectCalls(), 2);
    EXPECT_TRUE(device->isConnected());
    again->close();
    EXPECT_TRUE(waitFor([&] { return !device->isConnected(); }));
}

TEST(BluezBackend, advertisements_carry_service_data_rssi_name_and_address_type)
{
    Air air;
    SimDeviceConfig config;
    config.address = kAddress;
    config.addressType = AddressType::Random;
    config.rssi = -47;
    config.advertisements = {unprovisionedBeacon(kDeviceUuid, 0x4020), nameScanResponse("Desk lamp")};
    air.sim->addDevice(config);
    const AdvertisementDataSection expected = config.advertisements[0].dataSections[0];

    auto seen = std::make_shared<Seen>();
    auto proxyOnly = std::make_shared<Seen>();
    auto w = watch(*air.backend, seen, {Uuid::fromShortId(kMeshProvisioningService)});
    auto p = watch(*air.backend, proxyOnly, {Uuid::fromShortId(kMeshProxyService)});
    w->start();
    p->start();
    EXPECT_EQ(w->status(), WatcherStatus::Started);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(seen->mutex);
        return !seen->events.empty() && seen->events.back().localName == "Desk lamp";
    }));
    {
        std::lock_guard lock(seen->mutex);
        const AdvertisementReceived& e = seen->events.back();
        EXPECT_EQ(e.address, kAddress);
        EXPECT_EQ(e.addressType, AddressType::Random);
        EXPECT_EQ(e.rssi, -47);
        ASSERT_EQ(e.dataSections.size(), 1u);
        EXPECT_EQ(e.dataSections[0].dataType, expected.dataType);
        EXPECT_EQ(e.dataSections[0].data, expected.data);  // 0x1827, device UUID, OOB information
    }
    EXPECT_TRUE(air.bluez->discovering());

    // A watcher started later hears of the device BlueZ already knows.
    auto late = std::make_shared<Seen>();
    auto l = watch(*air.backend, late);
    l->start();
    EXPECT_TRUE(waitFor([&] { return late->count() > 0; }));
    EXPECT_EQ(proxyOnly->count(), 0u);

    w->stop();
    p->stop();
    EXPECT_TRUE(air.bluez->discovering());  // one watcher still runs
    l->stop();
    EXPECT_TRUE(waitFor([&] { return !air.bluez->discovering(); }));
}

TEST(BluezBackend, a_gatt_link_from_discovery_to_notifications_and_its_loss)
{
    Air air;
    SimDeviceConfig config = provisionee();
    config.mtu = 104;
    auto device = air.sim->addDevice(config);
    device->setPeer(std::make_shared<Echo>());

    EXPECT_EQ(air.backend->deviceFromAddress(kAddress), nullptr);  // not seen yet
    auto seen = std::make_shared<Seen>();
    auto w = watch(*air.backend, seen);
    w->start();
    ASSERT_TRUE(waitFor([&] { return seen->count() > 0; }));
    w->stop();

    auto dev = air.backend->deviceFromAddress(kAddress, AddressType::Public);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(air.backend->deviceFromAddress(kAddress, AddressType::Random), nullptr);
    EXPECT_EQ(dev->connectionStatus(), ConnectionStatus::Disconnected);
    std::atomic<int> drops{0};
    dev->addConnectionStatusChanged([&](ConnectionStatus s) {
        if (s == ConnectionStatus::Disconnected)
            ++drops;
    });

    EXPECT_TRUE(dev->servicesForUuid(Uuid::fromShortId(kMeshProxyService), CacheMode::Uncached).services.empty());
    auto services = dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached);
    ASSERT_EQ(services.status, GattCommunicationStatus::Success);
    ASSERT_EQ(services.services.size(), 1u);
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(dev->connectionStatus(), ConnectionStatus::Connected);
    auto service = services.services.front();
    EXPECT_EQ(service->session()->maxPduSize(), 104);
    EXPECT_EQ(service->device()->address(), kAddress);

    auto in = service->characteristicsForUuid(Uuid::fromShortId(kMeshProvisioningDataIn), CacheMode::Uncached);
    auto out = service->characteristicsForUuid(Uuid::fromShortId(kMeshProvisioningDataOut), CacheMode::Uncached);
    ASSERT_EQ(in.characteristics.size(), 1u);
    ASSERT_EQ(out.characteristics.size(), 1u);
    struct Values {
        std::mutex mutex;
        std::vector<std::vector<uint8_t>> all;
        size_t count()
        {
            std::lock_guard lock(mutex);
            return all.size();
        }
    };
    auto values = std::make_shared<Values>();
    out.characteristics.front()->addValueChanged([values](const std::vector<uint8_t>& v) {
        std::lock_guard lock(values->mutex);
        values->all.push_back(v);
    });
    EXPECT_EQ(out.characteristics.front()->writeCccd(CccdValue::Indicate), GattCommunicationStatus::ProtocolError);
    EXPECT_EQ(out.characteristics.front()->writeCccd(CccdValue::Notify), GattCommunicationStatus::Success);
    EXPECT_EQ(device->subscription(Uuid::fromShortId(kMeshProvisioningDataOut)), CccdValue::Notify);

    const std::vector<uint8_t> pdu = {0x03, 0x00, 0x05};
    EXPECT_EQ(in.characteristics.front()->writeWithoutResponse(pdu), GattCommunicationStatus::Success);
    EXPECT_EQ(in.characteristics.front()->writeWithoutResponse(pdu), GattCommunicationStatus::Success);
    ASSERT_TRUE(waitFor([&] { return values->count() == 2; }));  // the same value twice is two notifications
    {
        std::lock_guard lock(values->mutex);
        EXPECT_EQ(values->all[0], pdu);
    }
    EXPECT_EQ(air.backend->findAll(air.backend->serviceSelector(Uuid::fromShortId(kMeshProvisioningService))).size(), 1u);

    device->dropLink();
    EXPECT_TRUE(waitFor([&] { return drops.load() == 1; }));
    EXPECT_EQ(dev->connectionStatus(), ConnectionStatus::Disconnected);
    EXPECT_EQ(in.characteristics.front()->writeWithoutResponse(pdu), GattCommunicationStatus::Unreachable);
    EXPECT_EQ(service->characteristicsForUuid(Uuid::fromShortId(kMeshProvisioningDataIn), CacheMode::Uncached).status,
              GattCommunicationStatus::Unreachable);

    // Connected again, then let go: the link drops when the last handle closes.
    ASSERT_EQ(dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached).services.size(), 1u);
    EXPECT_TRUE(device->isConnected());
    dev->close();
    EXPECT_TRUE(waitFor([&] { return !device->isConnected(); }));
}

TEST(BluezBackend, a_device_that_refuses_the_connection_is_unreachable)
{
    Air air;
    SimDeviceConfig config = provisionee();
    auto device = air.sim->addDevice(config);
    SimDeviceFaults faults;
    faults.refuseConnection = true;
    device->setFaults(faults);
    auto seen = std::make_shared<Seen>();
    auto w = watch(*air.backend, seen);
    w->start();
    ASSERT_TRUE(waitFor([&] { return seen->count() > 0; }));
    auto dev = air.backend->deviceFromAddress(kAddress);
    ASSERT_NE(dev, nullptr);
    auto result = dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached);
    EXPECT_EQ(result.status, GattCommunicationStatus::Unreachable);
    EXPECT_TRUE(result.services.empty());
    EXPECT_EQ(result.error, "le-connection-abort-by-local");  // BlueZ's own reason
    EXPECT_EQ(air.bluez->connectCalls(), 1);
}

TEST(BluezBackend, a_refused_write_is_an_error_with_bluez_reason)
{
    Air air;
    SimDeviceConfig config = provisionee();
    air.sim->addDevice(config);
    auto seen = std::make_shared<Seen>();
    auto w = watch(*air.backend, seen);
    w->start();
    ASSERT_TRUE(waitFor([&] { return seen->count() > 0; }));
    auto dev = air.backend->deviceFromAddress(kAddress);
    ASSERT_NE(dev, nullptr);
    auto services = dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached);
    ASSERT_EQ(services.services.size(), 1u);
    auto in = services.services.front()->characteristicsForUuid(Uuid::fromShortId(kMeshProvisioningDataIn),
                                                                CacheMode::Uncached);
    ASSERT_EQ(in.characteristics.size(), 1u);
    air.bluez->refuseWrites(true);
    const std::vector<uint8_t> pdu = {0x03, 0x00, 0x05};
    try {
        in.characteristics.front()->writeWithoutResponse(pdu);
        ADD_FAILURE() << "a refused write passed";
    } catch (const BleError& e) {
        EXPECT_EQ(e.message(), "Operation failed with ATT error: 0x0e");
    }
}

// A StartDiscovery that BlueZ answers NotReady after the radio went away leaves no count behind: the next scan discovers.
TEST(BluezBackend, a_scan_after_the_radio_went_away_during_a_start_discovers)
{
    Air air;
    air.sim->addDevice(provisionee());
    air.bluez->holdDiscoveryStarts();
    auto stops = std::make_shared<Stops>();
    auto first = air.backend->createWatcher();
    Stops::record(stops, *first);
    std::string failure = "started";
    std::thread starting([&] {
        try {
            first->start();
        } catch (const BleError& e) {
            failure = e.message();
        }
    });
    const bool held = waitFor([&] { return air.bluez->heldDiscoveryStarts() == 1; });
    if (held)
        air.bluez->setPowered(false);
    const bool aborted = held && waitFor([&] { return first->status() == WatcherStatus::Aborted; });
    air.bluez->releaseDiscoveryStarts();  // answered as the adapter stands now: NotReady
    starting.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(aborted);
    EXPECT_EQ(failure, "Bluetooth is turned off.");
    EXPECT_EQ(stops->all(), std::vector<std::string>{"Bluetooth is turned off."});

    air.bluez->setPowered(true);
    ASSERT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));
    auto seen = std::make_shared<Seen>();
    auto again = watch(*air.backend, seen);
    again->start();
    EXPECT_TRUE(waitFor([&] { return air.bluez->discovering() && seen->count() > 0; }));
    again->stop();
    EXPECT_TRUE(waitFor([&] { return !air.bluez->discovering(); }));
}

// A scan started while the removal of the adapter in use is still on its way to
// the backend fails with what happened, not with the bus's words, and the next
// one, once the adapter is back, discovers.
TEST(BluezBackend, a_scan_started_before_the_removal_of_its_adapter_arrives_says_it_was_removed)
{
    Air air;
    air.sim->addDevice(provisionee());
    ASSERT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));
    air.bluez->holdRemovals();
    air.bluez->removeAdapter();
    ASSERT_EQ(air.backend->radioState(), RadioState::On);  // nothing told it yet
    auto early = air.backend->createWatcher();
    std::string failure = "started";
    try {
        early->start();
    } catch (const BleError& e) {
        failure = e.message();
    }
    EXPECT_EQ(failure, "The Bluetooth adapter in use was removed.");

    air.bluez->releaseRemovals();
    ASSERT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::NoAdapter; }));
    air.bluez->addAdapter();
    ASSERT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));
    auto seen = std::make_shared<Seen>();
    auto again = watch(*air.backend, seen);
    again->start();
    EXPECT_TRUE(waitFor([&] { return air.bluez->discovering() && seen->count() > 0; }));
    again->stop();
}

// bluetoothd owns its name but does not answer the first GetManagedObjects: it is asked again, and its answer followed.
TEST(BluezBackend, a_bluez_too_busy_to_answer_at_start_is_asked_again)
{
    ensureApp();
    sim::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    sim::SimBluez bluez(bus.address(), std::make_shared<SimBleAdapter>());
    bluez.failManagedObjects(1);
    BluezBleAdapter backend(bus.address());
    ASSERT_EQ(backend.radioState(), RadioState::NotAnswering);  // the first answer was an error
    EXPECT_TRUE(waitFor([&] { return backend.radioState() == RadioState::On; }));
    EXPECT_EQ(backend.adapterPath(), "/org/bluez/hci0");
    bluez.setPowered(false);  // and the mirror follows BlueZ's signals from then on
    EXPECT_TRUE(waitFor([&] { return backend.radioState() == RadioState::Off; }));
}

// Another adapter turned off neither ends the scans nor changes the state of the adapter in use.
TEST(BluezBackend, only_the_adapter_in_use_counts)
{
    Air air;
    air.sim->addDevice(provisionee());
    auto seen = std::make_shared<Seen>();
    auto stops = std::make_shared<Stops>();
    auto w = watch(*air.backend, seen);
    Stops::record(stops, *w);
    w->start();
    ASSERT_TRUE(waitFor([&] { return seen->count() > 0; }));

    air.bluez->addSecondAdapter();
    air.bluez->setSecondAdapterPowered(false);
    // A device that appears after the change is signalled after it, and still reaches the watcher.
    SimDeviceConfig later = provisionee();
    later.address = kAddress + 1;
    later.advertisements = {unprovisionedBeacon({0xd1, 0x01})};
    air.sim->addDevice(later)->advertise();
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(seen->mutex);
        return std::any_of(seen->events.begin(), seen->events.end(),
                           [](const AdvertisementReceived& e) { return e.address == kAddress + 1; });
    }));
    EXPECT_TRUE(stops->all().empty());
    EXPECT_EQ(w->status(), WatcherStatus::Started);
    EXPECT_EQ(air.backend->radioState(), RadioState::On);
    EXPECT_EQ(air.backend->adapterPath(), "/org/bluez/hci0");

    air.bluez->setPowered(false);  // the adapter in use
    EXPECT_TRUE(waitFor([&] { return stops->all() == std::vector<std::string>{"Bluetooth is turned off."}; }));
}

namespace {

const std::string kFirstAdapter = "/org/bluez/hci0";
const std::string kSecondAdapter = "/org/bluez/hci1";

bool sawAddress(Seen& seen, uint64_t address)
{
    std::lock_guard lock(seen.mutex);
    return std::any_of(seen.events.begin(), seen.events.end(),
                       [&](const AdvertisementReceived& e) { return e.address == address; });
}

// Whether the stand-in's adapter at `path` discovers.
bool discoveringOn(sim::SimBluez& bluez, const std::string& path)
{
    return path == kSecondAdapter ? bluez.secondAdapterDiscovering() : bluez.discovering();
}

// hci0 unplugged while hci1 stays, so that hci1 is the adapter in use, then a scan
// started there, then hci0 plugged in again and the adapter in use once more. Null
// when one of the steps did not come.
std::shared_ptr<AdvertisementWatcher> scanOnSecondAdapter(Air& air, std::shared_ptr<Seen> seen, std::shared_ptr<Stops> stops)
{
    air.bluez->removeAdapter();
    if (!waitFor([&] { return air.backend->adapterPath() == kSecondAdapter; }))
        return nullptr;
    auto w = watch(*air.backend, seen);
    Stops::record(stops, *w);
    w->start();
    if (!waitFor([&] { return air.bluez->secondAdapterDiscovering() && seen->count() > 0; }))
        return nullptr;
    air.bluez->addAdapter();
    if (!waitFor([&] { return air.backend->adapterPath() == kFirstAdapter; }))
        return nullptr;
    return w;
}

struct AdapterLoss {
    const char* name;
    bool onSecond;  // the scan runs on hci1 while hci0 is in use
    std::function<void(sim::SimBluez&)> lose;
    std::string reason;
    std::string nextAdapter;
};

void scanThroughAdapterLoss(const AdapterLoss& c)
{
    Air air;
    air.sim->addDevice(provisionee());
    air.bluez->addSecondAdapter();
    auto seen = std::make_shared<Seen>();
    auto stops = std::make_shared<Stops>();
    std::shared_ptr<AdvertisementWatcher> w;
    if (c.onSecond) {
        w = scanOnSecondAdapter(air, seen, stops);
        ASSERT_NE(w, nullptr) << "no scan on hci1";
    } else {
        w = startCounted(*air.backend, stops);
        ASSERT_TRUE(waitFor([&] { return air.bluez->discovering(); }));
    }
    c.lose(*air.bluez);
    EXPECT_TRUE(waitFor([&] { return !stops->all().empty(); })) << "the scan was never told it ended";
    EXPECT_EQ(stops->all(), std::vector<std::string>{c.reason});
    EXPECT_EQ(w->status(), WatcherStatus::Aborted);
    EXPECT_EQ(air.backend->radioState(), RadioState::On);
    EXPECT_EQ(air.backend->adapterPath(), c.nextAdapter);

    auto nextSeen = std::make_shared<Seen>();
    auto next = watch(*air.backend, nextSeen);
    next->start();
    EXPECT_TRUE(waitFor([&] { return discoveringOn(*air.bluez, c.nextAdapter) && nextSeen->count() > 0; }));
}

} // namespace

// A scan stays on the adapter it started on when another comes into use: it goes on hearing what its
// adapter hears, the devices it found connect through it, and its StopDiscovery goes where its
// StartDiscovery went; a scan started meanwhile discovers on the adapter in use.
TEST(BluezBackend, a_scan_keeps_the_adapter_it_started_on)
{
    Air air;
    air.sim->addDevice(provisionee());
    air.bluez->addSecondAdapter();
    auto seen = std::make_shared<Seen>();
    auto stops = std::make_shared<Stops>();
    auto w = scanOnSecondAdapter(air, seen, stops);
    ASSERT_NE(w, nullptr) << "no scan on hci1";
    EXPECT_EQ(air.backend->radioState(), RadioState::On);

    SimDeviceConfig later = provisionee();
    later.address = kAddress + 1;
    later.advertisements = {unprovisionedBeacon({0xd1, 0x01})};
    air.sim->addDevice(later)->advertise();
    EXPECT_TRUE(waitFor([&] { return sawAddress(*seen, kAddress + 1); })) << "the scan on hci1 heard nothing more";
    EXPECT_EQ(w->status(), WatcherStatus::Started);
    EXPECT_TRUE(stops->all().empty());

    auto dev = air.backend->deviceFromAddress(kAddress + 1);
    ASSERT_NE(dev, nullptr) << "a device the scan found cannot be opened";
    EXPECT_EQ(dev->deviceId().rfind(kSecondAdapter + "/", 0), 0u) << dev->deviceId();
    EXPECT_EQ(dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached).status,
              GattCommunicationStatus::Success);
    dev->close();

    auto onFirst = std::make_shared<Seen>();
    auto w0 = watch(*air.backend, onFirst);
    w0->start();
    EXPECT_TRUE(waitFor([&] { return air.bluez->discovering(); })) << "no StartDiscovery reached hci0";
    EXPECT_TRUE(waitFor([&] { return sawAddress(*onFirst, kAddress); }));

    w->stop();
    EXPECT_TRUE(waitFor([&] { return !air.bluez->secondAdapterDiscovering(); })) << "hci1 goes on discovering";
    EXPECT_TRUE(air.bluez->discovering());
    w0->stop();
    EXPECT_TRUE(waitFor([&] { return !air.bluez->discovering(); }));
}

// A scan ends with what happened to its own adapter, whichever adapter is in use, and the next scan
// discovers on the adapter in use.
TEST(BluezBackend, a_scan_ends_with_what_happened_to_its_adapter)
{
    const AdapterLoss cases[] = {
        {"the adapter in use unplugged while another stays", false, [](sim::SimBluez& b) { b.removeAdapter(); },
         "The Bluetooth adapter in use was removed.", kSecondAdapter},
        {"its adapter turned off after another came into use", true,
         [](sim::SimBluez& b) { b.setSecondAdapterPowered(false); }, "Bluetooth is turned off.", kFirstAdapter},
        {"its adapter unplugged after another came into use", true, [](sim::SimBluez& b) { b.removeSecondAdapter(); },
         "The Bluetooth adapter in use was removed.", kFirstAdapter},
    };
    for (const AdapterLoss& c : cases) {
        SCOPED_TRACE(c.name);
        scanThroughAdapterLoss(c);
    }
}

// A close that has found the device unused, overtaken by a new handle of the same device whose Connect
// reaches BlueZ first: its Disconnect, asked again on the event thread, leaves that Connect alone.
TEST(BluezBackend, a_close_overtaken_by_a_new_open_of_the_device_cancels_nothing_of_it)
{
    Air air({}, BluezTimeouts{2000, 30000, 15000});
    auto device = air.sim->addDevice(provisionee());
    auto dev = seenDevice(air);
    ASSERT_NE(dev, nullptr);

    // The first handle's Connect is held by BlueZ.
    air.bluez->delayConnects(-1);
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached);
        firstDone = true;
    });
    const bool held = waitFor([&] { return air.bluez->heldConnects() == 1; });

    // Between the close's check and its Disconnect, a second handle opens the device and its Connect
    // reaches BlueZ (answered InProgress: it waits for the held one).
    std::shared_ptr<BleDevice> again;
    GattServicesResult second;
    std::thread secondThread;
    bool overtaken = false;
    air.backend->setBeforeReleaseHookForTesting([&] {
        air.backend->setBeforeReleaseHookForTesting(nullptr);
        again = air.backend->deviceFromAddress(kAddress);
        if (!again)
            return;
        secondThread = std::thread(
            [&] { second = again->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached); });
        overtaken = waitFor([&] { return air.bluez->connectCalls() == 2; });
    });
    if (held)
        dev->close();
    const bool firstEnded = waitFor([&] { return firstDone.load(); });
    air.bluez->releaseConnects();  // the held Connect succeeds, unless it was cancelled
    first.join();
    if (secondThread.joinable())
        secondThread.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(overtaken) << "the second handle's Connect did not reach BlueZ";
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(second.status, GattCommunicationStatus::Success) << second.error;
    EXPECT_EQ(second.services.size(), 1u);
    EXPECT_EQ(air.bluez->disconnectCalls(), 0);
    EXPECT_TRUE(device->isConnected());

    again->close();  // the last handle: now the link goes
    EXPECT_TRUE(waitFor([&] { return !device->isConnected(); }));
}

// bluetoothd owns its name but does not answer GetManagedObjects: BlueZ's signals are still
// followed meanwhile, and the backend closes without waiting for the answer.
TEST(BluezBackend, a_bluez_that_does_not_answer_holds_neither_its_signals_nor_the_close)
{
    Air air({}, BluezTimeouts{.reloadMs = 60000});  // the call stays unanswered for the whole test
    ASSERT_EQ(air.backend->radioState(), RadioState::On);
    air.bluez->holdManagedObjects();
    air.bluez->restart();  // the new owner is asked for its objects, and does not answer
    ASSERT_TRUE(waitFor([&] { return air.bluez->heldManagedObjects() == 1; }));
    air.bluez->addSecondAdapter();
    const bool followed = QTest::qWaitFor([&] { return air.backend->adapterPath() == "/org/bluez/hci1"; }, 1000);
    EXPECT_TRUE(followed) << "a signal waited for the unanswered call";

    std::atomic<bool> closed{false};
    std::thread closing([&] {
        air.backend.reset();
        closed = true;
    });
    const bool quick = QTest::qWaitFor([&] { return closed.load(); }, 1000);
    air.bluez->releaseManagedObjects();  // the answer reaches a backend that is gone
    closing.join();
    EXPECT_TRUE(quick) << "the close waited for the unanswered call";
}

// bluetoothd owns its name but does not answer when the tool starts: the state says so, and once
// it answers the mirror loads.
TEST(BluezBackend, a_bluez_that_does_not_answer_is_told_apart_and_followed_once_it_answers)
{
    Air air(sim::SimBluezOptions{.holdManagedObjects = true}, BluezTimeouts{.reloadMs = 300, .reloadRetryMs = 50});
    ASSERT_EQ(air.backend->radioState(), RadioState::NotAnswering);  // its first answer timed out
    EXPECT_EQ(radioStateText(RadioState::NotAnswering), "The Bluetooth service is not answering.");
    EXPECT_EQ(radioStateAdvice(RadioState::NotAnswering), "Restart it: sudo systemctl restart bluetooth.");
    try {
        air.backend->createWatcher()->start();
        ADD_FAILURE() << "a scan started without BlueZ's objects";
    } catch (const BleError& e) {
        EXPECT_EQ(e.message(), "The Bluetooth service is not answering.");
    }
    // Asked again, one call at a time.
    ASSERT_TRUE(waitFor([&] { return air.bluez->heldManagedObjects() >= 2; }));
    air.bluez->releaseManagedObjects();
    EXPECT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));
    EXPECT_EQ(air.backend->adapterPath(), "/org/bluez/hci0");
    auto seen = std::make_shared<Seen>();
    air.sim->addDevice(provisionee());
    auto w = watch(*air.backend, seen);
    w->start();
    EXPECT_TRUE(waitFor([&] { return seen->count() > 0; }));
}

// bluetoothd answered once and then went silent: a scan's start ends after the call's time-out with
// the state the card shows, not the bus's words; the card says so; BlueZ is asked again and, once it
// answers, followed.
TEST(BluezBackend, a_bluez_gone_silent_after_answering_fails_the_scan_and_is_told_on_the_card)
{
    Air air({}, BluezTimeouts{.callMs = 200, .reloadMs = 200, .reloadRetryMs = 50});
    ASSERT_EQ(air.backend->radioState(), RadioState::On);
    air.sim->addDevice(provisionee());
    air.bluez->holdManagedObjects();
    air.bluez->holdDiscoveryStarts();
    std::string failure = "started";
    try {
        air.backend->createWatcher()->start();
    } catch (const BleError& e) {
        failure = e.message();
    }
    EXPECT_EQ(failure, "The Bluetooth service is not answering.");
    EXPECT_EQ(air.backend->radioState(), RadioState::NotAnswering);
    EXPECT_TRUE(waitFor([&] { return air.bluez->heldManagedObjects() >= 1; })) << "BlueZ was not asked again";
    EXPECT_EQ(air.backend->radioState(), RadioState::NotAnswering);

    air.bluez->releaseDiscoveryStarts();
    air.bluez->releaseManagedObjects();
    ASSERT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));
    auto seen = std::make_shared<Seen>();
    auto w = watch(*air.backend, seen);
    w->start();
    EXPECT_TRUE(waitFor([&] { return seen->count() > 0; }));
    w->stop();
    EXPECT_TRUE(waitFor([&] { return !air.bluez->discovering(); }));
}

namespace {

struct HeldStartClose {
    const char* name;
    // Starts what sends StartDiscovery; returns the close that must not wait for its answer.
    std::function<std::function<void()>(std::shared_ptr<BleAdapter>)> start;
};

} // namespace

// A StartDiscovery that bluetoothd holds unanswered: closing the proxy (as stopping the host does on
// the GUI thread) and dropping the unprovisioned scanner abandon it at once, and when BlueZ answers
// at last, the discovery it started for no one is stopped.
TEST(BluezBackend, closing_never_waits_for_a_discovery_start_bluez_holds)
{
    GattTimings timings;
    timings.proxyScanStopPauseMs = 0;
    timings.unprovScanStopPauseMs = 0;
    const HeldStartClose cases[] = {
        {"the proxy scan, closed with closeAndWait",
         [timings](std::shared_ptr<BleAdapter> adapter) {
             auto io = std::make_shared<GattMeshProxyIo>(adapter, timings);
             io->scanProxyDevices(10000, nullptr);
             return std::function<void()>([io] { io->closeAndWait(); });
         }},
        {"the proxy open's wait for its advert, closed with closeAndWait",
         [timings](std::shared_ptr<BleAdapter> adapter) {
             auto io = std::make_shared<GattMeshProxyIo>(adapter, timings);
             NodeRecord node;
             node.unicast = 0x0005;
             node.mac = {0x11, 0x20, 0x30, 0x40, 0x50, 0xC0};
             io->open(node, nullptr);
             return std::function<void()>([io] { io->closeAndWait(); });
         }},
        {"the unprovisioned scan, its scanner dropped",
         [timings](std::shared_ptr<BleAdapter> adapter) {
             auto scanner = std::make_shared<GattUnprovScanner>(adapter, timings);
             scanner->startScan();
             return std::function<void()>([scanner]() mutable { scanner.reset(); });
         }},
    };
    for (const HeldStartClose& c : cases) {
        SCOPED_TRACE(c.name);
        Air air({}, BluezTimeouts{.callMs = 5000});
        air.sim->addDevice(provisionee());
        air.bluez->holdDiscoveryStarts();
        std::shared_ptr<BleAdapter> adapter(air.backend.get(), [](BleAdapter*) {});
        std::function<void()> close = c.start(adapter);
        ASSERT_TRUE(waitFor([&] { return air.bluez->heldDiscoveryStarts() == 1; }));
        std::atomic<bool> closed{false};
        std::thread closing([&] {
            close();
            close = nullptr;
            closed = true;
        });
        const bool quick = QTest::qWaitFor([&] { return closed.load(); }, 1000);
        air.bluez->releaseDiscoveryStarts();
        closing.join();
        EXPECT_TRUE(quick) << "the close waited for the unanswered StartDiscovery";
        EXPECT_TRUE(waitFor([&] { return !air.bluez->discovering(); })) << "BlueZ discovers for no one";
        EXPECT_EQ(air.backend->radioState(), RadioState::On);
    }
}

namespace {

// A link over the proxy connection or the PB-GATT bearer, as the tool holds one.
struct HeldCallLink {
    virtual ~HeldCallLink() = default;
    virtual void open() = 0;
    virtual bool isOpen() = 0;
    virtual void send() = 0;
    virtual void closeAndWait() = 0;
    std::atomic<bool> lost{false};  // a link lost or a write failure was reported
};

struct ProxyLink : HeldCallLink {
    explicit ProxyLink(std::shared_ptr<BleAdapter> adapter) : io(std::move(adapter), GattTimings{})
    {
        io.setLinkLostCallback([this](const QString&) { lost = true; });
    }
    void open() override { io.openAddress(kAddress, {}, nullptr); }
    bool isOpen() override { return io.isOpen(); }
    void send() override
    {
        const uint8_t pdu[] = {0x00, 0x01, 0x02, 0x03};
        io.sendProxyPdu(pdu, sizeof pdu);
    }
    void closeAndWait() override { io.closeAndWait(); }
    GattMeshProxyIo io;
};

struct PbGattLink : HeldCallLink {
    explicit PbGattLink(std::shared_ptr<BleAdapter> adapter) : bearer(std::move(adapter))
    {
        bearer.setWriteFailedCallback([this](const std::string&) { lost = true; });
    }
    void open() override
    {
        FoundDevice found;
        found.mac = {0x11, 0x20, 0x30, 0x40, 0x50, 0xC0};
        bearer.open(found, nullptr);
    }
    bool isOpen() override { return bearer.isOpen(); }
    void send() override
    {
        const uint8_t pdu[] = {0x00, 0x05};
        bearer.sendPdu(pdu, sizeof pdu);
    }
    void closeAndWait() override { bearer.closeAndWait(); }
    GattPbGattBearer bearer;
};

} // namespace

// A WriteValue or StartNotify that bluetoothd holds unanswered: closing the proxy connection or the
// PB-GATT bearer abandons it at once, and reports no loss of a link that the close itself ends.
TEST(BluezBackend, closing_never_waits_for_a_gatt_call_bluez_holds)
{
    struct Case {
        const char* name;
        bool proxy;
        bool write;  // a write on the open link; else the open's StartNotify
    };
    const Case cases[] = {
        {"the proxy open's StartNotify", true, false},
        {"a write on the open proxy link", true, true},
        {"the PB-GATT open's StartNotify", false, false},
        {"a write on the open PB-GATT link", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Air air({}, BluezTimeouts{.callMs = 5000});
        SimDeviceConfig config = provisionee();
        config.services = {meshProvisioningService(), meshProxyService()};
        air.sim->addDevice(config);
        ASSERT_NE(seenDevice(air), nullptr);
        std::shared_ptr<BleAdapter> adapter(air.backend.get(), [](BleAdapter*) {});
        std::unique_ptr<HeldCallLink> link;
        if (c.proxy)
            link = std::make_unique<ProxyLink>(adapter);
        else
            link = std::make_unique<PbGattLink>(adapter);
        if (!c.write)
            air.bluez->holdGattCalls();
        link->open();
        if (c.write) {
            ASSERT_TRUE(waitFor([&] { return link->isOpen(); }));
            air.bluez->holdGattCalls();
            link->send();
        }
        ASSERT_TRUE(waitFor([&] { return air.bluez->heldGattCalls() == 1; }));
        std::atomic<bool> closed{false};
        std::thread closing([&] {
            link->closeAndWait();
            closed = true;
        });
        const bool quick = QTest::qWaitFor([&] { return closed.load(); }, 1000);
        air.bluez->releaseGattCalls();
        closing.join();
        EXPECT_TRUE(quick) << "the close waited for the unanswered call";
        QCoreApplication::processEvents();
        EXPECT_FALSE(link->lost) << "the close was reported as a lost link";
        EXPECT_EQ(air.backend->radioState(), RadioState::On);
    }
}

// The adapter is unplugged while BlueZ has not answered a Connect through it: BlueZ drops the call
// without a reply, and the attempt ends at once with what happened.
TEST(BluezBackend, a_connect_pending_when_its_adapter_goes_ends_with_the_reason)
{
    Air air({}, BluezTimeouts{2000, 8000, 2000});
    air.sim->addDevice(provisionee());
    auto dev = seenDevice(air);
    ASSERT_NE(dev, nullptr);
    air.bluez->delayConnects(-1);
    std::atomic<bool> done{false};
    GattServicesResult result;
    std::thread connecting([&] {
        result = dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached);
        done = true;
    });
    const bool held = waitFor([&] { return air.bluez->heldConnects() == 1; });
    if (held)
        air.bluez->removeAdapter();
    const bool ended = waitFor([&] { return done.load(); });
    connecting.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(ended) << "the Connect was waited out";
    EXPECT_EQ(result.status, GattCommunicationStatus::Unreachable);
    EXPECT_EQ(result.error, "The Bluetooth adapter in use was removed.");
}

namespace {

const std::string kRefusedScan = "The Bluetooth adapter refused to start scanning: scan again, or turn it off and on "
                                 "(bluetoothctl power off, then power on).";

// Why the start of `w` failed; "started" when it did not.
std::string startFailure(AdvertisementWatcher& w)
{
    try {
        w.start();
    } catch (const BleError& e) {
        return e.message();
    }
    return "started";
}

} // namespace

// BlueZ answers InProgress, and drops us, when the kernel refused to start discovering: nothing
// discovers, so the scan fails with a reason, and so does a scan that joined that StartDiscovery on its
// way. Neither keeps a count: the next scan asks BlueZ again and discovers.
TEST(BluezBackend, a_refused_start_discovery_is_never_a_scan)
{
    Air air;
    air.sim->addDevice(provisionee());
    air.bluez->refuseDiscoveryStarts(1);
    auto alone = air.backend->createWatcher();
    EXPECT_EQ(startFailure(*alone), kRefusedScan);
    EXPECT_EQ(alone->status(), WatcherStatus::Aborted);

    // A second scan joins the first one's StartDiscovery while BlueZ holds it.
    air.bluez->holdDiscoveryStarts();
    auto first = air.backend->createWatcher();
    auto joined = air.backend->createWatcher();
    std::string firstFailure;
    std::string joinedFailure;
    std::thread starting([&] { firstFailure = startFailure(*first); });
    const bool held = waitFor([&] { return air.bluez->heldDiscoveryStarts() == 1; });
    std::thread joining([&] { joinedFailure = startFailure(*joined); });
    const bool counted = waitFor([&] { return joined->status() == WatcherStatus::Started; });
    air.bluez->refuseDiscoveryStarts(1);
    air.bluez->releaseDiscoveryStarts();
    starting.join();
    joining.join();
    ASSERT_TRUE(held) << "no StartDiscovery reached BlueZ";
    ASSERT_TRUE(counted);
    EXPECT_EQ(firstFailure, kRefusedScan);
    EXPECT_EQ(joinedFailure, kRefusedScan);
    EXPECT_EQ(joined->status(), WatcherStatus::Aborted);

    auto seen = std::make_shared<Seen>();
    auto next = watch(*air.backend, seen);
    EXPECT_EQ(startFailure(*next), "started");
    EXPECT_TRUE(waitFor([&] { return air.bluez->discovering() && seen->count() > 0; })) << "no StartDiscovery was sent";
}

// A scan started while our own StopDiscovery is still completing in BlueZ (which answers a start
// InProgress meanwhile, and ends the discovery once the stop lands) discovers after it.
TEST(BluezBackend, a_scan_started_while_the_last_stop_completes_discovers_after_it)
{
    Air air;
    air.sim->addDevice(provisionee());
    auto before = air.backend->createWatcher();
    before->start();
    ASSERT_TRUE(waitFor([&] { return air.bluez->discovering(); }));
    air.bluez->holdDiscoveryStops();
    before->stop();
    ASSERT_TRUE(waitFor([&] { return air.bluez->heldDiscoveryStops() == 1; }));

    auto seen = std::make_shared<Seen>();
    auto next = watch(*air.backend, seen);
    std::string failure;
    std::thread starting([&] { failure = startFailure(*next); });
    const bool counted = waitFor([&] { return next->status() == WatcherStatus::Started; });
    air.bluez->releaseDiscoveryStops();
    starting.join();
    ASSERT_TRUE(counted);
    EXPECT_EQ(failure, "started");

    SimDeviceConfig later = provisionee();
    later.address = kAddress + 1;
    later.advertisements = {unprovisionedBeacon({0xd1, 0x01})};
    air.sim->addDevice(later)->advertise();
    EXPECT_TRUE(waitFor([&] { return sawAddress(*seen, kAddress + 1); })) << "the scan heard nothing once the stop landed";
    EXPECT_TRUE(air.bluez->discovering());
    next->stop();
    EXPECT_TRUE(waitFor([&] { return !air.bluez->discovering(); }));
}

// hci0 off and hci1 on: hci1 is the adapter in use, the state is On and a scan discovers and connects
// through it. The adapter in use follows the power switches (the first listed that is on, the first
// listed when none is), while a running scan keeps its adapter.
TEST(BluezBackend, a_powered_adapter_is_the_adapter_in_use)
{
    Air air(sim::SimBluezOptions{.powered = false});
    air.sim->addDevice(provisionee());
    air.bluez->addSecondAdapter();
    EXPECT_TRUE(waitFor([&] { return air.backend->adapterPath() == kSecondAdapter; }));
    EXPECT_EQ(air.backend->radioState(), RadioState::On);
    auto seen = std::make_shared<Seen>();
    auto stops = std::make_shared<Stops>();
    auto w = watch(*air.backend, seen);
    Stops::record(stops, *w);
    EXPECT_EQ(startFailure(*w), "started");
    EXPECT_TRUE(waitFor([&] { return air.bluez->secondAdapterDiscovering() && seen->count() > 0; }));
    EXPECT_FALSE(air.bluez->discovering());
    auto dev = air.backend->deviceFromAddress(kAddress);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->deviceId().rfind(kSecondAdapter + "/", 0), 0u) << dev->deviceId();
    EXPECT_EQ(dev->servicesForUuid(Uuid::fromShortId(kMeshProvisioningService), CacheMode::Uncached).status,
              GattCommunicationStatus::Success);
    dev->close();

    air.bluez->setPowered(true);
    EXPECT_TRUE(waitFor([&] { return air.backend->adapterPath() == kFirstAdapter; }));
    air.bluez->setPowered(false);
    EXPECT_TRUE(waitFor([&] { return air.backend->adapterPath() == kSecondAdapter; }));
    EXPECT_EQ(air.backend->radioState(), RadioState::On);
    EXPECT_EQ(w->status(), WatcherStatus::Started);
    EXPECT_TRUE(stops->all().empty());

    air.bluez->setSecondAdapterPowered(false);
    EXPECT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::Off; }));
    EXPECT_EQ(air.backend->adapterPath(), kFirstAdapter);
    EXPECT_TRUE(waitFor([&] { return stops->all() == std::vector<std::string>{"Bluetooth is turned off."}; }));
}

// Two scans wait for one StartDiscovery that BlueZ holds. The first is stopped, as a close stops it:
// its start returns at once, while the one that joined waits for BlueZ's answer and ends with it.
TEST(BluezBackend, a_scan_stopped_during_its_start_leaves_the_answer_to_the_scan_that_joined_it)
{
    Air air({}, BluezTimeouts{.callMs = 5000});
    air.sim->addDevice(provisionee());
    air.bluez->holdDiscoveryStarts();
    auto first = air.backend->createWatcher();
    auto joined = air.backend->createWatcher();
    std::string firstFailure;
    std::string joinedFailure;
    std::atomic<bool> firstDone{false};
    std::atomic<bool> joinedDone{false};
    std::thread starting([&] {
        firstFailure = startFailure(*first);
        firstDone = true;
    });
    const bool held = waitFor([&] { return air.bluez->heldDiscoveryStarts() == 1; });
    std::thread joining([&] {
        joinedFailure = startFailure(*joined);
        joinedDone = true;
    });
    const bool counted = waitFor([&] { return joined->status() == WatcherStatus::Started; });
    first->stop();
    const bool quick = QTest::qWaitFor([&] { return firstDone.load(); }, 1000);
    const bool joinedWaited = !joinedDone;
    air.bluez->refuseDiscoveryStarts(1);
    air.bluez->releaseDiscoveryStarts();
    starting.join();
    joining.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(counted);
    EXPECT_TRUE(quick) << "the stopped scan waited for BlueZ";
    EXPECT_EQ(firstFailure, "started");
    EXPECT_TRUE(joinedWaited) << "the joined scan did not wait for BlueZ's answer";
    EXPECT_EQ(joinedFailure, kRefusedScan);
    EXPECT_EQ(joined->status(), WatcherStatus::Aborted);
}

// Our StopDiscovery held by BlueZ: a scan started meanwhile waits for it, but a stop of that scan
// (as a close) ends the wait at once; and a StopDiscovery left unanswered holds a new scan only for
// the call's time-out, after which the card says that BlueZ is not answering.
TEST(BluezBackend, a_discovery_stop_bluez_holds_holds_a_new_scan_only_until_it_is_stopped_or_times_out)
{
    for (const int callMs : {5000, 300}) {
        SCOPED_TRACE(callMs);
        Air air({}, BluezTimeouts{.callMs = callMs, .reloadMs = 2000, .reloadRetryMs = 50});
        air.sim->addDevice(provisionee());
        auto before = air.backend->createWatcher();
        before->start();
        ASSERT_TRUE(waitFor([&] { return air.bluez->discovering(); }));
        air.bluez->holdDiscoveryStops();
        before->stop();
        ASSERT_TRUE(waitFor([&] { return air.bluez->heldDiscoveryStops() == 1; }));
        const bool timesOut = callMs < 1000;
        if (timesOut)
            air.bluez->holdManagedObjects();  // so that the state it marks stays

        auto next = air.backend->createWatcher();
        std::string failure = "waiting";
        std::atomic<bool> done{false};
        std::thread starting([&] {
            failure = startFailure(*next);
            done = true;
        });
        const bool counted = waitFor([&] { return next->status() == WatcherStatus::Started; });
        if (!timesOut)
            next->stop();
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, timesOut ? 3000 : 1000);
        const RadioState state = air.backend->radioState();
        air.bluez->releaseDiscoveryStops();
        air.bluez->releaseManagedObjects();
        starting.join();
        ASSERT_TRUE(counted);
        EXPECT_TRUE(ended) << "the scan waited for the held StopDiscovery";
        EXPECT_EQ(failure, "started");
        EXPECT_EQ(state, timesOut ? RadioState::NotAnswering : RadioState::On);
        if (!timesOut) {
            EXPECT_TRUE(waitFor([&] { return !air.bluez->discovering(); })) << "BlueZ discovers for no one";
        } else {
            ASSERT_TRUE(waitFor([&] { return air.backend->radioState() == RadioState::On; }));
            next->stop();
            EXPECT_TRUE(waitFor([&] { return !air.bluez->discovering(); }));
        }
    }
}

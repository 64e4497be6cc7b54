#include <gtest/gtest.h>

#include <vector>

#include "bearers/support/Inbox.h"
#include "platform/ble/MeshUuids.h"
#include "platform/ble/SimBle.h"

using namespace platform::ble;
using namespace std::chrono_literals;

namespace {

const Uuid kProxyService = Uuid::fromShortId(kMeshProxyService);
const Uuid kProxyIn = Uuid::fromShortId(kMeshProxyDataIn);
const Uuid kProxyOut = Uuid::fromShortId(kMeshProxyDataOut);

// Echoes every write back as a notification of Data Out.
class EchoPeer : public SimGattPeer {
public:
    void onWrite(SimBleDevice& device, const Uuid&, const std::vector<uint8_t>& value) override {
        device.notify(kProxyOut, value);
    }
};

SimDeviceConfig proxyDevice(uint64_t address) {
    SimDeviceConfig c;
    c.address = address;
    c.name = "node";
    c.mtu = 69;
    c.advertisements = {proxyAdvertisement({1, 2, 3, 4, 5, 6, 7, 8}), nameScanResponse("node")};
    c.services = {meshProxyService()};
    return c;
}

}  // namespace

TEST(SimBle, short_uuids_sit_on_the_base_uuid) {
    EXPECT_EQ(Uuid::fromShortId(0x1827).toString(), "00001827-0000-1000-8000-00805f9b34fb");
}

TEST(SimBle, watcher_sees_adverts_through_its_filter_and_scan_responses_only_when_active) {
    SimBleAdapter adapter;
    adapter.addDevice(proxyDevice(0xC21122334455));
    SimDeviceConfig other;
    other.address = 0x010203040506;
    other.advertisements = {unprovisionedBeacon({})};
    adapter.addDevice(other);

    struct Case {
        ScanningMode mode;
        std::vector<Uuid> filter;
        std::size_t expected;
    } cases[] = {
        {ScanningMode::Passive, {}, 2},               // both adverts, no scan response
        {ScanningMode::Active, {}, 3},                // plus the scan response
        {ScanningMode::Active, {kProxyService}, 1},  // the proxy advert only
    };
    for (const auto& c : cases) {
        Inbox<AdvertisementReceived> got;
        auto watcher = adapter.createWatcher();
        watcher->setScanningMode(c.mode);
        watcher->setServiceUuidFilter(c.filter);
        watcher->addReceived([&](const AdvertisementReceived& e) { got.push(e); });
        watcher->start();
        adapter.waitIdle();
        EXPECT_EQ(got.items().size(), c.expected);
        watcher->stop();
        EXPECT_EQ(watcher->status(), WatcherStatus::Stopped);
    }
}

TEST(SimBle, gatt_link_writes_reach_the_peer_and_notifications_come_back) {
    Inbox<std::vector<uint8_t>> got;
    Inbox<ConnectionStatus> status;
    SimBleAdapter adapter;
    auto sim = adapter.addDevice(proxyDevice(0xC21122334455));
    sim->setPeer(std::make_shared<EchoPeer>());

    auto device = adapter.deviceFromAddress(0xC21122334455);
    ASSERT_TRUE(device);
    auto services = device->servicesForUuid(kProxyService, CacheMode::Uncached);
    ASSERT_EQ(services.status, GattCommunicationStatus::Success);
    ASSERT_EQ(services.services.size(), 1u);
    auto service = services.services[0];
    EXPECT_EQ(service->session()->maxPduSize(), 69);
    auto in = service->characteristicsForUuid(kProxyIn, CacheMode::Uncached).characteristics.at(0);
    auto out = service->characteristicsForUuid(kProxyOut, CacheMode::Uncached).characteristics.at(0);

    out->addValueChanged([&](const std::vector<uint8_t>& v) { got.push(v); });
    EXPECT_EQ(out->writeCccd(CccdValue::Indicate), GattCommunicationStatus::ProtocolError);
    ASSERT_EQ(out->writeCccd(CccdValue::Notify), GattCommunicationStatus::Success);
    const std::vector<uint8_t> pdu{0x00, 1, 2, 3};
    EXPECT_EQ(in->writeWithoutResponse(pdu), GattCommunicationStatus::Success);
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.items()[0], pdu);
    EXPECT_EQ(sim->writes().size(), 1u);

    device->addConnectionStatusChanged([&](ConnectionStatus s) { status.push(s); });
    sim->dropLink();
    ASSERT_TRUE(status.waitFor(1));
    EXPECT_EQ(status.items()[0], ConnectionStatus::Disconnected);
    EXPECT_EQ(device->connectionStatus(), ConnectionStatus::Disconnected);
    EXPECT_EQ(in->writeWithoutResponse(pdu), GattCommunicationStatus::Unreachable);
}

TEST(SimBle, faults_refuse_lookup_discovery_and_throw_on_request) {
    SimBleAdapter adapter;
    auto sim = adapter.addDevice(proxyDevice(0x0A0B0C0D0E0F));

    SimDeviceFaults faults;
    faults.refuseLookup = true;
    sim->setFaults(faults);
    EXPECT_FALSE(adapter.deviceFromAddress(0x0A0B0C0D0E0F));

    faults = {};
    faults.missingServiceQueries = 2;
    sim->setFaults(faults);
    auto device = adapter.deviceFromAddress(0x0A0B0C0D0E0F);
    EXPECT_TRUE(device->servicesForUuid(kProxyService, CacheMode::Uncached).services.empty());
    EXPECT_TRUE(device->servicesForUuid(kProxyService, CacheMode::Uncached).services.empty());
    EXPECT_EQ(device->servicesForUuid(kProxyService, CacheMode::Uncached).services.size(), 1u);
    EXPECT_EQ(sim->serviceQueries(), 3);

    sim->throwOn(SimOp::ServiceQuery, BleError(0x80070005, "denied"));
    try {
        device->servicesForUuid(kProxyService, CacheMode::Uncached);
        FAIL() << "no error";
    } catch (const BleError& e) {
        EXPECT_EQ(e.code(), 0x80070005u);
        EXPECT_EQ(e.message(), "denied");
    }

    // The selector path finds the service of a device whose direct query fails.
    const auto entries = adapter.findAll(adapter.serviceSelector(kProxyService));
    ASSERT_EQ(entries.size(), 1u);
    auto byId = adapter.serviceFromId(entries[0].id);
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->device()->address(), 0x0A0B0C0D0E0Fu);
}

TEST(SimBle, held_events_arrive_after_release_and_a_session_connects_in_the_background) {
    Inbox<GattSessionStatus> got;  // outlives the adapter and its event thread
    SimBleAdapter adapter;
    auto sim = adapter.addDevice(proxyDevice(0x112233445566));
    auto device = adapter.deviceFromAddress(0x112233445566);
    auto session = adapter.sessionFromDeviceId(device->deviceId());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status(), GattSessionStatus::Closed);

    session->addStatusChanged([&](GattSessionStatus s) { got.push(s); });
    adapter.holdEvents();
    session->setMaintainConnection(true);
    adapter.waitIdle();
    EXPECT_TRUE(got.items().empty());
    EXPECT_FALSE(sim->isConnected());
    adapter.releaseEvents();
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.items()[0], GattSessionStatus::Active);
    EXPECT_TRUE(sim->isConnected());

    // Closing the last handle lets the link go once the session no longer holds it.
    device->close();
    EXPECT_TRUE(sim->isConnected());
    session->setMaintainConnection(false);
    EXPECT_FALSE(sim->isConnected());
}

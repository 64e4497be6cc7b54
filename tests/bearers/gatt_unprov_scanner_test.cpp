/*
 * Runs the scanner against a simulated Bluetooth adapter and judges it by the events it raises,
 * the lines it logs and the device list it keeps. Simulated devices advertise, the adapter
 * delivers the adverts to the scanner, and the scanner's callback pushes events into an inbox that
 * the tests read back in order. Delivery is asynchronous, so a test first settles the scan, then
 * waits for an event count or an idle adapter before it checks anything. Event counts include the
 * ScanStarted that opens each run.
 */
#include <gtest/gtest.h>

#include "bearers/GattUnprovScanner.h"
#include "platform/ble/MeshUuids.h"
#include "platform/ble/SimBle.h"
#include "support/Inbox.h"
#include "support/QtLogCapture.h"

using namespace platform::ble;

namespace {

using DeviceUuid = std::array<uint8_t, 16>;

// Fills the UUID with consecutive octets, so seed 0x40 gives 40, 41 up to 4F. Different seeds give
// different UUIDs, and a smaller seed sorts first.
DeviceUuid uuidOf(uint8_t seed) {
    DeviceUuid u{};
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(seed + i);
    return u;
}

// Puts the lowest octet first, so 0x010000000004 becomes {04, 00, 00, 00, 00, 01}. Expected values
// must use this order to match the scanner's mac field.
std::array<uint8_t, 6> macOf(uint64_t address) {
    std::array<uint8_t, 6> mac{};
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(address >> (8 * i));
    return mac;
}

class GattUnprovScannerTest : public ::testing::Test {
protected:
    GattUnprovScannerTest() {
        // Set in the constructor body, when the members exist but no scan has begun, so no event
        // can be missed.
        scanner->setResultCallback([this](const UiEvent& e) { events.push(e); });
    }

    std::shared_ptr<SimBleDevice> addDevice(uint64_t address, std::vector<SimAdvertisement> ads, int16_t rssi = -60) {
        SimDeviceConfig c;
        c.address = address;
        c.rssi = rssi;
        c.advertisements = std::move(ads);
        return adapter->addDevice(c);
    }

    // Works on a snapshot and keeps the order of arrival. An event raised after the call is not in
    // the result, so wait first.
    std::vector<UiEvent> eventsOf(UiEventKind kind) {
        std::vector<UiEvent> out;
        for (const auto& e : events.items()) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }

    // The scan runs: the watcher is started and the adverts it saw at once are in.
    void startAndSettle() {
        scanner->startScan();
        // The log line has to come before the idle wait: an adapter with no running watcher could
        // be idle already. A failed ASSERT leaves just this helper, not the calling test.
        ASSERT_TRUE(log.waitForLine("[GATT][UNPROV] scan started"));
        adapter->waitIdle();
    }

    static GattTimings quick() {
        GattTimings t;
        // Without the stop pause, the tests don't spend time waiting at each stop. The other
        // timings keep their defaults.
        t.unprovScanStopPauseMs = 0;
        return t;
    }

    QtLogCapture log;
    Inbox<UiEvent> events;
    std::shared_ptr<SimBleAdapter> adapter = std::make_shared<SimBleAdapter>();
    // Declared last and so destroyed first, while the inbox and log that it reports to still
    // exist.
    std::unique_ptr<GattUnprovScanner> scanner = std::make_unique<GattUnprovScanner>(adapter, quick());
};

}  // namespace

TEST_F(GattUnprovScannerTest, starting_twice_raises_one_start_and_stopping_unstarted_raises_nothing) {
    scanner->stopScan();
    scanner->startScan();
    scanner->startScan();
    EXPECT_TRUE(scanner->isScanning());
    // The waiting form is needed here: the snapshot below must already contain the ScanStopped
    // event.
    scanner->stopScanAndWait();
    EXPECT_FALSE(scanner->isScanning());
    const auto all = events.items();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, UiEventKind::ScanStarted);
    EXPECT_EQ(all[1].kind, UiEventKind::ScanStopped);
    EXPECT_EQ(log.linesStartingWith("[GATT][UNPROV] scan started").size(), 1u);
    // Comparing the whole log also shows that the early stop and the second start wrote no line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[GATT][UNPROV] scan started", "[GATT][UNPROV] scan stopped"}));
}

TEST_F(GattUnprovScannerTest, only_well_formed_provisioning_service_data_is_a_beacon) {
    auto malformed = [](std::vector<uint8_t> data) {
        SimAdvertisement ad;
        ad.dataSections = {{kAdTypeServiceData16, std::move(data)}};
        return ad;
    };
    // Service data begins with the 16-bit service id, low octet first. These 17 octets are 2 for
    // the id and 15 of payload.
    std::vector<uint8_t> shortData{0x27, 0x18};
    shortData.resize(17, 0x11);  // one octet short of a device UUID
    std::vector<uint8_t> swapped{0x18, 0x27};
    // Twenty octets are long enough for the id and a UUID, so the wrong octet order is the one
    // reason to reject this advert.
    swapped.resize(20, 0x22);
    addDevice(0x010000000001, {malformed(shortData)});
    addDevice(0x010000000002, {malformed(swapped)});
    addDevice(0x010000000003, {nameScanResponse("named only")});
    addDevice(0x010000000004, {unprovisionedBeacon(uuidOf(0x40))});
    startAndSettle();

    const auto found = eventsOf(UiEventKind::DeviceFound);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].device->uuid, uuidOf(0x40));
    EXPECT_EQ(found[0].device->mac, macOf(0x010000000004));
    // The three rejected devices were added earlier but used up no index.
    EXPECT_EQ(found[0].device->index, 0);
    EXPECT_EQ(found[0].device->rssi, -60);
    EXPECT_TRUE(eventsOf(UiEventKind::DeviceUpdated).empty());
    EXPECT_EQ(scanner->results().size(), 1u);
}

TEST_F(GattUnprovScannerTest, a_name_from_a_scan_response_is_merged_into_the_device) {
    // The name is listed before the beacon, so the scanner has to remember it until the UUID is
    // known. The surrounding spaces are trimmed on the way.
    auto d = addDevice(0xC21122334455, {nameScanResponse("  Kitchen  "), unprovisionedBeacon(uuidOf(1))});
    startAndSettle();
    auto found = eventsOf(UiEventKind::DeviceFound);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].device->name, "Kitchen");

    // A later name reaches the entry without an event of its own.
    d->setAdvertisements({nameScanResponse("Hall")});
    d->advertise();
    adapter->waitIdle();
    EXPECT_TRUE(eventsOf(UiEventKind::DeviceUpdated).empty());
    EXPECT_EQ(scanner->results().at(0).name, "Hall");
    // The next beacon, without a name, keeps it.
    d->setAdvertisements({unprovisionedBeacon(uuidOf(1))});
    d->advertise();
    // The three events are started, found and updated. The name-only advert in between added none.
    ASSERT_TRUE(events.waitFor(3));
    EXPECT_EQ(eventsOf(UiEventKind::DeviceUpdated).at(0).device->name, "Hall");
}

TEST_F(GattUnprovScannerTest, one_uuid_from_two_addresses_keeps_one_entry_with_the_newest_mac) {
    auto first = addDevice(0x0A0000000001, {unprovisionedBeacon(uuidOf(7))}, -70);
    addDevice(0x0B0000000002, {unprovisionedBeacon(uuidOf(9))});
    startAndSettle();
    ASSERT_EQ(eventsOf(UiEventKind::DeviceFound).size(), 2u);

    auto second = addDevice(0x0C0000000003, {unprovisionedBeacon(uuidOf(7))}, -40);
    second->advertise();
    // Four events: started, two found, and one update for the UUID now seen at a new address.
    ASSERT_TRUE(events.waitFor(4));
    const auto updated = eventsOf(UiEventKind::DeviceUpdated);
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].device->mac, macOf(0x0C0000000003));
    EXPECT_EQ(updated[0].device->rssi, -40);
    EXPECT_EQ(updated[0].device->index, 0);  // kept from the first sighting

    const auto all = scanner->results();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].uuid, uuidOf(7));  // in UUID order
    EXPECT_EQ(all[0].mac, macOf(0x0C0000000003));

    // Clearing also restarts the numbering. UUID 7 is then reported as found again, with index 0,
    // instead of as an update.
    scanner->clearResults();
    first->advertise();
    ASSERT_TRUE(events.waitFor(5));
    EXPECT_EQ(events.items().back().kind, UiEventKind::DeviceFound);
    EXPECT_EQ(events.items().back().device->index, 0);
}

TEST_F(GattUnprovScannerTest, advertisements_after_stop_are_ignored) {
    auto d = addDevice(0x0A0000000001, {unprovisionedBeacon(uuidOf(7))});
    startAndSettle();
    ASSERT_EQ(events.size(), 2u);  // started, found

    // Holding delivery recreates the race on purpose: the advert is raised before the stop but
    // reaches the scanner after it.
    adapter->holdEvents();
    d->advertise();  // raised while the watcher runs, delivered after the stop
    scanner->stopScan();
    adapter->releaseEvents();
    d->advertise();
    adapter->waitIdle();
    // A second stop must not raise a second ScanStopped, which the total of three events confirms.
    scanner->stopScanAndWait();
    adapter->waitIdle();
    const auto all = events.items();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].kind, UiEventKind::ScanStopped);
}

TEST_F(GattUnprovScannerTest, a_failed_start_reports_a_stop) {
    adapter->throwOn(SimOp::WatcherStart, BleError(kErrorFail));
    scanner->startScan();
    // The start fails after startScan has returned, so the outcome is awaited as a second event.
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.items()[1].kind, UiEventKind::ScanStopped);
    EXPECT_FALSE(scanner->isScanning());
    EXPECT_TRUE(log.waitForLine("[GATT][UNPROV] scan start failed hr=0x80004005"));

    // Starting again after the fault works.
    adapter->clearThrow(SimOp::WatcherStart);
    startAndSettle();
    EXPECT_TRUE(scanner->isScanning());
    // The watcher that failed to start is not counted.
    EXPECT_EQ(adapter->startedWatchers(), 1u);
    // Destroying a scanner that is still scanning must stop its watcher before the destructor
    // returns, as the count is read straight afterwards.
    scanner.reset();
    EXPECT_EQ(adapter->startedWatchers(), 0u);
}

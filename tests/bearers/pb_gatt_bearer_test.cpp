/*
 * Runs the provisioning bearer against a simulated device, from opening the link through sending
 * and receiving to each way of closing it. Opens, sends and closes are queued and run in order on
 * the bearer's worker, and an open reports through a callback on that worker. Sent PDUs are cut
 * into segments written to Data In; notifications from Data Out are joined and handed to the PDU
 * callback. Because of the queue, closeAndWait also serves as a barrier: once it returns, the work
 * queued before it is done.
 */
#include <gtest/gtest.h>

#include <future>

#include "bearers/GattPbGattBearer.h"
#include "platform/ble/MeshUuids.h"
#include "platform/ble/SimBle.h"
#include "support/Inbox.h"
#include "support/QtLogCapture.h"

using namespace platform::ble;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kAddress = 0xC21122334455;
const Uuid kDataIn = Uuid::fromShortId(kMeshProvisioningDataIn);
const Uuid kDataOut = Uuid::fromShortId(kMeshProvisioningDataOut);

struct OpenResult {
    bool ok = false;
    std::string error;
};

class PbGattBearerTest : public ::testing::Test {
protected:
    // With the default MTU of 23, a write loses 3 octets to the ATT header and 1 to the segment
    // header, which leaves 19 for payload.
    SimDeviceConfig unprovisioned(uint16_t mtu = 23) {
        SimDeviceConfig c;
        c.address = kAddress;
        c.name = "lamp";
        c.mtu = mtu;
        c.services = {meshProvisioningService()};
        return c;
    }

    // The address goes in lowest octet first. The spaces around the name are deliberate, as the
    // open log line is expected to show it trimmed.
    FoundDevice found(uint64_t address = kAddress) {
        FoundDevice d;
        for (int i = 0; i < 6; ++i) d.mac[i] = static_cast<uint8_t>(address >> (8 * i));
        d.name = "  lamp ";
        return d;
    }

    OpenResult openAndWait(const FoundDevice& device) {
        // The callback shares ownership of the promise because it runs on the worker and may still
        // be inside set_value when this function returns.
        auto done = std::make_shared<std::promise<OpenResult>>();
        auto result = done->get_future();
        bearer->open(device, [done](bool ok, const std::string& error) { done->set_value({ok, error}); });
        EXPECT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return result.get();
    }

    // Writes on the device after `from`, as they reached it.
    std::vector<Bytes> writesFrom(const std::shared_ptr<SimBleDevice>& d, std::size_t from = 0) {
        // Takes one snapshot of the writes. A start index at or past its end gives an empty list.
        std::vector<Bytes> out;
        auto all = d->writes();
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].value);
        return out;
    }

    QtLogCapture log;
    Inbox<Bytes> pdus;
    std::shared_ptr<SimBleAdapter> adapter = std::make_shared<SimBleAdapter>();
    // Declared last so that it is destroyed first: its worker can log and push PDUs, and both
    // targets must outlive it.
    std::unique_ptr<GattPbGattBearer> bearer = std::make_unique<GattPbGattBearer>(adapter);
};

}  // namespace

TEST_F(PbGattBearerTest, each_open_stage_fails_with_its_own_text) {
    // The cases follow the order of the open steps where they can. Neither of the first two adds a
    // device, yet their texts differ, which shows that the address is checked before the lookup. A
    // refused connection gives the same text as a missing service.
    struct Case {
        const char* name;
        std::function<void(SimBleAdapter&)> arrange;
        uint64_t address;
        std::string error;
    } cases[] = {
        {"address 0", [](SimBleAdapter&) {}, 0, "Selected device has an invalid Bluetooth address."},
        {"no device", [](SimBleAdapter&) {}, kAddress, "Failed to open the selected BLE device."},
        {"no service",
         [this](SimBleAdapter& a) {
             auto c = unprovisioned();
             // The device is reachable but offers a different mesh service, so the failure comes
             // from the service search and not from the lookup.
             c.services = {meshProxyService()};
             a.addDevice(c);
         },
         kAddress, "Mesh Provisioning service was not found on the selected device."},
        {"refused connection",
         [this](SimBleAdapter& a) {
             SimDeviceFaults f;
             f.refuseConnection = true;
             a.addDevice(unprovisioned())->setFaults(f);
         },
         kAddress, "Mesh Provisioning service was not found on the selected device."},
        {"no Data Out",
         [this](SimBleAdapter& a) {
             auto c = unprovisioned();
             // Removes the last characteristic, Data Out, and leaves Data In in place.
             c.services[0].characteristics.pop_back();
             a.addDevice(c);
         },
         kAddress, "Mesh Provisioning service is missing required data characteristics."},
        {"neither notify nor indicate",
         [this](SimBleAdapter& a) {
             SimDeviceFaults f;
             // Both must be refused, since the bearer falls back to indications when notifications
             // fail.
             f.refuseNotify = f.refuseIndicate = true;
             a.addDevice(unprovisioned())->setFaults(f);
         },
         kAddress, "Failed to enable Mesh Provisioning notifications."},
        {"stack error without text",
         [this](SimBleAdapter& a) { a.addDevice(unprovisioned())->throwOn(SimOp::CharacteristicQuery, BleError(0x8000000E)); },
         kAddress, "PB-GATT OPERATION FAILED (0X8000000E)"},
        {"stack error with text",
         [this](SimBleAdapter& a) { a.addDevice(unprovisioned())->throwOn(SimOp::Lookup, BleError(0x80070490, "Element not found.")); },
         kAddress, "Element not found."},
    };
    for (const auto& c : cases) {
        // The cases share one adapter and one address, so a device left from the previous case
        // would answer this one.
        adapter->removeDevice(kAddress);
        c.arrange(*adapter);
        const auto result = openAndWait(found(c.address));
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(bearer->lastError(), c.error) << c.name;
        EXPECT_FALSE(bearer->isOpen()) << c.name;
        // A failed open leaves the chunk size at the default, 23 - 3 - 1 = 19.
        EXPECT_EQ(bearer->maxChunk(), 19) << c.name;
        bearer->closeAndWait();  // the open task has ended and let go of what it held
        // The first two cases have no device, so the lookup gives null there.
        if (auto d = adapter->device(kAddress)) {
            EXPECT_FALSE(d->isConnected()) << c.name;
        }
    }
    // Looks for exactly one line with this stage and code. An error that carries no text gets one
    // built from its code, and that same text reaches the log and the caller.
    EXPECT_EQ(log.linesStartingWith("[PB-GATT] open exception stage=characteristic_discovery btAddr=0XC21122334455 "
                                    "hr=0x8000000E message=\"PB-GATT OPERATION FAILED (0X8000000E)\""),
              std::vector<std::string>{"[PB-GATT] open exception stage=characteristic_discovery btAddr=0XC21122334455 "
                                       "hr=0x8000000E message=\"PB-GATT OPERATION FAILED (0X8000000E)\""});
}

TEST_F(PbGattBearerTest, opens_with_indications_when_notify_is_refused_and_logs_the_device) {
    SimDeviceFaults f;
    f.refuseNotify = true;
    auto c = unprovisioned();
    // The simulated Data Out has to offer indications, or the fallback would have nothing to
    // subscribe to.
    c.services[0].characteristics[1].indicate = true;
    auto d = adapter->addDevice(c);
    d->setFaults(f);

    const auto result = openAndWait(found());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(bearer->isOpen());
    EXPECT_EQ(d->subscription(kDataOut), CccdValue::Indicate);
    const auto lines = log.linesStartingWith("[PB-GATT]");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[PB-GATT] closed");  // every open begins by dropping what was there
    EXPECT_EQ(lines[1], "[PB-GATT] open start name=\"lamp\" mac=C2:11:22:33:44:55 btAddr=0XC21122334455");
}

TEST_F(PbGattBearerTest, mtu_sets_the_chunk_size_of_written_segments) {
    // The top two bits of a header give the position: 0x00 complete, 0x40 first, 0x80
    // continuation, 0xC0 last. The low six hold the type, here 3. The chunk is the MTU less 4, so
    // 247 gives 243, and 5 gives 1 and splits three octets into 0x43, 0x83 and 0xC3. An exact
    // multiple such as 38 ends in a full last segment, with no empty one after it.
    struct Case {
        uint16_t mtu;
        bool noSession;
        std::size_t pduLength;
        int maxChunk;
        std::vector<std::pair<uint8_t, std::size_t>> segments;  // header, payload octets
    } cases[] = {
        {23, false, 20, 19, {{0x43, 19}, {0xC3, 1}}},
        {23, false, 19, 19, {{0x03, 19}}},
        {23, false, 38, 19, {{0x43, 19}, {0xC3, 19}}},
        {5, false, 3, 1, {{0x43, 1}, {0x83, 1}, {0xC3, 1}}},
        {3, false, 19, 19, {{0x03, 19}}},  // a size of 3 or less means the default MTU
        {69, true, 20, 19, {{0x43, 19}, {0xC3, 1}}},  // no session: the default MTU too
        {247, false, 65, 243, {{0x03, 65}}},
    };
    for (const auto& c : cases) {
        // A new device per case starts with an empty write list, so the indexes below begin at
        // this case's first segment.
        adapter->removeDevice(kAddress);
        auto d = adapter->addDevice(unprovisioned(c.mtu));
        SimDeviceFaults f;
        f.noSession = c.noSession;
        d->setFaults(f);
        ASSERT_TRUE(openAndWait(found()).ok) << "mtu " << c.mtu;
        EXPECT_EQ(bearer->maxChunk(), c.maxChunk) << "mtu " << c.mtu;

        Bytes pdu(c.pduLength);
        // Each octet holds its own position, so lost, repeated or reordered segments show up in
        // the joined result.
        for (std::size_t i = 0; i < pdu.size(); ++i) pdu[i] = static_cast<uint8_t>(i);
        bearer->sendPdu(pdu.data(), pdu.size());
        // sendPdu only queues the PDU; the writes happen later on the worker.
        ASSERT_TRUE(d->waitForWrites(c.segments.size(), std::chrono::seconds(5))) << "mtu " << c.mtu;
        const auto writes = writesFrom(d);
        ASSERT_EQ(writes.size(), c.segments.size()) << "mtu " << c.mtu;
        Bytes joined;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i][0], c.segments[i].first) << "mtu " << c.mtu << " segment " << i;
            EXPECT_EQ(writes[i].size() - 1, c.segments[i].second) << "mtu " << c.mtu << " segment " << i;
            EXPECT_EQ(d->writes()[i].characteristic, kDataIn);
            joined.insert(joined.end(), writes[i].begin() + 1, writes[i].end());
        }
        EXPECT_EQ(joined, pdu);
    }
}

TEST_F(PbGattBearerTest, received_segments_are_joined_and_late_notifications_of_a_closed_link_ignored) {
    auto d = adapter->addDevice(unprovisioned());
    bearer->setPduCallback([this](const Bytes& pdu) { pdus.push(pdu); });
    ASSERT_TRUE(openAndWait(found()).ok);

    // The four notifications up to 0xC3 give one PDU, {1, 2, 3, 4}: the segment of another type is
    // skipped without breaking the join. The bare 0x03 after them is a complete PDU with no
    // payload and is still delivered.
    d->notify(kDataOut, {0x43, 1, 2});
    d->notify(kDataOut, {0x83, 3});
    d->notify(kDataOut, {0x01, 9});  // not a provisioning PDU
    d->notify(kDataOut, {0xC3, 4});
    d->notify(kDataOut, {0x03});
    ASSERT_TRUE(pdus.waitFor(2));
    // Two PDUs are in by now. Waiting for idle gives an unwanted third one time to appear before
    // the comparison.
    adapter->waitIdle();
    EXPECT_EQ(pdus.items(), (std::vector<Bytes>{{1, 2, 3, 4}, {}}));

    // A notification raised on the old link arrives after the bearer closed and reopened.
    adapter->holdEvents();
    d->notify(kDataOut, {0x03, 7, 7});
    bearer->closeAndWait();
    // The held {7, 7} is released while the bearer is closed and must not reach the callback, so
    // the count stays at two.
    adapter->releaseEvents();
    adapter->waitIdle();
    EXPECT_EQ(pdus.size(), 2u);
    ASSERT_TRUE(openAndWait(found()).ok);
    // The PDU callback was set once, before the first open, and still works on the new link.
    d->notify(kDataOut, {0x03, 8});
    ASSERT_TRUE(pdus.waitFor(3));
    EXPECT_EQ(pdus.items().back(), (Bytes{8}));
}

TEST_F(PbGattBearerTest, a_dropped_link_closes_the_bearer_with_its_text) {
    auto d = adapter->addDevice(unprovisioned());
    ASSERT_TRUE(openAndWait(found()).ok);
    // Opening logs a "closed" line of its own, which would satisfy the wait below before the link
    // had dropped.
    log.clear();
    d->dropLink();
    ASSERT_TRUE(log.waitForLine("[PB-GATT] closed"));
    bearer->closeAndWait();  // the close task ran before this one
    EXPECT_FALSE(bearer->isOpen());
    // The explicit close that followed must not overwrite the reason for the drop.
    EXPECT_EQ(bearer->lastError(), "PB-GATT disconnected.");
}

TEST_F(PbGattBearerTest, a_failed_write_ends_the_pdu_and_closes) {
    auto d = adapter->addDevice(unprovisioned());
    ASSERT_TRUE(openAndWait(found()).ok);
    d->throwOn(SimOp::Write, BleError(kErrorObjectClosed));
    // Forty octets need three segments, 19 + 19 + 2. The first write fails, and the other two must
    // not be tried.
    const Bytes pdu(40, 0xAA);
    bearer->sendPdu(pdu.data(), pdu.size());
    // Queued behind the send, so the failed write has been handled when this returns.
    bearer->closeAndWait();
    EXPECT_TRUE(d->writes().empty());
    EXPECT_EQ(bearer->lastError(), "PB-GATT WRITE FAILED (0X80000013)");
}

TEST_F(PbGattBearerTest, sends_queued_before_the_open_wait_for_it_and_sends_while_closed_do_nothing) {
    auto d = adapter->addDevice(unprovisioned());
    const Bytes pdu{0x00, 0x05};
    bearer->sendPdu(pdu.data(), pdu.size());  // closed: dropped when it runs
    // A null pointer or a zero length is ignored, whatever the other argument says.
    bearer->sendPdu(nullptr, 4);
    bearer->sendPdu(pdu.data(), 0);
    auto opened = std::make_shared<std::promise<bool>>();
    bearer->open(found(), [opened](bool ok, const std::string&) { opened->set_value(ok); });
    bearer->sendPdu(pdu.data(), pdu.size());  // runs after the open
    ASSERT_TRUE(opened->get_future().get());
    ASSERT_TRUE(d->waitForWrites(1, std::chrono::seconds(5)));
    bearer->closeAndWait();
    // Exactly one write proves that the send made before the open was dropped and not kept for
    // later.
    EXPECT_EQ(writesFrom(d), (std::vector<Bytes>{{0x03, 0x00, 0x05}}));
}

TEST_F(PbGattBearerTest, close_and_wait_from_the_worker_closes_at_once) {
    adapter->addDevice(unprovisioned());
    auto closedInside = std::make_shared<std::promise<bool>>();
    GattPbGattBearer* b = bearer.get();
    b->open(found(), [b, closedInside](bool ok, const std::string&) {
        // The result callback runs on the worker: waiting for itself would hang.
        b->closeAndWait();
        // The link must already be closed when the inner call returns, not at some later point in
        // the queue.
        closedInside->set_value(ok && !b->isOpen());
    });
    auto f = closedInside->get_future();
    // The timeout turns a worker that waits for itself into a failed test instead of a hang.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

TEST_F(PbGattBearerTest, a_second_open_drops_the_first_link) {
    auto d = adapter->addDevice(unprovisioned());
    ASSERT_TRUE(openAndWait(found()).ok);
    // Drops the lines of the first open, so the first line left belongs to the second one.
    log.clear();
    ASSERT_TRUE(openAndWait(found()).ok);
    // The old link is closed before the new open logs its start.
    EXPECT_EQ(log.linesStartingWith("[PB-GATT]").front(), "[PB-GATT] closed");
    EXPECT_TRUE(bearer->isOpen());
    EXPECT_TRUE(d->isConnected());
}

TEST_F(PbGattBearerTest, destruction_closes_the_link) {
    auto d = adapter->addDevice(unprovisioned());
    ASSERT_TRUE(openAndWait(found()).ok);
    // Nothing is waited for afterwards, so the destructor itself must finish the close.
    bearer.reset();
    EXPECT_FALSE(d->isConnected());
}

// A close that lands while an open is still queued (the worker is busy) abandons that open: it
// connects nothing and reports the cancellation, so no stop waits for a Connect begun after it.
TEST_F(PbGattBearerTest, a_close_before_a_queued_open_has_started_abandons_it) {
    auto d = adapter->addDevice(unprovisioned());
    std::promise<void> gate;
    // A shared future can be copied, which lets the callback hold it by value.
    auto held = gate.get_future().share();
    auto first = std::make_shared<std::promise<bool>>();
    bearer->open(found(), [first, held](bool ok, const std::string&) {
        // Set before blocking, so the test knows that the worker is inside this callback and
        // anything queued next has to wait behind it.
        first->set_value(ok);
        held.wait();  // keeps the worker busy
    });
    ASSERT_TRUE(first->get_future().get());
    // The first open has already queried services, so the later check compares with this count and
    // not with zero.
    const int queries = d->serviceQueries();
    auto second = std::make_shared<std::promise<OpenResult>>();
    bearer->open(found(), [second](bool ok, const std::string& error) { second->set_value({ok, error}); });
    bearer->close();
    // Released only after both the second open and the close have been requested, which fixes the
    // order under test.
    gate.set_value();
    auto result = second->get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const OpenResult r = result.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The connection attempt was cancelled.");
    // Lets the worker finish, so a late connection attempt would show in the checks below.
    bearer->closeAndWait();
    EXPECT_EQ(d->serviceQueries(), queries) << "the abandoned open connected";
    EXPECT_FALSE(d->isConnected());
    EXPECT_FALSE(bearer->isOpen());
}

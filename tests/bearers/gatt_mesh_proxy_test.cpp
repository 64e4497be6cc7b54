/*
 * Exercises a GATT mesh proxy client and the bearer on top of it against a simulated Bluetooth
 * adapter. An open waits for the node's advert, looks the device up, waits for the session, finds
 * the proxy service, enables notifications and then reports; the log lines show how far it got.
 * Opens and scans are queued and run away from the test thread. An open's result comes back
 * through this thread's Qt events, so tests must pump them, while a scan's result arrives without
 * pumping. The fixture keeps simulator, bearer, log and received PDUs together, with timings short
 * enough for tests.
 */
#include <gtest/gtest.h>

#include <future>

#include "bearers/GattMeshBearerIo.h"
#include "platform/ble/MeshUuids.h"
#include "platform/ble/SimBle.h"
#include "support/Inbox.h"
#include "support/QtLogCapture.h"
#include "support/QtPump.h"

using namespace platform::ble;

namespace {

using Bytes = std::vector<uint8_t>;
// The same address appears as C2:11:22:33:44:55 in the log and with its bytes reversed in
// NodeRecord::mac.
constexpr uint64_t kAddress = 0xC21122334455;
const Uuid kDataIn = Uuid::fromShortId(kMeshProxyDataIn);
const Uuid kDataOut = Uuid::fromShortId(kMeshProxyDataOut);

struct Received {
    Bytes pdu;
    uint8_t type;
};

// Drops the link as soon as the client subscribes: a loss while the open is
// still running.
class DropOnSubscribe : public SimGattPeer {
public:
    void onSubscribed(SimBleDevice& device, const Uuid&, CccdValue) override { device.dropLink(); }
    void onWrite(SimBleDevice&, const Uuid&, const std::vector<uint8_t>&) override {}
};

class GattMeshProxyTest : public ::testing::Test {
protected:
    GattMeshProxyTest() {
        // Results are handed over as Qt events, which need an application object before they can
        // be processed.
        ensureQtApplication();
        proxy().setRxCallback([this](const uint8_t* data, uint64_t length, uint8_t type) {
            // The bytes are copied into the inbox, so a test can look at them after the callback
            // has returned.
            received.push({Bytes(data, data + length), type});
        });
    }

    static GattTimings quick() {
        GattTimings t;
        t.proxyAdvertisementWaitMs = 5000;  // adverts come at once; only a missing one waits it out
        t.proxyAdvertisementSettleMs = 0;
        t.sessionActiveWaitMs = 5000;
        t.discoveryRetryPauseMs = 0;
        // The lower bound on scan time is cut to 1 ms, so that a scan asked for with 0 ms ends
        // almost at once.
        t.proxyScanMinMs = 1;
        t.proxyScanStopPauseMs = 0;
        return t;
    }

    // The default MTU of 23 gives chunks of 19: three bytes go to the ATT header and one to the
    // proxy header.
    SimDeviceConfig proxyNode(uint64_t address = kAddress, uint16_t mtu = 23) {
        SimDeviceConfig c;
        c.address = address;
        c.addressType = AddressType::Random;
        c.name = "Proxy Lamp";
        c.mtu = mtu;
        c.advertisements = {proxyAdvertisement({1, 2, 3, 4, 5, 6, 7, 8})};
        c.services = {meshProxyService()};
        return c;
    }

    // The default 0xFF stands in the log as unknown and does not prevent an open. Of the other
    // states used here, 0x00 and 0x02 are refused, while 0x01 passes on to the MAC check.
    NodeRecord node(uint8_t gattProxyState = 0xFF) {
        NodeRecord n;
        n.name = "Lamp 1";
        n.unicast = 0x00AB;
        n.mac = {0x55, 0x44, 0x33, 0x22, 0x11, 0xC2};
        n.gattProxyState = gattProxyState;
        return n;
    }

    GattMeshProxyIo& proxy() { return bearer->proxy(); }

    // Opens and runs the Qt events until the result arrives on this thread.
    std::optional<bool> openAndWait(const NodeRecord& n) {
        // The result is shared with the callback, because pumpUntil can give up first and the
        // callback may then run after this function has returned. An empty optional means no
        // result came, and that equals neither true nor false in a comparison.
        auto result = std::make_shared<std::optional<bool>>();
        proxy().open(n, [result](bool ok) { *result = ok; });
        pumpUntil([&] { return result->has_value(); });
        return *result;
    }

    std::optional<bool> openAddressAndWait(uint64_t address) {
        auto result = std::make_shared<std::optional<bool>>();
        // The spaces around the name are deliberate: the log is expected to show it trimmed, as
        // name="live".
        bearer->openAddress(address, QStringLiteral(" live "), [result](bool ok) { *result = ok; });
        pumpUntil([&] { return result->has_value(); });
        return *result;
    }

    std::vector<Bytes> writesOf(const std::shared_ptr<SimBleDevice>& d) {
        std::vector<Bytes> out;
        for (const auto& w : d->writes()) out.push_back(w.value);
        return out;
    }

    QtLogCapture log;
    Inbox<Received> received;
    std::shared_ptr<SimBleAdapter> adapter = std::make_shared<SimBleAdapter>();
    // Declared last and so destroyed first: its callback pushes into received, which must still
    // exist while the bearer shuts down.
    std::unique_ptr<GattMeshBearerIo> bearer = std::make_unique<GattMeshBearerIo>(adapter, quick());
};

}  // namespace

TEST_F(GattMeshProxyTest, node_checks_refuse_before_any_radio_call) {
    auto d = adapter->addDevice(proxyNode());
    struct Case {
        // This row fails both checks, and the expected text shows that proxy support is looked at
        // before the MAC.
        uint8_t state;
        bool zeroMac;
        std::string line;
        QString error;
    } cases[] = {
        {0x02, true, "[GATT] open rejected unicast=0X00AB reason=no-proxy-support",
         "Selected node does not advertise GATT Proxy support."},
        {0x00, false, "[GATT] open rejected unicast=0X00AB reason=no-proxy-support",
         "Selected node does not advertise GATT Proxy support."},
        {0x01, true, "[GATT] open rejected unicast=0X00AB reason=no-stored-mac",
         "Selected node has no stored Bluetooth MAC address."},
    };
    for (const auto& c : cases) {
        log.clear();
        NodeRecord n = node(c.state);
        if (c.zeroMac) n.mac = {};
        EXPECT_EQ(openAndWait(n), false);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(proxy().lastError(), c.error);
    }
    // No lookup and no watcher: the refusals came from the stored record alone.
    EXPECT_TRUE(d->lookups().empty());
    EXPECT_EQ(adapter->startedWatchers(), 0u);
}

TEST_F(GattMeshProxyTest, opens_a_node_after_its_advert_at_the_stored_mac_with_the_advertised_address_type) {
    auto d = adapter->addDevice(proxyNode(kAddress, 69));
    EXPECT_EQ(openAndWait(node(0xFF)), true);
    EXPECT_TRUE(proxy().isOpen());
    EXPECT_TRUE(bearer->isOpen());
    // 69 - 4 = 65, the MTU less the ATT and proxy headers.
    EXPECT_EQ(proxy().maxChunk(), 65);
    // The address type was taken from the advert. An open by address, which has no advert to go
    // by, looks the device up as Unspecified.
    EXPECT_EQ(d->lookups(), std::vector<AddressType>{AddressType::Random});
    EXPECT_EQ(d->subscription(kDataOut), CccdValue::Notify);
    auto lines = log.linesStartingWith("[GATT]");
    // Whether the session was active at once depends on the stack's timing.
    ASSERT_EQ(lines.size(), 10u);
    // rfind starting at position 0 is a prefix test, which leaves the varying status number out of
    // the comparison.
    EXPECT_EQ(lines[6].rfind("[GATT] session open unicast=0X00AB canMaintain=true status=", 0), 0u);
    lines.erase(lines.begin() + 6);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[GATT] open start unicast=0X00AB name=\"Lamp 1\" mac=C2:11:22:33:44:55 gattProxy=0xFF:unknown",
                         "[GATT] waiting proxy advertisement unicast=0X00AB btAddr=0XC21122334455 timeoutMs=5000",
                         "[GATT] proxy advertisement wait done unicast=0X00AB found=true",
                         "[GATT] proxy advertisement settle unicast=0X00AB delayMs=0",
                         "[GATT] device lookup unicast=0X00AB btAddr=0XC21122334455 addressType=1",
                         "[GATT] device lookup ok unicast=0X00AB btAddr=0XC21122334455 addressType=1 "
                         "deviceName=\"Proxy Lamp\" connected=false",
                         "[GATT] session ready unicast=0X00AB status=1",
                         "[GATT] proxy service discovery unicast=0X00AB attempt=1/8 status=0 serviceCount=1",
                         "[GATT] open success unicast=0X00AB mtu=69 maxChunk=65",
                     }));
    EXPECT_EQ(proxy().lastError(), "");
}

TEST_F(GattMeshProxyTest, open_by_address_skips_the_advert_wait_and_mtu_gives_the_chunk) {
    struct Case {
        uint16_t mtu;
        bool throwOnMtu;
        int maxChunk;
    } cases[] = {{3, false, 19}, {247, false, 243}, {5, false, 1}, {100, true, 19}};
    // The chunk is MTU - 4: 247 gives 243, and 5 gives 1, the smallest that still carries data.
    // With an MTU of 3 nothing would be left, and when reading the MTU throws there is no value at
    // all; both fall back to 19, the chunk of the minimum MTU of 23.
    for (const auto& c : cases) {
        // Each pass replaces the device, since the MTU is part of its configuration.
        adapter->removeDevice(kAddress);
        auto config = proxyNode(kAddress, c.mtu);
        config.advertising = false;  // by address nobody waits for an advert
        auto d = adapter->addDevice(config);
        // A failure to read the MTU must not fail the open; only the chunk size suffers.
        if (c.throwOnMtu) d->throwOn(SimOp::MaxPduSize, BleError(kErrorFail));
        log.clear();
        EXPECT_EQ(openAddressAndWait(kAddress), true) << c.mtu;
        EXPECT_EQ(proxy().maxChunk(), c.maxChunk) << c.mtu;
        EXPECT_EQ(d->lookups(), std::vector<AddressType>{AddressType::Unspecified});
        EXPECT_EQ(log.lines().at(0), "[GATT] open start unicast=(live-scan) name=\"live\" mac=C2:11:22:33:44:55 gattProxy=0xFF:unknown");
        EXPECT_TRUE(log.linesStartingWith("[GATT] waiting proxy advertisement").empty());
    }
}

TEST_F(GattMeshProxyTest, open_failures_give_their_texts) {
    // Rows follow the order of the steps in an open, so each failure lies further along than the
    // one before and leaves more to be released.
    struct Case {
        const char* name;
        std::function<void(SimBleDevice&)> arrange;
        QString error;
        std::string line;  // the line that tells why
    } cases[] = {
        {"lookup refused",
         [](SimBleDevice& d) {
             SimDeviceFaults f;
             f.refuseLookup = true;
             d.setFaults(f);
         },
         "Failed to open the selected BLE device.",
         "[GATT] device lookup failed unicast=0X00AB btAddr=0XC21122334455 device=null"},
        {"characteristics refused",
         [](SimBleDevice& d) {
             SimDeviceFaults f;
             f.refuseCharacteristics = true;
             d.setFaults(f);
         },
         "Mesh Proxy service is missing required data characteristics.",
         "[GATT] proxy characteristics missing unicast=0X00AB inStatus=2 inCount=0 outStatus=2 outCount=0"},
        {"notifications refused",
         [](SimBleDevice& d) {
             SimDeviceFaults f;
             // Both kinds of subscription are refused, so the outcome does not depend on which one
             // the client asks for.
             f.refuseNotify = f.refuseIndicate = true;
             d.setFaults(f);
         },
         "Failed to enable Mesh Proxy notifications.", "[GATT] enable notifications failed unicast=0X00AB status=2"},
        {"stack error", [](SimBleDevice& d) { d.throwOn(SimOp::Cccd, BleError(0x80070005)); },
         "BLE OPERATION FAILED (0X80070005)",
         "[GATT] open exception unicast=0X00AB stage=enable_proxy_notifications btAddr=0XC21122334455 hr=0x80070005 "
         "message=\"BLE OPERATION FAILED (0X80070005)\""},
    };
    for (const auto& c : cases) {
        adapter->removeDevice(kAddress);
        auto d = adapter->addDevice(proxyNode());
        c.arrange(*d);
        log.clear();
        EXPECT_EQ(openAndWait(node()), false) << c.name;
        EXPECT_EQ(proxy().lastError(), c.error) << c.name;
        EXPECT_TRUE(log.waitForLine(c.line)) << c.name;
        EXPECT_FALSE(proxy().isOpen()) << c.name;
        // Waits until the proxy's pending work is finished, so that the checks on link and
        // watchers do not race with it.
        proxy().closeAndWait();
        EXPECT_FALSE(d->isConnected()) << c.name;
        // The open ran a watcher while it waited for the advert, so zero means that it was stopped
        // again.
        EXPECT_EQ(adapter->startedWatchers(), 0u) << c.name;
    }
}

TEST_F(GattMeshProxyTest, a_node_whose_advert_is_not_seen_is_not_looked_up) {
    auto config = proxyNode();
    config.advertising = false;
    auto d = adapter->addDevice(config);
    // The fixture's 5000 ms would have to pass in full here, as no advert comes. A second bearer
    // on the same adapter waits only 20 ms.
    GattTimings t = quick();
    t.proxyAdvertisementWaitMs = 20;
    GattMeshBearerIo shortWait(adapter, t);
    auto result = std::make_shared<std::optional<bool>>();
    shortWait.proxy().open(node(), [result](bool ok) { *result = ok; });
    ASSERT_TRUE(pumpUntil([&] { return result->has_value(); }));
    EXPECT_EQ(*result, false);
    EXPECT_EQ(shortWait.proxy().lastError(), "Mesh Proxy advertisement was not seen for the selected node.");
    EXPECT_TRUE(log.waitForLine("[GATT] proxy advertisement wait done unicast=0X00AB found=false"));
    // The lookup comes after the advert, so a missed advert ends the open before the device is
    // touched.
    EXPECT_TRUE(d->lookups().empty());
    EXPECT_EQ(adapter->startedWatchers(), 0u);
}

TEST_F(GattMeshProxyTest, a_session_that_stays_closed_delays_the_open_but_does_not_fail_it) {
    auto d = adapter->addDevice(proxyNode());
    SimDeviceFaults f;
    f.sessionStaysClosed = true;
    d->setFaults(f);
    GattTimings t = quick();
    // The session never becomes active, so this wait always runs to its end and is kept short.
    t.sessionActiveWaitMs = 20;
    GattMeshBearerIo shortWait(adapter, t);
    auto result = std::make_shared<std::optional<bool>>();
    shortWait.proxy().open(node(), [result](bool ok) { *result = ok; });
    ASSERT_TRUE(pumpUntil([&] { return result->has_value(); }));
    EXPECT_EQ(*result, true);
    // Status stays 0 in both lines, where an active session reports 1. The open still goes on to
    // discovery once the time is up.
    EXPECT_EQ(log.linesStartingWith("[GATT] session "),
              (std::vector<std::string>{"[GATT] session open unicast=0X00AB canMaintain=true status=0",
                                        "[GATT] session ready unicast=0X00AB status=0"}));
}

TEST_F(GattMeshProxyTest, service_discovery_retries_eight_times_then_searches_by_selector) {
    SimDeviceFaults f;
    // With -1 the service stays hidden from every query of the device; the selector can still find
    // it.
    f.missingServiceQueries = -1;
    auto d = adapter->addDevice(proxyNode());
    d->setFaults(f);
    EXPECT_EQ(openAndWait(node()), true);
    // Eight queries in total, so the selector search that follows does not count as one.
    EXPECT_EQ(d->serviceQueries(), 8);
    EXPECT_EQ(log.linesStartingWith("[GATT] proxy service discovery ").size(), 8u);
    EXPECT_EQ(log.linesStartingWith("[GATT] proxy service discovery ").back(),
              "[GATT] proxy service discovery unicast=0X00AB attempt=8/8 status=0 serviceCount=0");
    EXPECT_EQ(log.linesStartingWith("[GATT] proxy service selector "),
              (std::vector<std::string>{"[GATT] proxy service selector discovery unicast=0X00AB attempt=1/10 count=1",
                                        "[GATT] proxy service selector matched unicast=0X00AB btAddr=0XC21122334455"}));

    // Hidden from the selector too: ten more attempts, then the open gives up and lets go.
    proxy().closeAndWait();
    // f still carries the -1 from above, so now both ways of finding the service fail. The log is
    // cleared first, so the count of ten belongs to this open alone.
    f.hideFromSelector = true;
    d->setFaults(f);
    log.clear();
    EXPECT_EQ(openAndWait(node()), false);
    EXPECT_EQ(proxy().lastError(), "Mesh Proxy service was not found on the selected node.");
    EXPECT_EQ(log.linesStartingWith("[GATT] proxy service selector discovery ").size(), 10u);
    EXPECT_EQ(log.linesStartingWith("[GATT] proxy service missing unicast="),
              std::vector<std::string>{"[GATT] proxy service missing unicast=0X00AB status=0 serviceCount=0"});
    // Checked without a close in between: the failed open itself has to let the link go.
    EXPECT_FALSE(d->isConnected());
}

TEST_F(GattMeshProxyTest, close_skips_a_queued_open_and_ends_a_running_scan) {
    adapter->addDevice(proxyNode());
    auto scanned = std::make_shared<std::promise<std::size_t>>();
    bool openCalled = false;
    // Ten seconds is far more than the test needs; the scan is meant to be still running when
    // close is called. The promise is shared so that the callback does not depend on this
    // function's locals.
    proxy().scanProxyDevices(10000, [scanned](std::vector<GattProxyDeviceInfo> found) { scanned->set_value(found.size()); });
    // Queued behind the running scan, so it cannot have started when close arrives.
    proxy().open(node(), [&openCalled](bool) { openCalled = true; });
    ASSERT_TRUE(log.waitForPrefix("[GATT] scan found "));
    proxy().close();
    auto f = scanned->get_future();
    // This blocks the thread without pumping Qt events, which works because the scan's callback
    // does not go through them.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(f.get(), 1u);
    proxy().closeAndWait();
    // Gives a result that was wrongly queued the chance to arrive; without it openCalled would
    // stay false whatever happened.
    pumpPending();
    EXPECT_FALSE(openCalled);
    EXPECT_TRUE(log.linesStartingWith("[GATT] open start").empty());
}

TEST_F(GattMeshProxyTest, end_scan_reports_what_was_found_and_keeps_the_link) {
    adapter->addDevice(proxyNode());
    adapter->addDevice(proxyNode(0x0B0000000002));
    ASSERT_EQ(openAndWait(node()), true);
    Inbox<std::size_t> results;
    proxy().scanProxyDevices(10000, [&](std::vector<GattProxyDeviceInfo> found) { results.push(found.size()); });
    ASSERT_TRUE(log.waitForPrefix("[GATT] scan found "));
    adapter->waitIdle();  // both adverts came as the watcher started
    // Unlike close, this ends only the scan: what was found is reported and the open link stays
    // up.
    proxy().endScan();
    ASSERT_TRUE(results.waitFor(1));
    EXPECT_EQ(results.items()[0], 2u);
    EXPECT_TRUE(proxy().isOpen());
}

TEST_F(GattMeshProxyTest, close_and_wait_drops_a_result_still_queued_for_this_thread) {
    adapter->addDevice(proxyNode());
    bool called = false;
    proxy().open(node(), [&called](bool) { called = true; });
    // The open has delivered (queued) its result once its success line is there.
    ASSERT_TRUE(log.waitForPrefix("[GATT] open success"));
    // No Qt events have run since the open was queued, so its result is still waiting for this
    // thread. The close has to withdraw it, or the pump below would deliver a success for a closed
    // link.
    proxy().closeAndWait();
    pumpPending();
    EXPECT_FALSE(called);
    EXPECT_FALSE(proxy().isOpen());
}

TEST_F(GattMeshProxyTest, a_dropped_link_closes_with_its_text) {
    auto d = adapter->addDevice(proxyNode());
    ASSERT_EQ(openAndWait(node()), true);
    d->dropLink();
    ASSERT_TRUE(pumpUntil([&] { return !proxy().isOpen(); }));
    EXPECT_EQ(proxy().lastError(), "BLE proxy disconnected.");
    // The chunk returns to its default of 19, so a size agreed on the lost link is not carried
    // over to the next.
    EXPECT_EQ(proxy().maxChunk(), 19);
    EXPECT_FALSE(d->notify(kDataOut, {0x00, 9}));  // nothing is subscribed any more
}

TEST_F(GattMeshProxyTest, a_link_lost_while_the_open_runs_reports_open_and_then_closes) {
    auto d = adapter->addDevice(proxyNode());
    // The peer must be in place before the open, since it acts during the subscription.
    d->setPeer(std::make_shared<DropOnSubscribe>());
    // The loss does not turn the result into a failure. The open reports true first and the
    // closing follows, so a caller has to be ready for a link that goes right after success.
    EXPECT_EQ(openAndWait(node()), true);
    ASSERT_TRUE(pumpUntil([&] { return !proxy().isOpen(); }));
    EXPECT_EQ(proxy().lastError(), "BLE proxy disconnected.");
}

TEST_F(GattMeshProxyTest, the_bearer_segments_sends_and_joins_received_pdus_with_their_type) {
    auto d = adapter->addDevice(proxyNode());
    const Bytes early{0x00, 0xEE};
    bearer->send(early.data(), early.size());  // closed: runs, writes nothing
    // A null pointer with a length of 3: nothing may be read from it. The count of exactly three
    // writes further down confirms that neither early send was kept for later.
    bearer->send(nullptr, 3);
    ASSERT_EQ(openAndWait(node()), true);

    // The first octet is the type and 29 octets follow. With chunks of 19 that makes 19 and 10, so
    // with a header octet on each the writes are 20 and 11 bytes long.
    Bytes network(30);
    network[0] = 0x00;
    for (std::size_t i = 1; i < network.size(); ++i) network[i] = static_cast<uint8_t>(i);
    bearer->send(network.data(), network.size());
    const Bytes config{0x42, 1, 2};  // SAR bits of the given octet are ignored
    bearer->send(config.data(), config.size());
    ASSERT_TRUE(d->waitForWrites(3, std::chrono::seconds(5)));
    const auto writes = writesOf(d);
    ASSERT_EQ(writes.size(), 3u);
    // The top two bits of the header are the segmentation field: 0x40 marks a first segment, 0xC0
    // the last, and 0x00 a complete message. The low six bits hold the type, here 0.
    EXPECT_EQ(writes[0][0], 0x40);
    EXPECT_EQ(writes[0].size(), 20u);
    EXPECT_EQ(writes[1][0], 0xC0);
    EXPECT_EQ(writes[1].size(), 11u);  // 10 octets
    // 0x42 has a segment bit set over type 2. The bearer sets those bits itself, and as two octets
    // fit in one write, the header becomes 0x02.
    EXPECT_EQ(writes[2], (Bytes{0x02, 1, 2}));
    EXPECT_EQ(d->writes()[0].characteristic, kDataIn);

    // First, continuation and last segment give one PDU of 1, 2, 3, 4, delivered when the last
    // arrives and without the header octets.
    d->notify(kDataOut, {0x40, 1, 2});
    d->notify(kDataOut, {0x80, 3});
    d->notify(kDataOut, {0xC0, 4});
    d->notify(kDataOut, {0x80, 5});  // no first segment: dropped
    // A complete message with no data after its header: it is still delivered, with type 1 and an
    // empty PDU.
    d->notify(kDataOut, {0x01});
    ASSERT_TRUE(received.waitFor(2));
    // Lets the simulator deliver everything it still holds, so that an unwanted third PDU would
    // show up in the count.
    adapter->waitIdle();
    const auto got = received.items();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pdu, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(got[0].type, 0x00);
    EXPECT_TRUE(got[1].pdu.empty());
    EXPECT_EQ(got[1].type, 0x01);

    // A notification raised on the link that arrives after it was closed is ignored;
    // the next link is reported on its own.
    adapter->holdEvents();
    d->notify(kDataOut, {0x00, 7});
    proxy().closeAndWait();
    adapter->releaseEvents();
    adapter->waitIdle();
    EXPECT_EQ(received.size(), 2u);
    ASSERT_EQ(openAddressAndWait(kAddress), true);
    // A header of 0x02 again, so the new link starts with a fresh complete message and nothing
    // from the old link is joined to it.
    d->notify(kDataOut, {0x02, 8});
    ASSERT_TRUE(received.waitFor(3));
    EXPECT_EQ(received.items()[2].pdu, (Bytes{8}));
    EXPECT_EQ(received.items()[2].type, 0x02);
}

TEST_F(GattMeshProxyTest, a_failed_write_closes_the_link) {
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {kErrorObjectClosed, "MESH PROXY WRITE FAILED (0X80000013)"},
        {kErrorDeviceNotConnected, "BLE proxy disconnected."},  // the link went: no refusal of the write
    };
    auto d = adapter->addDevice(proxyNode());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(openAndWait(node()), true);
        // Set after the open, so that only the bearer's own writes meet the error.
        d->throwOn(SimOp::Write, BleError(c.code));
        // The 39 octets after the type need three writes (19, 19 and 1), so the error strikes
        // while segments are still to be sent.
        const Bytes pdu(40, 0);
        bearer->send(pdu.data(), pdu.size());
        ASSERT_TRUE(pumpUntil([&] { return !bearer->isOpen(); }));
        EXPECT_EQ(proxy().lastError(), c.text);
        // The error stays armed until it is cleared; the device is used again in the next pass.
        d->clearThrow(SimOp::Write);
    }
    // The link is already down here, so these calls show that closing again, in either form, does
    // no harm.
    bearer->close();
    bearer->close();
    proxy().closeAndWait();
    EXPECT_FALSE(bearer->isOpen());
}

TEST_F(GattMeshProxyTest, scan_lists_each_advertiser_once_strongest_first) {
    auto a = proxyNode(0x0A0000000001);
    a.rssi = -80;
    auto b = proxyNode(0x0B0000000002);
    b.rssi = -50;
    auto c = proxyNode(0x0C0000000003);
    c.rssi = -50;
    SimDeviceConfig unprovisioned;
    // Advertises as well, but as an unprovisioned device and not as a proxy, so it must not appear
    // in the list.
    unprovisioned.address = 0x0D0000000004;
    unprovisioned.advertisements = {unprovisionedBeacon({})};
    auto simA = adapter->addDevice(a);
    // c is added before b, so the order of arrival differs from the MAC order expected between two
    // devices of equal strength.
    adapter->addDevice(c);
    adapter->addDevice(b);
    adapter->addDevice(unprovisioned);

    Inbox<std::vector<GattProxyDeviceInfo>> results;
    proxy().scanProxyDevices(10000, [&](std::vector<GattProxyDeviceInfo> found) { results.push(std::move(found)); });
    ASSERT_TRUE(log.waitForPrefix("[GATT] scan found mac=0C"));
    // A stronger advert of a known device, with a name in it this time.
    simA->setRssi(-60);
    // The first advert had no name in it. The later one has to fill the name in, trimmed, and
    // raise the RSSI from -80 to -60 in the existing entry.
    simA->setAdvertisements({proxyAdvertisement({}, "  Late Name ")});
    simA->advertise();
    // All adverts must have been handled before the scan is ended, since the log line waited for
    // above speaks only for device c.
    adapter->waitIdle();
    proxy().close();  // ends the scan, which reports what it has
    ASSERT_TRUE(results.waitFor(1));
    const auto found = results.items()[0];
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].mac, "0B:00:00:00:00:02");  // -50, MAC order between equals
    EXPECT_EQ(found[1].mac, "0C:00:00:00:00:03");
    EXPECT_EQ(found[2].mac, "0A:00:00:00:00:01");
    EXPECT_EQ(found[2].rssi, -60);
    EXPECT_EQ(found[2].name, "Late Name");
    EXPECT_EQ(found[2].address, 0x0A0000000001u);
    // Three lines for four adverts of proxies: a repeated advert updates its entry without being
    // logged as a new find.
    EXPECT_EQ(log.linesStartingWith("[GATT] scan found ").size(), 3u);
    EXPECT_EQ(log.linesStartingWith("[GATT] scan done"), std::vector<std::string>{"[GATT] scan done found=3"});
}

TEST_F(GattMeshProxyTest, scan_time_is_clamped_and_errors_report_an_empty_list) {
    {
        // The fixture's timings lower the minimum to 1 ms, so a separate proxy with the default
        // bounds is needed to see the clamping.
        GattTimings t;  // the product's bounds
        t.proxyScanStopPauseMs = 0;
        GattMeshProxyIo defaults(adapter, t);
        defaults.scanProxyDevices(60000, [](std::vector<GattProxyDeviceInfo>) {});
        ASSERT_TRUE(log.waitForLine("[GATT] scan start timeoutMs=10000"));
        defaults.close();  // ends it early
        // Also shows that a close ends the running work without shutting the proxy down: a new
        // scan is accepted and starts. 100 is raised to 500, as 60000 was cut to 10000.
        defaults.scanProxyDevices(100, [](std::vector<GattProxyDeviceInfo>) {});
        ASSERT_TRUE(log.waitForLine("[GATT] scan start timeoutMs=500"));
    }  // the destructor ends that one

    // The watcher cannot even start. The callback must still be called, with an empty list, or a
    // caller would wait for good.
    adapter->throwOn(SimOp::WatcherStart, BleError(kErrorFail));
    Inbox<std::size_t> results;
    proxy().scanProxyDevices(100, [&](std::vector<GattProxyDeviceInfo> found) { results.push(found.size()); });
    ASSERT_TRUE(results.waitFor(1));
    EXPECT_EQ(results.items()[0], 0u);
    EXPECT_TRUE(log.waitForLine("[GATT] scan exception hr=0x80004005 message=\"BLE SCAN FAILED (0X80004005)\""));
    EXPECT_EQ(proxy().lastError(), "BLE SCAN FAILED (0X80004005)");
}

TEST_F(GattMeshProxyTest, close_and_wait_from_a_scan_callback_closes_at_once) {
    adapter->addDevice(proxyNode());
    ASSERT_EQ(openAndWait(node()), true);
    auto closed = std::make_shared<std::promise<bool>>();
    GattMeshProxyIo* p = &proxy();
    // The callback runs inside the proxy's own work, so a closeAndWait that waited for that work
    // to finish would be waiting for itself. It has to close directly instead.
    p->scanProxyDevices(0, [p, closed](std::vector<GattProxyDeviceInfo>) {
        p->closeAndWait();
        // Read right after the close and inside the callback, so the link must be down by the time
        // closeAndWait returns.
        closed->set_value(!p->isOpen());
    });
    auto f = closed->get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

// Every wait of an open wakes on a close, whatever its length: the open stops there and never reports.
TEST_F(GattMeshProxyTest, close_and_wait_ends_an_open_in_any_of_its_waits) {
    // Each row stretches one wait to 60 seconds and makes sure the open gets stuck in it; the
    // other waits keep their quick values, so the open arrives there soon.
    const struct {
        const char* name;
        const char* waiting;  // the log line the open writes as the wait begins
        std::function<void(SimDeviceConfig&, SimDeviceFaults&, GattTimings&)> set;
    } cases[] = {
        {"advertisement", "[GATT] waiting proxy advertisement",
         [](SimDeviceConfig& c, SimDeviceFaults&, GattTimings& t) {
             // Without an advert the first wait has nothing to end it but the time limit or a
             // close.
             c.advertising = false;
             t.proxyAdvertisementWaitMs = 60000;
         }},
        {"settle", "[GATT] proxy advertisement settle",
         [](SimDeviceConfig&, SimDeviceFaults&, GattTimings& t) { t.proxyAdvertisementSettleMs = 60000; }},
        {"session", "[GATT] session open",
         [](SimDeviceConfig&, SimDeviceFaults& f, GattTimings& t) {
             f.sessionStaysClosed = true;
             t.sessionActiveWaitMs = 60000;
         }},
        {"discovery retry", "[GATT] proxy service discovery",
         [](SimDeviceConfig&, SimDeviceFaults& f, GattTimings& t) {
             // Every query comes back empty, so the open enters the pause between the first and
             // second attempt.
             f.missingServiceQueries = -1;
             t.discoveryRetryPauseMs = 60000;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh adapter for each row keeps devices and faults of one case out of the next.
        auto air = std::make_shared<SimBleAdapter>();
        SimDeviceConfig config = proxyNode();
        SimDeviceFaults faults;
        GattTimings t = quick();
        c.set(config, faults, t);
        air->addDevice(config)->setFaults(faults);
        log.clear();
        GattMeshBearerIo io(air, t);
        // Shared with the callback, so that a late report still has a counter to write to after
        // this pass is over.
        auto reported = std::make_shared<std::atomic<int>>(0);
        io.proxy().open(node(), [reported](bool) { ++*reported; });
        // The close must fall into the wait under test; called earlier it would only cancel an
        // open that is queued or in a previous step.
        ASSERT_TRUE(log.waitForPrefix(c.waiting));
        const auto before = std::chrono::steady_clock::now();
        io.proxy().closeAndWait();
        // Two seconds is generous for a slow machine but far below 60, so this passes only if the
        // wait was cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));  // a bound against a hang
        EXPECT_TRUE(log.waitForLine("[GATT] open cancelled unicast=0X00AB"));
        // The condition is never true, so this pumps Qt events for the full 20 ms and gives an
        // unwanted report time to arrive.
        pumpUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(reported->load(), 0);
        EXPECT_FALSE(io.isOpen());
    }
}

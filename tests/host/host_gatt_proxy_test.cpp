/*
 * Drives the host's GATT proxy path against simulated BLE devices and a simulated clock:
 * connecting, building the proxy's accept list, falling back to another proxy, and holding
 * configuration requests until the list is confirmed. A test opens a proxy, lets the 500 ms delay
 * pass, waits for the filter writes on the device and then injects filter statuses by hand,
 * because the simulated device does not supply them here. Host work runs on a worker thread, so
 * results are read after a sync, and log lines serve as evidence for steps that leave no other
 * state. Time moves through the harness, which makes limits such as 499 ms against 500 ms exact.
 */
#include <gtest/gtest.h>

#include "platform/ble/MeshUuids.h"
#include "support/HostHarness.h"

using namespace hosttest;
using namespace std::chrono_literals;
using platform::ble::SimBleDevice;

namespace {

constexpr uint64_t kProxyA = 0xC21122334455;  // node 0x0100
constexpr uint64_t kStrong = 0xC2000000AA01;
constexpr uint64_t kWeak = 0xC2000000AA02;
constexpr uint64_t kExcluded = 0x0080E127F76A;
const platform::ble::Uuid kDataOut = platform::ble::Uuid::fromShortId(platform::ble::kMeshProxyDataOut);

// The shared setup has one reachable proxy, one node marked as having no proxy support and one
// node without an address. Just the first has a simulated device behind it, so a connection that
// succeeds for another node must have gone through it.
class HostGatt : public ::testing::Test {
protected:
    // The callback is set before the host starts, so no configuration event can be missed. State
    // 0x02 on node 0x0200 is the mesh standard's value for an unsupported proxy feature, which
    // makes the host reach that node through a proxy it already has.
    HostGatt() {
        h.host->setCfgUiCallback([this](const CfgUiEvent& e) { cfg.push_back(e); });
        h.start();
        h.db->upsertNode(proxyNodeRecord(0x0100, kProxyA));
        h.db->upsertNode(proxyNodeRecord(0x0200, 0xC2BBBBBBBB02, /*gattProxyState=*/0x02));
        NodeRecord noMac = proxyNodeRecord(0x0300, 0);
        h.db->upsertNode(noMac);  // its direct open is refused at once
        deviceA = h.ble->addDevice(proxyDevice(kProxyA));
    }

    // Hands the event straight to the transport, bypassing the BLE link, and then syncs so that
    // the worker has dealt with it before the caller looks at the filter or at a waiter.
    void status(uint16_t src, uint8_t type, uint16_t size) {
        h.host->transport().onProxyFilterStatus(ProxyFilterStatusEvent{src, type, size});
        h.sync();
    }

    // A waiter of the filter for `node`; its answer is read after a sync.
    std::shared_ptr<std::optional<bool>> waitForFilter(uint16_t node) {
        // The answer has three states: empty while the filter is undecided, then true or false. It
        // is shared with the callback, which may run long after this helper has returned.
        auto answer = std::make_shared<std::optional<bool>>();
        h.host->ensureGattProxyFilterAsync(node, [answer](bool ok) { *answer = ok; });
        h.sync();
        return answer;
    }

    // Connects 0x0100 and lets the 500 ms delay pass: the accept list is sent.
    void connectAndSend(size_t expectedWrites) {
        // The write count is a total since the device's list was last cleared, not the number
        // added by this call, so a test that connects twice clears the writes in between.
        ASSERT_EQ(h.openProxy(0x0100), true);
        h.advance(500ms);
        ASSERT_TRUE(deviceA->waitForWrites(expectedWrites, kWait));
    }

    HostHarness h;
    std::shared_ptr<SimBleDevice> deviceA;
    std::vector<CfgUiEvent> cfg;  // written on the worker, read after a sync
};

// Builds the event expected when the host refuses a request itself: phase Fail, status 255 and the
// selected node 0x0100. Fields it leaves at their defaults are compared too, so a caller must fill
// in the element, model or address that its operation reports.
CfgUiEvent hostRefusal(uint8_t op) {
    CfgUiEvent e;
    e.op = op;
    e.phase = CfgPhase::Fail;
    e.unicast = 0x0100;
    e.status = 255;
    return e;
}

TEST_F(HostGatt, a_connected_proxy_is_ready_only_after_the_last_expected_status) {
    ASSERT_EQ(h.openProxy(0x0100), true);
    EXPECT_EQ(h.host->proxyNode(), 0x0100);
    EXPECT_EQ(h.host->activeBearer(), &h.host->gattBearer());
    EXPECT_EQ(h.host->proxyAddress(), kProxyA);
    EXPECT_EQ(h.host->proxyName(), QStringLiteral("Node 256"));
    EXPECT_EQ(h.countLog("[GATT][PROXY] connected node=0x100\n"), 1);
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] scheduling accept-list target=0x100 delay_ms=500\n"), 1);
    EXPECT_TRUE(h.filter().delayed);

    auto ready = waitForFilter(0x0100);
    EXPECT_FALSE(ready->has_value());
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] delayed accept-list pending target=0x100\n"), 1);

    // Stopping one millisecond short proves that the list is not sent early; the next step reaches
    // exactly 500 ms.
    h.advance(499ms);
    EXPECT_TRUE(deviceA->writes().empty());
    h.advance(1ms);
    ASSERT_TRUE(deviceA->waitForWrites(2, kWait));  // Set Filter Type, Add Addresses
    // One status is awaited per write, so two writes give two. The minimum size of 3 is the number
    // of addresses in the list and is compared with the last status, not with the earlier ones.
    EXPECT_EQ(h.filter().pendingStatus, 2);
    // The local element, the all-nodes address and the target.
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] send accept-list target=0x100 local=0x1 addresses=3 "
                         "expected_status=2 expected_min_list_size=3\n"),
              1);
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] accept-list addresses: 0x1 0xffff 0x100\n"), 1);

    // Neither status may use up an expected one. If either did, the count would fall below 2 and
    // the filter would be judged one status too early.
    status(0x0200, 0, 2);  // another node than the connected proxy
    status(0x0100, 1, 2);  // a reject list
    EXPECT_EQ(h.filter().pendingStatus, 2);
    // This answers the filter type write, when the list is still empty, so size 0 is no failure.
    // The log line shows pending_status=2 because it is written before the count goes down.
    status(0x0100, 0, 0);
    EXPECT_FALSE(ready->has_value());
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] status src=0x100 type=0x0 list_size=0 expected_min_list_size=3 "
                         "pending_status=2\n"),
              1);
    status(0x0100, 0, 3);
    EXPECT_EQ(*ready, std::optional<bool>(true));
    EXPECT_TRUE(h.filter().ready);
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] ready target=0x100\n"), 1);
    EXPECT_EQ(*waitForFilter(0x0100), std::optional<bool>(true));  // ready: answered at once
}

TEST_F(HostGatt, with_three_expected_statuses_the_last_one_must_report_every_address) {
    // Three basic addresses and seven listen groups make 10, which no longer fit into one Add
    // Addresses write, hence three writes and three statuses. The middle status reports 7 and
    // fails nothing, although 7 is below 10; the last one decides, so 10 passes and 9 fails.
    for (const uint16_t finalSize : {10, 9}) {
        SCOPED_TRACE(finalSize);
        // The second pass needs a new connection and an empty write list. Otherwise the open would
        // find the node already connected, and the three writes of the first pass would satisfy
        // the wait at once.
        h.host->closeIoAsync(nullptr);
        deviceA->clearWrites();
        h.db->setListenGroups({0xC001, 0xC002, 0xC003, 0xC004, 0xC005, 0xC006, 0xC007});
        connectAndSend(3);
        EXPECT_EQ(h.filter().expectedMinListSize, 10);
        auto ready = waitForFilter(0x0100);
        status(0x0100, 0, 0);
        status(0x0100, 0, 7);
        EXPECT_FALSE(ready->has_value());
        status(0x0100, 0, finalSize);
        EXPECT_EQ(*ready, std::optional<bool>(finalSize == 10));
    }
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] final status list_size too small target=0x100 expected_min=10 "
                         "actual=9\n"),
              1);
}

TEST_F(HostGatt, missing_statuses_fail_the_filter_after_six_seconds) {
    connectAndSend(2);
    auto ready = waitForFilter(0x0100);
    status(0x0100, 0, 0);
    // The clock stands still between the list being sent and the one status arriving, so the 6000
    // ms are the same counted from either. In the log below, one of two statuses has arrived,
    // which leaves pending_status=1, and its size was 0.
    h.advance(5999ms);
    EXPECT_FALSE(ready->has_value());
    h.advance(1ms);
    EXPECT_EQ(*ready, std::optional<bool>(false));
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] status timeout target=0x100 expected_min_list_size=3 "
                         "last_list_size=0 saw_status=1 pending_status=1\n"),
              1);
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] failed target=0x100\n"), 1);
}

TEST_F(HostGatt, the_connected_node_is_not_reconnected_and_a_node_without_proxy_reuses_the_connection) {
    ASSERT_EQ(h.openProxy(0x0100), true);
    // The number of service queries stands for connection attempts: if it does not change over an
    // open, the existing link was kept.
    const int queries = deviceA->serviceQueries();
    ASSERT_EQ(h.openProxy(0x0100), true);
    EXPECT_EQ(h.countLog("[GATT][PROXY] already connected node=0x100\n"), 1);
    EXPECT_EQ(deviceA->serviceQueries(), queries);

    // While the delay runs, the filter moves to the new target; its old waiters fail.
    auto old = waitForFilter(0x0100);
    ASSERT_EQ(h.openProxy(0x0200), true);
    EXPECT_EQ(*old, std::optional<bool>(false));
    EXPECT_EQ(h.countLog("[GATT][PROXY] target has no direct proxy support; reusing proxy for target "
                         "node=0x200 proxy=0x100\n"),
              1);
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] delayed accept-list pending target=0x200\n"), 1);
    EXPECT_EQ(h.host->proxyNode(), 0x0100);
    EXPECT_EQ(deviceA->serviceQueries(), queries);
    // The list that goes out carries 0x200 in place of 0x100, so moving the target changes the
    // content of the send that was already waiting.
    h.advance(500ms);
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] accept-list addresses: 0x1 0xffff 0x200\n"), 1);
}

TEST_F(HostGatt, the_alternate_search_tries_the_remembered_proxy_first_and_never_an_excluded_one) {
    // The addresses in tried are the expected attempts in order. When ok is true, the last of them
    // is the proxy that ends up connected.
    struct Case {
        const char* name;
        uint64_t remembered;
        bool candidatesRefuse;
        std::vector<uint64_t> tried;
        bool ok;
    };
    // The remembered proxy is the weak one at -80, so trying it before the strong one at -40 shows
    // that memory beats signal strength. When both refuse, the strong one follows as second
    // attempt. The excluded device has the best signal of all, -20, and was just opened by
    // address, yet it does not appear among the attempts.
    const Case cases[] = {
        {"remembered first", kWeak, false, {kWeak}, true},
        {"all refuse", kWeak, true, {kWeak, kStrong}, false},
        {"an excluded proxy is not remembered", kExcluded, false, {kStrong}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own host, because a remembered proxy or old log lines from the case
        // before would change the order and the counts.
        HostHarness g;
        g.start();
        g.db->upsertNode(proxyNodeRecord(0x0300, 0));
        auto excluded = proxyDevice(kExcluded);
        excluded.rssi = -20;
        g.ble->addDevice(excluded);
        auto strong = proxyDevice(kStrong);
        strong.rssi = -40;
        auto weak = proxyDevice(kWeak);
        weak.rssi = -80;
        auto strongDevice = g.ble->addDevice(strong);
        auto weakDevice = g.ble->addDevice(weak);

        // Opening by address is what makes the host remember this proxy. Such a connection has no
        // node address, which is why the switching line below says proxy=0x0.
        ASSERT_EQ(g.openProxyByAddress(c.remembered), true);
        // The faults are set after the first open, which has to succeed, so they affect just the
        // search that follows.
        if (c.candidatesRefuse) {
            platform::ble::SimDeviceFaults refuse;
            refuse.refuseConnection = true;
            strongDevice->setFaults(refuse);
            weakDevice->setFaults(refuse);
        }
        EXPECT_EQ(g.openProxyThroughAlternateSearch(0x0300), c.ok);
        EXPECT_EQ(g.countLog("[GATT][PROXY] switching direct proxy target node=0x300 from proxy=0x0\n"), 1);
        EXPECT_EQ(g.countLog("[GATT][PROXY] direct target open failed node=0x300; scanning for alternate proxy\n"),
                  1);
        std::string tried;
        for (uint64_t a : c.tried) {
            char line[96];
            std::snprintf(line, sizeof line, "[GATT][PROXY] opening alternate proxy target=0x300 btAddr=0x%llx\n",
                          static_cast<unsigned long long>(a));
            tried += line;
        }
        const std::string log = g.logText();
        std::string seen;
        // Collects each attempt line up to and including its newline and compares the joined text.
        // This checks order and absence of further attempts together, which separate counts could
        // not do. Searching from pos + 1 keeps the loop from finding the same line again.
        for (size_t pos = log.find("[GATT][PROXY] opening alternate"); pos != std::string::npos;
             pos = log.find("[GATT][PROXY] opening alternate", pos + 1)) {
            seen += log.substr(pos, log.find('\n', pos) - pos + 1);
        }
        EXPECT_EQ(seen, tried);
        if (c.ok) {
            EXPECT_EQ(g.countLog("[GATT][PROXY] connected alternate proxy for target node=0x300\n"), 1);
            // The connected alternate is not known as a node, so the proxy node stays 0, while the
            // filter is still built for the node that was asked for.
            EXPECT_EQ(g.host->proxyNode(), 0);
            EXPECT_EQ(g.host->proxyAddress(), c.tried.back());
            EXPECT_EQ(g.filter().target, 0x0300);
        } else {
            EXPECT_EQ(g.countLog("[GATT][PROXY] alternate proxy open failed target=0x300\n"), 1);
            EXPECT_EQ(g.host->activeBearer(), nullptr);
        }
    }
}

TEST_F(HostGatt, open_refusals_answer_false_at_once) {
    auto none = std::make_shared<std::optional<bool>>();
    // The answer is read without a sync because a refusal calls back before the open returns.
    h.host->openGattProxyAsync(0x0100, [none](bool ok) { *none = ok; });  // dongle mode
    EXPECT_EQ(*none, std::optional<bool>(false));
    h.host->setUseGatt(true);
    h.host->openGattProxyAsync(0x0999, [none](bool ok) { *none = ok; });  // no such node
    EXPECT_EQ(*none, std::optional<bool>(false));
    EXPECT_EQ(h.ble->device(kProxyA)->serviceQueries(), 0);
}

TEST_F(HostGatt, proxy_pdus_go_both_ways_through_the_worker) {
    ASSERT_EQ(h.openProxy(0x0100), true);
    deviceA->notify(kDataOut, {0x01, 0xAA, 0xBB});  // one whole mesh beacon
    ASSERT_TRUE(h.waitForNetworkRx(1));
    // The first octet of the notification is the proxy header and is taken off; the two octets
    // after it arrive as the payload.
    EXPECT_EQ(h.networkRx()[0], (NetworkRx{{0xAA, 0xBB}, 1, false, 0}));

    AccessTxContext ctx;
    ctx.opcode = {0x82, 0x01};
    ctx.src = 1;
    ctx.dst = 0x0100;
    ctx.useAppKey = 1;
    // The clock has not moved since the open, so the delayed accept list is still waiting and the
    // first write is this message. Advancing time before it would put the filter writes in front.
    h.host->transport().send(ctx);
    ASSERT_TRUE(deviceA->waitForWrites(1, kWait));
    EXPECT_EQ(deviceA->writes()[0].value[0], 0x00);  // a whole network PDU
}

TEST_F(HostGatt, a_close_or_a_bearer_switch_ends_the_filter_run_as_failed) {
    ASSERT_EQ(h.openProxy(0x0100), true);
    auto first = waitForFilter(0x0100);
    bool closed = false;
    h.host->closeIoAsync([&] { closed = true; });  // GATT mode: at once, on this thread
    EXPECT_TRUE(closed);
    EXPECT_EQ(h.host->activeBearer(), nullptr);
    EXPECT_EQ(h.host->proxyNode(), 0);
    // The close itself is done at once, but the waiter and the filter state are settled on the
    // worker, so they can be read only after this sync.
    h.sync();
    EXPECT_EQ(*first, std::optional<bool>(false));
    EXPECT_EQ(h.filter().target, 0);

    ASSERT_EQ(h.openProxy(0x0100), true);
    auto second = waitForFilter(0x0100);
    h.onWorker([&] { h.host->prepareProvisioningBearerSwitch(); });
    EXPECT_EQ(*second, std::optional<bool>(false));
    EXPECT_FALSE(h.host->gattBearer().isOpen());
    EXPECT_EQ(h.countLog("[GATT] preparing provisioning bearer switch\n"), 1);
    EXPECT_EQ(h.countLog("[GATT] provisioning bearer switch ready\n"), 1);
    // The delayed send of the ended run never goes out.
    h.advance(500ms);
    EXPECT_EQ(h.countLog("send accept-list"), 0);
    // Each ended run says so once, with its own target; a close with no run says nothing.
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] failed target=0x100\n"), 2);
    h.onWorker([&] { h.host->prepareProvisioningBearerSwitch(); });
    h.host->closeIoAsync([] {});
    h.sync();
    // The search text leaves out the target, so a failure logged for target 0 would be counted as
    // well.
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] failed"), 2);
}

}  // namespace

namespace {

// Comparing the whole list checks that the refusals keep the order of the calls and that no Start
// event was raised before them. The publication refusal also carries its publish address, 0xC003.
TEST_F(HostGatt, configuration_requests_without_a_connected_proxy_fail_with_255_unsent) {
    h.host->setUseGatt(true);
    h.host->cfgSelectNode(0x0100);
    h.host->cfgAppKeyAdd(0, 0);
    h.host->cfgModelAppBind(0x0101, 0x1300, 0);
    h.host->cfgModelPublicationSet(0x0101, 0xC003, 0, 5, 0x41, 0x22, 0x1300);
    h.sync();
    CfgUiEvent appKey = hostRefusal(CfgOp::AppKeyAdd);
    CfgUiEvent bind = hostRefusal(CfgOp::ModelAppBind);
    bind.elementAddress = 0x0101;
    bind.modelId = 0x1300;
    CfgUiEvent publication = hostRefusal(CfgOp::PubSet);
    publication.elementAddress = 0x0101;
    publication.modelId = 0x1300;
    publication.address = 0xC003;
    EXPECT_EQ(cfg, (std::vector<CfgUiEvent>{appKey, bind, publication}));
}

// The request waits behind the filter: after the first of two statuses there is still no event,
// and the last one releases it. The third write is the request, following the two filter writes.
TEST_F(HostGatt, a_configuration_request_runs_once_the_filter_is_ready) {
    ASSERT_EQ(h.openProxy(0x0100), true);
    h.host->cfgSelectNode(0x0100);
    h.host->cfgGattProxyGet();
    h.sync();
    EXPECT_TRUE(cfg.empty());
    h.advance(500ms);
    ASSERT_TRUE(deviceA->waitForWrites(2, kWait));
    status(0x0100, 0, 0);
    EXPECT_TRUE(cfg.empty());
    status(0x0100, 0, 3);
    ASSERT_EQ(cfg.size(), 1u);
    EXPECT_EQ(cfg[0].op, CfgOp::GattProxyGet);
    EXPECT_EQ(cfg[0].phase, CfgPhase::Start);
    ASSERT_TRUE(deviceA->waitForWrites(3, kWait));  // the request itself, through the proxy
}

TEST_F(HostGatt, a_configuration_request_behind_a_failed_filter_is_not_sent) {
    ASSERT_EQ(h.openProxy(0x0100), true);
    h.host->cfgSelectNode(0x0100);
    h.host->cfgNodeReset();
    h.advance(500ms);
    ASSERT_TRUE(deviceA->waitForWrites(2, kWait));
    // No status is injected, so the filter times out after 6000 ms and the waiting request is
    // answered with a refusal. The write count staying at 2 shows that it did not reach the link.
    h.advance(6000ms);
    EXPECT_EQ(cfg, std::vector<CfgUiEvent>{hostRefusal(CfgOp::NodeReset)});
    EXPECT_EQ(deviceA->writes().size(), 2u);
}

}  // namespace

namespace {

TEST_F(HostGatt, a_proxy_by_address_takes_statuses_from_any_source_and_a_second_open_keeps_the_delay) {
    ASSERT_EQ(h.openProxyByAddress(kProxyA), true);
    EXPECT_EQ(h.host->proxyNode(), 0);
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] scheduling accept-list target=0x0 delay_ms=500\n"), 1);
    ASSERT_EQ(h.openProxyByAddress(kProxyA), true);  // the link stands: the delay runs on
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] already pending target=0x0\n"), 1);
    h.advance(500ms);
    ASSERT_TRUE(deviceA->waitForWrites(2, kWait));
    // Without a target node the list holds two addresses, so a last status of size 2 is enough to
    // make the filter ready.
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER] accept-list addresses: 0x1 0xffff\n"), 1);
    status(0x0777, 0, 0);
    status(0x0999, 0, 2);
    EXPECT_TRUE(h.filter().ready);
}

TEST_F(HostGatt, closing_the_dongle_leaves_an_active_proxy_alone) {
    ASSERT_EQ(h.openProxy(0x0100), true);
    h.host->setUseGatt(false);  // the dongle's close path, with the proxy still active
    // In this mode the close may finish on another thread, so the test waits on a promise, unlike
    // the GATT close, which calls back before it returns.
    std::promise<void> closed;
    h.host->closeIoAsync([&] { closed.set_value(); });
    ASSERT_EQ(closed.get_future().wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(h.host->activeBearer(), &h.host->gattBearer());
}

}  // namespace

/*
 * Checks that the host's public operations turn into the right mesh messages, and that its
 * delayed, pending and cancelled work behaves across threads. The first tests send each operation
 * through a simulated dongle to a peer that decodes it, and compare destination, opcode and
 * parameters. The flow tests open no connection, so requests stay unanswered and in flight, which
 * is the state they need. The provisioning tests watch the dongle's frames and the host's switches
 * while a run is open. Work is done on the host's worker, so each test syncs, or waits for a
 * frame, before it reads what the worker wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/SimDongle.h"
#include "support/HostHarness.h"
#include "support/PeerNode.h"

using namespace hosttest;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kNode = kLamp;
constexpr uint16_t kGroup = kLampGroup;
// Six different octets in rising order, so that the reversed order in the vendor messages shows up
// in a comparison.
const std::array<uint8_t, 6> kMac = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// A host on the simulated dongle, with the lamp in its model and the lamp's
// receiving side listening behind the dongle.
struct Rig {
    sim::SimDongle dongle;
    HostHarness h;
    PeerNode lamp{kNode, lampDeviceKey(), {kGroup}};

    // The lamp is attached before the port is opened, so it is listening when the first message
    // goes out. Waiting on the future keeps the local promise alive until the worker has set it.
    // The check is an EXPECT because a fatal assertion returns from its function, which a
    // constructor does not allow.
    Rig() {
        // Configuration requests that record their operation want someone to report to.
        h.host->setCfgUiCallback([](const CfgUiEvent&) {});
        h.start();
        h.db->upsertNode(lampRecord());
        // A second application key with index 1 and a fill of 0xA1 gives the key operations an
        // index other than 0 and a value that is easy to recognise in the message.
        AppKeyRecord second;
        second.appKeyIndex = 1;
        second.key.fill(0xA1);
        h.db->addAppKey(second);
        dongle.attach(&lamp);
        std::promise<bool> opened;
        h.host->openIoAsync(static_cast<int>(dongle.portNumber()), [&](bool ok) { opened.set_value(ok); });
        EXPECT_TRUE(opened.get_future().get());
    }
    // The host stops first, so that nothing more is sent while the lamp goes away. Members are
    // destroyed in reverse order, the lamp before the dongle, so the dongle must let go of its
    // pointer here.
    ~Rig() {
        h.host->stop();
        dongle.detach(&lamp);
    }
};

// Pairs one host call with the message it must produce. The name is used for the failure trace.
struct OpCase {
    const char* name;
    std::function<void(MeshHost&)> call;
    Sent sent;
};

// A new rig for each case guarantees that the first message the lamp receives belongs to this
// call, with no earlier request in flight that could hold it back or be mistaken for it.
void expectSent(const OpCase& c) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.call(*rig.h.host);
    ASSERT_TRUE(rig.lamp.waitFor(1));
    expectReceived(rig.lamp.received().front(), c.sent);
}

TEST(HostOperations, each_model_operation_calls_its_controller_with_its_arguments) {
    // Multi-octet values go out low octet first: lightness 0x1234 becomes 34 12, and the signed
    // delta -2 becomes FE FF. In the Set cases with a number after false, that number matches the
    // position of the transaction octet, which follows the state: lightCtlSet has three values of
    // two octets, so it is 6. Arguments differ within a call, as in 0x0A0B, 0x0C0D, 0x0E0F, so
    // that swapped ones are noticed. The unacknowledged on/off goes to the group, which the lamp
    // listens to.
    const OpCase cases[] = {
        {"genericOnOffGet", [](MeshHost& m) { m.genericOnOffGet(kNode, 0); }, {kNode, 0x8201, {}}},
        {"genericOnOffSet", [](MeshHost& m) { m.genericOnOffSet(kNode, 0, true); },
         {kNode, 0x8202, {0x01, 0}, false, 1}},
        {"genericOnOffSetUnack", [](MeshHost& m) { m.genericOnOffSetUnack(kGroup, 0, true); },
         {kGroup, 0x8203, {0x01, 0}, false, 1}},
        {"genericOnPowerUpGet", [](MeshHost& m) { m.genericOnPowerUpGet(kNode, 0); }, {kNode, 0x8211, {}}},
        {"genericOnPowerUpSet", [](MeshHost& m) { m.genericOnPowerUpSet(kNode, 0, 2); }, {kNode, 0x8213, {0x02}}},
        {"genericOnPowerUpSetUnack", [](MeshHost& m) { m.genericOnPowerUpSetUnack(kNode, 0, 1); },
         {kNode, 0x8214, {0x01}}},
        {"lightLightnessGet", [](MeshHost& m) { m.lightLightnessGet(kNode, 0); }, {kNode, 0x824B, {}}},
        {"lightLightnessSet", [](MeshHost& m) { m.lightLightnessSet(kNode, 0, 0x1234); },
         {kNode, 0x824C, {0x34, 0x12, 0}, false, 2}},
        {"lightLightnessRangeGet", [](MeshHost& m) { m.lightLightnessRangeGet(kNode, 0); }, {kNode, 0x8257, {}}},
        {"lightLightnessRangeSet", [](MeshHost& m) { m.lightLightnessRangeSet(kNode, 0, 0x0102, 0xF0F1); },
         {kNode, 0x825B, {0x02, 0x01, 0xF1, 0xF0}}},
        {"lightCtlGet", [](MeshHost& m) { m.lightCtlGet(kNode, 0); }, {kNode, 0x825D, {}}},
        {"lightCtlSet", [](MeshHost& m) { m.lightCtlSet(kNode, 0, 0x1111, 0x0C80, -2); },
         {kNode, 0x825E, {0x11, 0x11, 0x80, 0x0C, 0xFE, 0xFF, 0}, false, 6}},
        {"lightCtlTemperatureGet", [](MeshHost& m) { m.lightCtlTemperatureGet(kNode, 0); }, {kNode, 0x8261, {}}},
        {"lightCtlTemperatureSet", [](MeshHost& m) { m.lightCtlTemperatureSet(kNode, 0, 0x1388, 7); },
         {kNode, 0x8264, {0x88, 0x13, 0x07, 0x00, 0}, false, 4}},
        {"lightCtlTemperatureRangeGet", [](MeshHost& m) { m.lightCtlTemperatureRangeGet(kNode, 0); },
         {kNode, 0x8262, {}}},
        {"lightCtlTemperatureRangeSet", [](MeshHost& m) { m.lightCtlTemperatureRangeSet(kNode, 0, 0x0320, 0x4E20); },
         {kNode, 0x826B, {0x20, 0x03, 0x20, 0x4E}}},
        {"lightHslGet", [](MeshHost& m) { m.lightHslGet(kNode, 0); }, {kNode, 0x826D, {}}},
        {"lightHslSet", [](MeshHost& m) { m.lightHslSet(kNode, 0, 0x0A0B, 0x0C0D, 0x0E0F); },
         {kNode, 0x8276, {0x0B, 0x0A, 0x0D, 0x0C, 0x0F, 0x0E, 0}, false, 6}},
        {"lightLcPropertyGet", [](MeshHost& m) { m.lightLcPropertyGet(kNode, 0, 0x002B); },
         {kNode, 0x829D, {0x2B, 0x00}}},
        {"lightLcPropertySet", [](MeshHost& m) { m.lightLcPropertySet(kNode, 0, 0x0036, {0x10, 0x27, 0x00}); },
         {kNode, 0x62, {0x36, 0x00, 0x10, 0x27, 0x00}}},
        {"sensorDescriptorGet", [](MeshHost& m) { m.sensorDescriptorGet(kNode, 0); }, {kNode, 0x8230, {}}},
        {"sensorPresentOutputVoltageGet", [](MeshHost& m) { m.sensorPresentOutputVoltageGet(kNode, 0); },
         {kNode, 0x8231, {0x5D, 0x00}}},
        {"sensorPresentOutputCurrentGet", [](MeshHost& m) { m.sensorPresentOutputCurrentGet(kNode, 0); },
         {kNode, 0x8231, {0x5C, 0x00}}},
        {"sensorPropertyGet", [](MeshHost& m) { m.sensorPropertyGet(kNode, 0, 0x004D); },
         {kNode, 0x8231, {0x4D, 0x00}}},
        {"sensorSettingGet", [](MeshHost& m) { m.sensorSettingGet(kNode, 0, 0x004D, 0x0A0B); },
         {kNode, 0x8236, {0x4D, 0x00, 0x0B, 0x0A}}},
        {"sensorSettingSet", [](MeshHost& m) { m.sensorSettingSet(kNode, 0, 0x004D, 0x0A0B, {0x05}); },
         {kNode, 0x59, {0x4D, 0x00, 0x0B, 0x0A, 0x05}}},
        // The start-byte flags choose the opcode; the MAC goes last octet first.
        {"vendorRequestStatisticsData",
         [](MeshHost& m) { m.vendorRequestStatisticsData(kNode, 0, kMac, 0x0166, false); },
         {kNode, vendorOpcode(0x3F, 0x0166), {0x10, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, false, -1, 0x0166}},
        {"vendorRequestStatisticsData with the set-data start byte",
         [](MeshHost& m) { m.vendorRequestStatisticsData(kNode, 0, kMac, 0x0ABC, true); },
         {kNode, vendorOpcode(0x2F, 0x0ABC), {0x10, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, false, -1, 0x0ABC}},
        {"vendorClearStatisticsData",
         [](MeshHost& m) { m.vendorClearStatisticsData(kNode, 0, kMac, 0x0166, false); },
         {kNode, vendorOpcode(0x2F, 0x0166), {0x11, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, false, -1, 0x0166}},
        {"vendorClearStatisticsData with the get-data start byte",
         [](MeshHost& m) { m.vendorClearStatisticsData(kNode, 0, kMac, 0x0166, true); },
         {kNode, vendorOpcode(0x3F, 0x0166), {0x11, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, false, -1, 0x0166}},
        {"vendorClearAllStatisticsData",
         [](MeshHost& m) { m.vendorClearAllStatisticsData(kNode, 0, 0x0166, false); },
         {kNode, vendorOpcode(0x2F, 0x0166), {0x11, 0x01}, false, -1, 0x0166}},
        {"vendorClearAllStatisticsData with the get-data start byte",
         [](MeshHost& m) { m.vendorClearAllStatisticsData(kNode, 0, 0x0166, true); },
         {kNode, vendorOpcode(0x3F, 0x0166), {0x11, 0x01}, false, -1, 0x0166}},
        {"vendorEnterFirmwareUpdateMode",
         [](MeshHost& m) { m.vendorEnterFirmwareUpdateMode(kNode, 0, 0x0166, 3, 9); },
         {kNode, vendorOpcode(0x0F, 0x0166), {0xFF, 0x03, 0x09, 0x01}, false, -1, 0x0166}},
    };
    for (const auto& c : cases) expectSent(c);
}

// These messages carry true where the model operations have false, and they are addressed to the
// node itself even when the operation concerns the element after it.
TEST(HostOperations, each_configuration_operation_reaches_the_selected_node) {
    // The configuration calls take no node argument, so the wrapper selects the node on the same
    // host just before. The inner lambda copies the call, because it is run after the wrapper's
    // parameter is gone.
    auto selected = [](std::function<void(MeshHost&)> call) {
        return [call](MeshHost& m) {
            m.cfgSelectNode(kNode);
            call(m);
        };
    };
    // Element kNode + 1 is 0x0101 and goes out as 01 01. The key indexes share 24 bits, with the
    // AppKey index above the twelve bits of the NetKey index: 1 shifted by 12 is 0x001000, sent as
    // 00 10 00. In the publication the order is element, address, key index, TTL, period,
    // retransmit and model, so TTL 7 comes just before 0x41. The batch call runs without a
    // selection, since it finds its nodes in the stored model.
    const OpCase cases[] = {
        {"cfgCompositionGet", selected([](MeshHost& m) { m.cfgCompositionGet(); }),
         {kNode, 0x8008, {0x00}, true}},
        // NetKey 0 and AppKey 1 packed into three octets, then the key.
        {"cfgAppKeyAdd", selected([](MeshHost& m) { m.cfgAppKeyAdd(0, 1); }),
         {kNode, 0x00, {0x00, 0x10, 0x00, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1,
                        0xA1, 0xA1, 0xA1}, true}},
        {"cfgAppKeyDelete", selected([](MeshHost& m) { m.cfgAppKeyDelete(0, 1); }),
         {kNode, 0x8000, {0x00, 0x10, 0x00}, true}},
        {"cfgModelAppBind", selected([](MeshHost& m) { m.cfgModelAppBind(kNode + 1, 0x1300, 1); }),
         {kNode, 0x803D, {0x01, 0x01, 0x01, 0x00, 0x00, 0x13}, true}},
        {"cfgModelAppUnbind", selected([](MeshHost& m) { m.cfgModelAppUnbind(kNode + 1, 0x1300, 1); }),
         {kNode, 0x803F, {0x01, 0x01, 0x01, 0x00, 0x00, 0x13}, true}},
        {"cfgModelSubAdd", selected([](MeshHost& m) { m.cfgModelSubAdd(kNode + 1, 0x1300, kGroup); }),
         {kNode, 0x801B, {0x01, 0x01, 0x05, 0xC0, 0x00, 0x13}, true}},
        {"cfgModelSubDel", selected([](MeshHost& m) { m.cfgModelSubDel(kNode + 1, 0x1300, kGroup); }),
         {kNode, 0x801C, {0x01, 0x01, 0x05, 0xC0, 0x00, 0x13}, true}},
        {"cfgModelPublicationSet",
         selected([](MeshHost& m) { m.cfgModelPublicationSet(kNode + 1, kGroup, 1, 7, 0x41, 0x22, 0x1300); }),
         {kNode, 0x03, {0x01, 0x01, 0x05, 0xC0, 0x01, 0x00, 0x07, 0x41, 0x22, 0x00, 0x13}, true}},
        {"cfgGattProxyGet", selected([](MeshHost& m) { m.cfgGattProxyGet(); }), {kNode, 0x8012, {}, true}},
        {"cfgGattProxySet", selected([](MeshHost& m) { m.cfgGattProxySet(1); }), {kNode, 0x8013, {0x01}, true}},
        {"cfgNodeReset", selected([](MeshHost& m) { m.cfgNodeReset(); }), {kNode, 0x8049, {}, true}},
        // The lamp's one publication, with the new TTL.
        {"batchSetPublicationTtl", [](MeshHost& m) { m.batchSetPublicationTtl(9); },
         {kNode, 0x03, {0x00, 0x01, 0x05, 0xC0, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x10}, true}},
    };
    for (const auto& c : cases) expectSent(c);
}

}  // namespace

namespace {

// Configuration events as the controller raises them (on the worker; read after a sync).
struct CfgEvents {
    std::vector<CfgUiEvent> all;
    // Counts by operation and phase together, so a Start event is not confused with a later result
    // of the same operation.
    size_t count(uint8_t op, uint8_t phase) const {
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const CfgUiEvent& e) {
            return e.op == op && e.phase == phase;
        }));
    }
};

// No port or proxy is opened, so a request raises its Start event and then stays pending. The sync
// at the end of the constructor makes sure that the lamp is selected before a test begins.
class HostOperationFlow : public ::testing::Test {
protected:
    HostOperationFlow() {
        h.host->setCfgUiCallback([this](const CfgUiEvent& e) { cfg.all.push_back(e); });
        h.start();
        h.db->upsertNode(lampRecord());
        h.host->cfgSelectNode(kNode);
        h.sync();
    }

    HostHarness h;
    CfgEvents cfg;
};

TEST_F(HostOperationFlow, a_delayed_composition_get_runs_once_and_only_the_last_one) {
    // A negative delay counts as none. The first sync lets the worker arm the timer, settling the
    // clock lets it fire, and the second sync runs the task that the timer queued.
    h.host->cfgCompositionGetAfterDelay(-5);  // due at once
    h.sync();
    h.clock.settle();
    h.sync();
    EXPECT_EQ(cfg.count(CfgOp::CompositionGet, CfgPhase::Start), 1u);
    // The host is stopped before the events are cleared, so the worker cannot be writing to the
    // list at that moment.
    h.host->stop();  // the request stays pending: start afresh
    cfg.all.clear();
    h.start();
    h.host->cfgSelectNode(kNode);

    h.host->cfgCompositionGetAfterDelay(100);
    h.host->cfgCompositionGetAfterDelay(200);  // replaces the first
    h.sync();
    // At 150 ms the first request would have been due and the second is not, so silence here
    // proves the replacement. The step of 50 ms then reaches the 200 ms of the second.
    h.advance(150ms);
    EXPECT_EQ(cfg.count(CfgOp::CompositionGet, CfgPhase::Start), 0u);
    h.advance(50ms);
    EXPECT_EQ(cfg.count(CfgOp::CompositionGet, CfgPhase::Start), 1u);
    // The count covers events of all kinds, so neither a second start nor a result may appear in
    // the 500 ms after the shot.
    h.advance(500ms);
    EXPECT_EQ(cfg.all.size(), 1u);
}

TEST_F(HostOperationFlow, a_cancel_queued_before_the_shot_fired_stops_the_composition_get) {
    h.host->cfgCompositionGetAfterDelay(10);
    h.sync();
    // Holding the worker in a task fixes the order of the queue: first the cancel, then the task
    // of the timer. Until the promise is set, nothing here may wait for the worker, or the test
    // would hang, so just the clock is moved. The future is shared because a copyable callback
    // cannot hold a plain one.
    std::promise<void> release;
    auto released = release.get_future().share();
    h.host->post([released] { released.wait(); });
    h.host->cancelDelayedCfgCompositionGet();  // queued behind the held task
    h.clock.advance(10ms);                      // the shot fires and queues its task behind the cancel
    release.set_value();
    h.sync();
    h.advance(100ms);
    EXPECT_EQ(cfg.count(CfgOp::CompositionGet, CfgPhase::Start), 0u);
}

TEST_F(HostOperationFlow, a_pending_configuration_request_keeps_the_host_from_freezing) {
    h.host->cfgGattProxyGet();
    h.sync();
    ASSERT_EQ(cfg.count(CfgOp::GattProxyGet, CfgPhase::Start), 1u);
    // A refused freeze must leave the worker running, which the task after it confirms.
    EXPECT_FALSE(h.host->freezeIfIdle());
    std::atomic<bool> ran{false};
    h.onWorker([&] { ran = true; });
    EXPECT_TRUE(ran.load());
}

TEST_F(HostOperationFlow, listen_groups_follow_the_groups_and_unchanged_ones_save_nothing) {
    h.db->setGroupName(0xC001, "Hall");
    h.db->setGroupName(0xC002, "Office");
    h.host->syncListenGroupsFromStore();
    EXPECT_EQ(h.db->listenGroups(), (std::vector<uint16_t>{0xC001, 0xC002}));
    // Flushing first brings the saves caused by the setup into the baseline, so that they are not
    // counted against the calls that follow.
    h.db->flush();
    const int writes = h.db->writes.load();
    // The same two groups in another order, plus a 0 that is dropped, amount to no change and
    // cause no save.
    h.host->setLocalListenGroups({0xC002, 0xC001, 0});
    h.sync();
    EXPECT_EQ(h.db->writes.load(), writes);
    // The new group is added to the two named ones, which stay although the call does not list
    // them, and this costs exactly one save.
    h.host->setLocalListenGroups({0xC00A});
    h.sync();
    EXPECT_EQ(h.db->writes.load(), writes + 1);
    EXPECT_EQ(h.db->listenGroups(), (std::vector<uint16_t>{0xC001, 0xC002, 0xC00A}));
    EXPECT_TRUE(h.host->runtimeDb().isListenedGroup(0xC00A));
    EXPECT_TRUE(h.host->runtimeDb().isListenedGroup(kAllNodesAddress));  // heard, never stored
}

// No device answers the Link Open, so the dongle's run goes on as on air: a second open is refused
// as busy (01 FF), and leaving provisioning (01 01) ends the waiting run without an answer.
TEST(HostProvisioning, a_run_nobody_answers_waits_until_01_01_and_refuses_a_second_open) {
    sim::SimDongle dongle;
    HostHarness h;
    std::vector<UiEvent> prov;  // written on the worker, read after a sync
    h.host->setProvUiCallback([&](const UiEvent& e) { prov.push_back(e); });
    h.start();
    std::promise<bool> opened;
    h.host->openIoAsync(static_cast<int>(dongle.portNumber()), [&](bool ok) { opened.set_value(ok); });
    ASSERT_TRUE(opened.get_future().get());

    FoundDevice device;
    device.uuid.fill(0x42);
    h.host->provisionDevice(device, 0, 0xFF);
    // Waits for the dongle's reply before looking at the link, because the open travels through
    // the worker and the port.
    ASSERT_TRUE(h.waitForListenedCommand(0x83, 1));  // 00: taken
    EXPECT_TRUE(dongle.linkRunning());
    h.sync();
    EXPECT_FALSE(std::any_of(prov.begin(), prov.end(), [](const UiEvent& e) { return e.isFinal(); }));

    // The host's own run does not start twice; a second open as another host would send it.
    dongle.clearHostFrames();
    // The last sixteen octets, 25 to 40, are filled with 0x43, while the running device has 0x42,
    // so this open differs from the one in progress. Sending it straight through the controller's
    // command call goes round the host's own check for a run.
    std::vector<uint8_t> open(41, 0x00);
    std::fill(open.begin() + 25, open.end(), 0x43);
    // The command is sent on the worker, where the controller does its work. The reply is the
    // second 0x83 heard, hence the count of 2 in the wait.
    h.onWorker([&] { h.host->provController().sendDongleCommand(0x83, open.data(), open.size()); });
    ASSERT_TRUE(h.waitForListenedCommand(0x83, 2));
    EXPECT_EQ(h.listenedFrames().back(), (std::vector<uint8_t>{0x83, 0x04, 0x01, 0xFF}));  // busy
    h.sync();
    // Counts anew at each call and reads a list that the worker fills, so a sync has to come
    // before it.
    auto finals = [&] { return std::count_if(prov.begin(), prov.end(), [](const UiEvent& e) { return e.isFinal(); }); };
    EXPECT_EQ(finals(), 0) << "the refusal is another run's: this one goes on";
    EXPECT_TRUE(dongle.linkRunning());

    h.host->provExit();  // 80 00, 01 01: the waiting run ends without an answer
    // The host's exit is asynchronous, so the test waits until the 0x01 frame has reached the
    // dongle before it asks whether the link still runs.
    ASSERT_TRUE(dongle.waitForHostFrames(0x01, 1));
    EXPECT_FALSE(dongle.linkRunning());
    h.sync();
    EXPECT_EQ(finals(), 0);
    // The host frames were cleared after the run began, so this covers what the host sent from the
    // second open to the exit.
    for (const auto& f : dongle.hostFrames()) EXPECT_NE(f.command, 0x84);
}

TEST(HostProvisioning, advertising_reports_pause_while_the_dongle_provisions) {
    sim::SimDongle dongle;
    dongle.setSilent(true);  // the run stays open: only the host's switches matter here
    HostHarness h;
    std::vector<UiEvent> prov;
    h.host->setProvUiCallback([&](const UiEvent& e) { prov.push_back(e); });
    h.start();
    std::promise<bool> opened;
    h.host->openIoAsync(static_cast<int>(dongle.portNumber()), [&](bool ok) { opened.set_value(ok); });
    ASSERT_TRUE(opened.get_future().get());

    size_t sentinels = 0;
    // To show that a report was dropped, the test needs a point at which it would have arrived.
    // The 0x81 frame sent behind it gives that point: once it is heard, the report has been
    // handled one way or the other. The wait takes a running total, so the counter goes up with
    // each use.
    auto reportAndSettle = [&] {
        dongle.reportNetworkPdu({1, 2, 3, 4, 5, 6}, {0xAB}, -7);
        dongle.sendFrame(0x81, {0x00, 1, 2, 3, 4});  // frames keep their order
        ASSERT_TRUE(h.waitForListenedCommand(0x81, ++sentinels));
        h.sync();
    };
    // The paused value is what the switches must show after the step has run, whatever they were
    // before it.
    struct Step {
        const char* name;
        std::function<void()> run;
        bool paused;
    };
    FoundDevice device;
    device.uuid.fill(0x42);
    auto provision = [&] { h.host->provisionDevice(device, 0, 0xFF); };
    // Raises the end of a run through the controller's own callback, on the worker, since the
    // silent dongle will not produce one. The host must notice it there and let reports through
    // again.
    auto endOfRun = [&] {
        h.onWorker([&] {
            UiEvent end;
            end.kind = UiEventKind::ProvStatus;
            end.flags = ProvFlagTimeout;
            h.host->provController().uiCallback(end);
        });
    };
    // Each way out of a run is preceded by a new run, so the switches have to change at every step
    // but the last. The unknown index starts from an open state and must leave it open, because
    // its refusal ends the run it began.
    const Step steps[] = {
        {"provisioning", provision, true},
        {"provExit", [&] { h.host->provExit(); }, false},
        {"provisioning again", provision, true},
        {"the end of the run", endOfRun, false},
        {"provisioning once more", provision, true},
        {"scanStart", [&] { h.host->scanStart(); }, false},
        {"and again", provision, true},
        {"scanStop", [&] { h.host->scanStop(); }, false},
        // No device was found with that index: refused at once, which ends the run.
        {"provisioning by an unknown index", [&] { h.host->provisionByIndex(7, 0, 0xFF); }, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.run();
        h.sync();
        EXPECT_EQ(h.host->dropDongleNetworkFrames(), s.paused);
        EXPECT_EQ(h.host->skipDongleNetworkRx(), s.paused);
        // The received list grows over the whole test, so each step compares with the size just
        // before its own report: no growth while paused, exactly one entry otherwise.
        const size_t before = h.networkRx().size();
        reportAndSettle();
        EXPECT_EQ(h.networkRx().size(), before + (s.paused ? 0 : 1));
    }
    EXPECT_FALSE(prov.empty());  // the wrapper's callback still hears the controller
}

// A proxy is opened first so that there is a link to give up. Scanning must then close it, clear
// the active bearer and start in GATT mode, in that order as far as the link is concerned.
TEST(HostProvisioning, scanning_in_gatt_mode_first_switches_the_bearer) {
    HostHarness h;
    h.start();
    h.db->upsertNode(proxyNodeRecord(0x0100, 0xC21122334455));
    h.ble->addDevice(proxyDevice(0xC21122334455));
    ASSERT_EQ(h.openProxy(0x0100), true);
    h.host->scanStart();
    h.sync();
    EXPECT_EQ(h.countLog("[GATT] preparing provisioning bearer switch\n"), 1);
    EXPECT_FALSE(h.host->gattBearer().isOpen());
    EXPECT_EQ(h.host->activeBearer(), nullptr);
    EXPECT_TRUE(h.host->provController().isScanning());
    EXPECT_EQ(h.host->provController().scannerMode(), ProvController::ModeGatt);
    // Stopping the host must end a running scan and release the scanner as well, so the test does
    // not stop the scan itself.
    h.host->stop();
    EXPECT_FALSE(h.host->provController().isScanning());
    EXPECT_EQ(h.host->provController().scanner(), nullptr);
}

}  // namespace

namespace {

// The first three requests are ended by the live control cancel and the vendor request by its own,
// so together the cases cover both cancel calls.
TEST_F(HostOperationFlow, cancelling_requests_in_flight_lets_the_host_freeze) {
    struct Case {
        const char* name;
        std::function<void(MeshHost&)> request;
        std::function<void(MeshHost&)> cancel;
    };
    const Case cases[] = {
        {"generic", [](MeshHost& m) { m.genericOnOffGet(kNode, 0); }, [](MeshHost& m) { m.cancelLiveControlRequests(); }},
        {"lighting", [](MeshHost& m) { m.lightHslGet(kNode, 0); }, [](MeshHost& m) { m.cancelLiveControlRequests(); }},
        {"sensor", [](MeshHost& m) { m.sensorDescriptorGet(kNode, 0); },
         [](MeshHost& m) { m.cancelLiveControlRequests(); }},
        {"vendor", [](MeshHost& m) { m.vendorClearAllStatisticsData(kNode, 0, 0x0166, false); },
         [](MeshHost& m) { m.cancelVendorRequests(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.request(*h.host);
        h.sync();
        // The requests of earlier cases are cancelled by now, so this refusal is due to the
        // request just made.
        EXPECT_FALSE(h.host->freezeIfIdle());  // nobody answers: the request stays in flight
        c.cancel(*h.host);
        h.sync();
    }
    // The freeze that succeeds is tried once, after the loop. A request left over from one of the
    // four cases would make it fail.
    EXPECT_TRUE(h.host->freezeIfIdle());
}

}  // namespace

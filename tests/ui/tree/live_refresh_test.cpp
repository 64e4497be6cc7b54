// "Refresh node states": the busy signal, one query per element and kind, at
// most four targets per shot, sensors asked for descriptors, and what the
// panel learns from sensor readings, key snapshots and Composition Get.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include "storage/support/TempExecutableDir.h"
#include "access/CfgController.h"
#include "host/support/WrapperHarness.h"
#include "ui/common/ComPortController.h"
#include "ui/control/SniffManager.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/ReadyLink.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/WrapperMesh.h"

using namespace treetest;

namespace {

void publish(MeshHostWrapper& wrapper, const QList<UiNodeDetails>& nodes)
{
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    wrapper.uiStore()->apply(e);
}

// A ready link: bearer open, dongle connected, key and group lists received.
class LiveRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeLinkReady(h, com);
        seen = h.audits.size();
    }
    // The wrapper requests since the last call, by their audit action.
    QStringList commands()
    {
        QStringList out;
        for (; seen < h.audits.size(); ++seen)
            if (h.audits[seen].value(QStringLiteral("kind")).toString() == QStringLiteral("command"))
                out << h.audits[seen].value(QStringLiteral("action")).toString();
        return out;
    }
    bool idle() const { return !panel.liveRefreshActive(); }

    testsupport::TempExecutableDir exeDir;  // first: the stores below live in it, apart from other tests
    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    ProvPanel panel{h.wrapper.get(), &com, nullptr, nullptr};
    size_t seen = 0;
};

}  // namespace

TEST_F(LiveRefresh, an_empty_refresh_starts_and_finishes) {
    QSignalSpy busy(&panel, &ProvPanel::topologyLiveStateRefreshChanged);
    panel.refreshNodeStates();
    panel.refreshNodeStates();  // a second start while running says nothing new
    ASSERT_TRUE(uitest::pumpUntil([&] { return busy.size() == 2; }));
    EXPECT_EQ(busy[0][0].toBool(), true);
    EXPECT_EQ(busy[1][0].toBool(), false);
}

// An answer of some earlier request arriving before the refresh's first shot
// leaves the indicator on; the refresh's own last answer turns it off.
TEST_F(LiveRefresh, the_indicator_stays_on_from_the_press_to_the_refreshs_last_answer) {
    UiNodeDetails plug = node(0x0002, QStringLiteral("Plug"), QStringLiteral("server"),
                              {element(0x0002, QStringLiteral("server"), {boundModel(0x0000), boundModel(0x1000)})});
    publish(*h.wrapper, {plug});
    auto answer = [&](quint16 element) {
        GenericUiEvent ev;
        ev.op = GenericUiEvent::OnOffGet;
        ev.phase = GenericUiEvent::Done;
        ev.src = ev.dst = element;
        ev.hasOnOff = true;
        emit h.wrapper->genericUiEventReceived(ev);
    };
    QSignalSpy busy(&panel, &ProvPanel::topologyLiveStateRefreshChanged);
    panel.refreshNodeStates();
    answer(0x0040);
    EXPECT_TRUE(panel.liveRefreshActive()) << "off before the refresh sent anything";
    QStringList sent;
    ASSERT_TRUE(uitest::pumpUntil([&] {
        sent << commands();
        return sent.contains("generic_onoff_get") && !panel.liveRefreshTimerActiveForTesting();
    }));
    EXPECT_TRUE(panel.liveRefreshActive());
    answer(0x0002);
    EXPECT_TRUE(idle());
    ASSERT_EQ(busy.size(), 2);
    EXPECT_TRUE(busy[0][0].toBool());
    EXPECT_FALSE(busy[1][0].toBool());
}

TEST_F(LiveRefresh, sensors_only_ask_for_descriptors_and_end_at_once) {
    publish(*h.wrapper, {sensor(0x0010, QStringLiteral("S"))});
    QSignalSpy busy(&panel, &ProvPanel::topologyLiveStateRefreshChanged);
    panel.refreshNodeStates();
    ASSERT_TRUE(uitest::pumpUntil([&] { return busy.size() == 2; }));
    EXPECT_TRUE(panel.pendingDescriptorGets().contains(0x0010));
}

TEST_F(LiveRefresh, a_ctl_target_gets_one_ctl_get_and_answers_end_the_run) {
    publish(*h.wrapper, {ctlLight(0x0002, QStringLiteral("Desk"))});
    panel.refreshNodeStates();
    QStringList sent;
    ASSERT_TRUE(uitest::pumpUntil([&] {
        sent << commands();
        return sent.count("generic_onoff_get") == 1 && !panel.liveRefreshTimerActiveForTesting();
    }));
    EXPECT_EQ(sent.count("light_ctl_get"), 1) << sent.join(",").toStdString();
    EXPECT_TRUE(panel.liveRefreshActive());
    // Closing the port drops every outstanding query.
    QSignalSpy busy(&panel, &ProvPanel::topologyLiveStateRefreshChanged);
    com.setStateForTesting(ComPortController::Idle, false);
    EXPECT_TRUE(idle());
    ASSERT_EQ(busy.size(), 1);
    EXPECT_FALSE(busy[0][0].toBool());
}

TEST_F(LiveRefresh, targets_go_out_four_per_shot) {
    QList<UiNodeDetails> nodes;
    for (int i = 0; i < 9; ++i) nodes.append(dimmableLight(quint16(0x0002 + i), QStringLiteral("D%1").arg(i)));
    publish(*h.wrapper, nodes);
    panel.refreshNodeStates();
    QList<int> perCheck;
    ASSERT_TRUE(uitest::pumpUntil([&] {
        const int n = int(commands().count("generic_onoff_get"));
        if (n) perCheck.append(n);
        int sum = 0;
        for (int v : perCheck) sum += v;
        return sum == 9;
    }));
    for (int n : perCheck) EXPECT_LE(n, 4);
}

TEST_F(LiveRefresh, sensor_readings_presence_and_new_properties) {
    QSignalSpy onOff(&panel, &ProvPanel::meshElementOnOffStateChanged);
    auto status = [&](QJsonArray items) {
        SniffResp r;
        r.opcode = 0x52;
        r.srcAddr = 0x0010;
        r.value = items;
        emit panel.sniffManager()->sensorStatusReceived(r);
    };
    status({QJsonObject{{"propId", "0x004D"}, {"propVal", "1"}}, QJsonObject{{"propId", "0x004D"}, {"propVal", "x"}}});
    status({QJsonObject{{"propId", "004D"}, {"propVal", "0"}}, QJsonObject{{"propId", "0x0000"}, {"propVal", "5"}}});
    ASSERT_EQ(onOff.size(), 2);
    EXPECT_TRUE(onOff[0][1].toBool());
    EXPECT_FALSE(onOff[1][1].toBool());
    ASSERT_TRUE(panel.sensorValues().contains(0x0010));
    EXPECT_EQ(panel.sensorValues()[0x0010].size(), 1);
}

TEST_F(LiveRefresh, key_snapshot_maps_app_keys_to_net_keys) {
    emit h.wrapper->keysManagementSnapshotChanged({}, {UiAppKeyRecord{0, 0, {}}, UiAppKeyRecord{3, 1, {}}, UiAppKeyRecord{3, 2, {}}}, {});
    EXPECT_EQ(panel.appKeyNetKeys(), (QHash<int, int>{{0, 0}, {3, 2}}));
    emit h.wrapper->keysManagementSnapshotChanged({}, {}, {});
    EXPECT_TRUE(panel.appKeyNetKeys().isEmpty());
}

TEST_F(LiveRefresh, an_area_change_ends_the_refresh_and_its_indicator) {
    publish(*h.wrapper, {ctlLight(0x0002, QStringLiteral("Desk"))});
    panel.refreshNodeStates();
    ASSERT_TRUE(panel.liveRefreshActive());
    QSignalSpy busy(&panel, &ProvPanel::topologyLiveStateRefreshChanged);
    emit h.wrapper->areaOperationsCancelled();
    EXPECT_TRUE(idle());
    ASSERT_EQ(busy.size(), 1);  // the refresh button comes back
    EXPECT_FALSE(busy[0][0].toBool());
}

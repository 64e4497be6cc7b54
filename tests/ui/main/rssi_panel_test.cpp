#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonObject>
#include <QPushButton>
#include <QTableWidget>

#include "host/support/WrapperHarness.h"
#include "sim/SimComposition.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/main/RssiPanel.h"
#include "ui/main/RssiTargets.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperCallLog.h"
#include "uisupport/WrapperMesh.h"

namespace {

UiModelDetails model(quint32 id)
{
    UiModelDetails m;
    m.modelId = id;
    return m;
}

// A node with a MAC (least significant byte `tag`), AppKey 0 and one model.
NodeRecord nodeWith(uint16_t unicast, uint8_t tag, uint32_t model, bool appKey = true)
{
    NodeRecord n = wrappertest::makeNode(unicast);
    n.mac = {tag, 0x20, 0x30, 0x40, 0x50, 0xC0};
    n.elements.front().models.front().modelId = model;
    if (appKey)
        n.appKeyIndexes = {NodeAppKey{0, 0}};
    return n;
}

struct Rig {
    explicit Rig(const std::vector<NodeRecord>& nodes)
    {
        h.storeNodes(nodes);
        h.openArea(0);
        h.wrapper->requestNodesSnapshot();
        h.drain();
        panel = std::make_unique<RssiPanel>(h.wrapper.get(), nullptr);
        h.drain();
    }
    QStringList statusColumn(int column = 2) const
    {
        QStringList out;
        for (int r = 0; r < panel->table()->rowCount(); ++r)
            out << panel->table()->item(r, column)->text();
        return out;
    }
    QJsonObject answer(const QString& mac, int status = 0) const
    {
        return {{"dst", 2}, {"mac", mac}, {"status", status}, {"status_text", "Refused"}, {"rssi_avg", -48},
                {"rssi_min", -60}, {"rssi_max", -41}, {"seconds_since_last_tx", 3}, {"device_count", 4}};
    }
    wrappertest::WrapperHarness h;
    std::unique_ptr<RssiPanel> panel;
};

const QString kMac3 = QStringLiteral("C0:50:40:30:20:03");
const QString kMac4 = QStringLiteral("C0:50:40:30:20:04");
const QString kMac5 = QStringLiteral("C0:50:40:30:20:05");

}  // namespace

TEST(RssiTargets, device_types_and_the_appkey_used_to_address_a_node)
{
    UiNodeDetails n;
    n.elements = {UiElementDetails{2, {}, {model(0x1001), model(0x1300)}}};
    EXPECT_EQ(rssiDeviceType(n), QStringLiteral("LED"));
    n.elements.front().models = {model(0x1001), model(0x1302)};
    EXPECT_EQ(rssiDeviceType(n), QStringLiteral("DIMMER"));
    n.elements.front().models = {model(0x1001)};
    EXPECT_EQ(rssiDeviceType(n), QStringLiteral("SWITCH"));
    n.elements.front().models = {model(0x1100)};
    EXPECT_EQ(rssiDeviceType(n), QStringLiteral("SENSOR"));

    EXPECT_EQ(rssiAppKeyIndex(n), -1);
    n.elements.front().models.front().boundAppKeys = {3};
    EXPECT_EQ(rssiAppKeyIndex(n), 3);
    n.appKeyIndexes = {UiNodeAppKey{0, 1}};
    EXPECT_EQ(rssiAppKeyIndex(n), 1);

    UiNodeDetails noMac = n;
    noMac.mac = QStringLiteral("  ");
    n.mac = QStringLiteral("aa:bb:cc:dd:ee:ff");
    const QList<RssiNodeEntry> entries = rssiNodeEntries({noMac, n});
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.front().label, QStringLiteral("SENSOR aa:bb:cc:dd:ee:ff"));
    EXPECT_EQ(entries.front().mac, QStringLiteral("AA:BB:CC:DD:EE:FF"));
}

TEST(RssiPanel, asks_for_every_other_node_in_turn_and_fills_its_row)
{
    Rig r({nodeWith(2, 2, 0x1303), nodeWith(3, 3, 0x1302), nodeWith(4, 4, 0x1001), nodeWith(5, 5, 0x1100)});
    ASSERT_EQ(r.panel->nodeBox()->count(), 4);
    EXPECT_EQ(r.panel->nodeBox()->itemText(0), QStringLiteral("LED C0:50:40:30:20:02"));
    uitest::WrapperCallLog calls;
    std::vector<QJsonObject> audits;
    QObject::connect(r.h.wrapper.get(), &MeshHostWrapper::auditRecordReady,
                     [&](const QJsonObject& a) { audits.push_back(a); });
    r.panel->requestButton()->click();
    EXPECT_EQ(r.panel->operation(), RssiPanel::Requesting);
    EXPECT_EQ(r.statusColumn(), (QStringList{"Pending", "Pending", "Pending"}));
    EXPECT_FALSE(r.panel->spinner()->isHidden());
    EXPECT_FALSE(r.panel->requestButton()->isEnabled());

    emit r.h.wrapper->vendorStatisticsDataReceived(r.answer(kMac4));  // not the device asked for
    emit r.h.wrapper->vendorStatisticsDataReceived([&] {
        QJsonObject a = r.answer(kMac3);
        a["dst"] = 9;  // another node answered
        return a;
    }());
    EXPECT_EQ(r.statusColumn(), (QStringList{"Pending", "Pending", "Pending"}));
    emit r.h.wrapper->vendorStatisticsDataReceived(r.answer(kMac3.toLower()));
    emit r.h.wrapper->vendorStatisticsDataReceived(r.answer(kMac4, 1));
    r.panel->resize(980, 420);
    uitest::saveScreenshot(r.panel.get(), QStringLiteral("rssi_statistics_running"));
    emit r.h.wrapper->vendorStatisticsDataReceived(r.answer(kMac5, 3));
    EXPECT_EQ(r.statusColumn(2), (QStringList{"-48", "No Record", "Refused"}));
    EXPECT_EQ(r.statusColumn(6), (QStringList{"4", "No Record", "Refused"}));
    EXPECT_EQ(r.panel->operation(), RssiPanel::None);
    EXPECT_TRUE(r.panel->spinner()->isHidden());
    EXPECT_TRUE(r.panel->requestButton()->isEnabled());
    uitest::saveScreenshot(r.panel.get(), QStringLiteral("rssi_statistics_done"));
}

TEST(RssiPanel, refusals_and_a_selection_change_end_what_is_pending)
{
    {
        Rig lonely({nodeWith(2, 2, 0x1303)});
        uitest::DialogScript dialogs;
        lonely.panel->requestButton()->click();
        EXPECT_EQ(dialogs.texts(), QStringList{"No other nodes are available to query RSSI statistics for."});
    }
    {
        Rig keyless({nodeWith(2, 2, 0x1303, false), nodeWith(3, 3, 0x1303)});
        EXPECT_FALSE(keyless.panel->requestButton()->isEnabled());
        EXPECT_FALSE(keyless.panel->clearAllButton()->isEnabled());
    }
    Rig r({nodeWith(2, 2, 0x1303), nodeWith(3, 3, 0x1303), nodeWith(4, 4, 0x1303)});
    r.panel->requestButton()->click();
    ASSERT_EQ(r.panel->table()->rowCount(), 2);
    r.h.wrapper->requestNodesSnapshot();  // a refresh keeps the run
    r.h.drain();
    EXPECT_EQ(r.panel->operation(), RssiPanel::Requesting);
    r.panel->nodeBox()->setCurrentIndex(1);
    EXPECT_EQ(r.panel->operation(), RssiPanel::None);
    EXPECT_EQ(r.panel->table()->rowCount(), 0);
    EXPECT_TRUE(r.panel->requestButton()->isEnabled());

    r.panel->nodeBox()->setCurrentIndex(0);
    r.panel->clearAllButton()->click();
    ASSERT_EQ(r.panel->operation(), RssiPanel::ClearingAll);
    emit r.h.wrapper->vendorStatisticsDataCleared({{"dst", 2}, {"clear_all", false}, {"status", 0}});
    EXPECT_EQ(r.panel->operation(), RssiPanel::ClearingAll);
    emit r.h.wrapper->vendorStatisticsDataCleared({{"dst", 2}, {"clear_all", true}, {"status", 0}});
    EXPECT_EQ(r.panel->operation(), RssiPanel::None);
}

TEST(RssiPanel, reads_the_statistics_a_simulated_node_keeps)
{
    uitest::WrapperMesh m;
    const size_t light = m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 1});
    m.addNode({.composition = sim::SimComposition::switchNode(), .uuidTag = 2});
    ASSERT_TRUE(m.openDongle());
    const uint16_t lightAddress = m.commission(light);
    ASSERT_NE(lightAddress, 0);
    ASSERT_NE(m.provision(1), 0);
    m.wrapper().requestNodesSnapshot();
    m.drain();
    QString switchMac;
    for (const UiNodeDetails& n : m.wrapper().nodesSnapshot())
        if (n.unicast != lightAddress)
            switchMac = n.mac;
    ASSERT_FALSE(switchMac.isEmpty());
    sim::SimMac key{};
    const QStringList parts = switchMac.split(QLatin1Char(':'));
    for (int i = 0; i < 6; ++i)
        key[std::size_t(i)] = uint8_t(parts[i].toUInt(nullptr, 16));
    m.onNodes([&] { m.node(light).element(0).statistics[key] = {-44, -71, -38, 9}; });

    RssiPanel panel(&m.wrapper(), nullptr);
    m.drain();
    for (int i = 0; i < panel.nodeBox()->count(); ++i)
        if (panel.nodeBox()->itemData(i, Qt::UserRole + 1).toInt() == lightAddress)
            panel.nodeBox()->setCurrentIndex(i);
    panel.requestButton()->click();
    ASSERT_TRUE(uitest::pumpUntil([&] { return panel.operation() == RssiPanel::None; }));
    ASSERT_EQ(panel.table()->rowCount(), 1);
    EXPECT_EQ(panel.table()->item(0, 2)->text(), QStringLiteral("-44"));
    EXPECT_EQ(panel.table()->item(0, 3)->text(), QStringLiteral("-71"));
    EXPECT_EQ(panel.table()->item(0, 5)->text(), QStringLiteral("9"));
}

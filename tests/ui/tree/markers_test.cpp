// A state change marks the element row and its node row for 1500 ms; the
// first value seen marks nothing; hover names the linked map device after
// 100 ms of rest.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include "storage/support/TempExecutableDir.h"
#include <QTimer>

#include "host/support/WrapperHarness.h"
#include "platform/ExecutableDir.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/MeshNodeKey.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/Screenshot.h"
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

class Markers : public ::testing::Test {
protected:
    void SetUp() override
    {
        publish(*h.wrapper, nodes);
    }
    bool marked(const QModelIndex& i) const { return i.data(tree::MarkerOutlineRole).toString() == "#1772E8"; }

    testsupport::TempExecutableDir exeDir;  // first: the stores below live in it, apart from other tests
    wrappertest::WrapperHarness h;
    ProvPanel panel{h.wrapper.get(), nullptr, nullptr, nullptr};
    QList<UiNodeDetails> nodes{ctlLight(0x0002, QStringLiteral("Desk")), dimmableLight(0x0010, QStringLiteral("Hall"))};
};

}  // namespace

TEST_F(Markers, a_change_marks_the_rows_for_a_moment) {
    emit panel.meshElementOnOffStateChanged(0x0010, false);  // first value: no mark
    const QModelIndex element = panel.findRowByLinkKey(QStringLiteral("element:16"));
    ASSERT_TRUE(element.isValid());
    EXPECT_FALSE(marked(element));
    emit panel.meshElementOnOffStateChanged(0x0010, true);
    EXPECT_TRUE(marked(element));
    EXPECT_TRUE(marked(element.parent()));
    EXPECT_TRUE(element.data(Qt::ForegroundRole).isValid());
    QTimer* timer = nullptr;
    for (QTimer* t : panel.findChildren<QTimer*>())
        if (t->interval() == 1500) timer = t;
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    panel.resize(360, 300);
    uitest::saveScreenshot(&panel, QStringLiteral("tree_change_marker"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return !marked(element); }));
    EXPECT_FALSE(element.data(Qt::ForegroundRole).isValid());
}

// A rebuild that moves the marked node's rows (two of three nodes change)
// leaves the panel's marker indexes dead: the kept rows must come without any
// outline in either column, or it would stay after the 1500 ms.
TEST_F(Markers, a_rebuild_that_moves_marked_rows_leaves_no_outline_behind) {
    nodes.append(ctlLight(0x0020, QStringLiteral("Yard")));
    publish(*h.wrapper, nodes);
    emit panel.meshElementOnOffStateChanged(0x0010, false);
    emit panel.meshElementOnOffStateChanged(0x0010, true);
    const QModelIndex element = panel.findRowByLinkKey(QStringLiteral("element:16"));
    ASSERT_TRUE(marked(element.siblingAtColumn(1)));
    for (int i : {0, 2}) nodes[i].elements[0].models[0].publicationAddr = 0xC123;
    publish(*h.wrapper, nodes);
    const QModelIndex row = panel.findRowByLinkKey(QStringLiteral("element:16"));
    ASSERT_TRUE(row.isValid());
    for (const QModelIndex& i : {row.parent(), row})
        for (int column = 0; column < 2; ++column) EXPECT_FALSE(marked(i.siblingAtColumn(column))) << column;
}

TEST_F(Markers, hover_names_the_linked_map_device_after_a_rest) {
    MeshToMapStore links;
    ASSERT_TRUE(links.linkUuid(tree::meshNodeKey(nodes[1]), QStringLiteral("map-hall")));
    QSignalSpy hover(&panel, &ProvPanel::mapNodeLinkHoverChanged);
    const QModelIndex row = panel.findNodeRow(0x0010);
    panel.onTreeHoverIndex(row);
    panel.onTreeHoverIndex(row);  // resting on the same row starts nothing new
    EXPECT_EQ(hover.size(), 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return hover.size() == 1; }));
    EXPECT_EQ(hover[0][0].toString(), "map-hall");
    panel.onTreeHoverIndex(QModelIndex());
    ASSERT_EQ(hover.size(), 2);
    EXPECT_EQ(hover[1][0].toString(), "");
}

namespace {

MapNodeInfo mapDevice(const QString& id, const QStringList& channels)
{
    MapNodeInfo m;
    m.mapNodeId = id;
    m.numberOfChannels = int(channels.size());
    for (const QString& channel : channels) {
        MapChannelInfo c;
        c.channelId = channel;
        m.channels.append(c);
    }
    return m;
}

}  // namespace

// The hall light's channel is linked to the hall device's channel; the desk
// light is linked as a whole to the desk device.
class MapLinkedMarkers : public Markers {
protected:
    void SetUp() override
    {
        Markers::SetUp();
        panel.setMapNodes({mapDevice(QStringLiteral("map-hall"), {QStringLiteral("hall-ch1"), QStringLiteral("hall-ch2")}),
                           mapDevice(QStringLiteral("map-desk"), {QStringLiteral("desk-ch1")})});
        MeshToMapStore links;
        ASSERT_TRUE(links.linkAddress(0x0010, QStringLiteral("hall-ch1")));
        ASSERT_TRUE(links.linkUuid(tree::meshNodeKey(nodes[0]), QStringLiteral("map-desk")));
    }
    static bool hovered(const QModelIndex& i) { return i.data(tree::HoverOutlineRole).toString() == "#1772E8"; }
    QModelIndex hallChannel() { return panel.findRowByLinkKey(QStringLiteral("element:16")); }
    QModelIndex deskChannel() { return panel.findRowByLinkKey(QStringLiteral("element:2")); }
};

TEST_F(MapLinkedMarkers, a_hovered_map_device_marks_its_linked_rows) {
    panel.highlightLinkedMeshItem(QStringLiteral(" map-hall "), QStringLiteral("hall-ch1"));
    EXPECT_TRUE(hovered(hallChannel()));
    EXPECT_FALSE(hovered(hallChannel().parent()));

    // No element behind the desk channel: the desk node's key marks the node and all its rows.
    panel.highlightLinkedMeshItem(QStringLiteral("map-desk"), QStringLiteral("desk-ch1"));
    EXPECT_FALSE(hovered(hallChannel()));
    EXPECT_TRUE(hovered(deskChannel()));
    EXPECT_TRUE(hovered(deskChannel().parent()));

    // The hall device without its channel: the linked element and its node.
    panel.highlightLinkedMeshItem(QStringLiteral("map-hall"), QString());
    EXPECT_TRUE(hovered(hallChannel()));
    EXPECT_TRUE(hovered(hallChannel().parent()));
    EXPECT_FALSE(hovered(deskChannel()));

    panel.highlightLinkedMeshItem(QStringLiteral("  "), QString());
    EXPECT_FALSE(hovered(hallChannel()));
    EXPECT_FALSE(hovered(hallChannel().parent()));
}

TEST_F(MapLinkedMarkers, hover_of_a_linked_channel_names_its_channel_and_a_node_of_two_devices_none) {
    QSignalSpy hover(&panel, &ProvPanel::mapNodeLinkHoverChanged);
    panel.onTreeHoverIndex(hallChannel());
    ASSERT_TRUE(uitest::pumpUntil([&] { return hover.size() == 1; }));
    EXPECT_EQ(hover[0][0].toString(), "map-hall");
    EXPECT_EQ(hover[0][1].toString(), "hall-ch1");

    MeshToMapStore links;
    ASSERT_TRUE(links.load());
    ASSERT_TRUE(links.linkAddress(0x0003, QStringLiteral("hall-ch2")));  // the desk node now reaches both devices
    panel.linking()->invalidateMeshToMap();
    panel.onTreeHoverIndex(deskChannel().parent());
    ASSERT_TRUE(uitest::pumpUntil([&] { return hover.size() == 2; }));  // the empty pair at once
    uitest::pumpFor(std::chrono::milliseconds(150));
    EXPECT_EQ(hover.size(), 2);
    EXPECT_EQ(hover[1][0].toString(), "");
}

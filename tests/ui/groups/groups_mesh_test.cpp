// End to end through the real wrapper over the simulated mesh: a group made
// in the groups panel, drawn as an area over two lights on the map, the
// lights subscribed to the addresses their channels resolve to, and one
// group OnOff that switches both.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>

#include "sim/SimComposition.h"
#include "storage/DataFolders.h"
#include "storage/support/TempExecutableDir.h"
#include "ui/groups/CreateGroupDialog.h"
#include "ui/groups/GroupRoles.h"
#include "ui/groups/GroupToolButtons.h"
#include "ui/groups/GroupsManager.h"
#include "ui/map/Canvas.h"
#include "ui/map/ZoomableView.h"
#include "ui/map/support/MapFakes.h"
#include "uisupport/WrapperMesh.h"

namespace model = sim::model;

namespace {

bool subscribed(const sim::SimNode& node, uint16_t group) {
    for (const sim::SimModel& m : node.element(0).models) {
        if (m.id == model::GenericOnOffServer)
            return std::find(m.subscriptions.begin(), m.subscriptions.end(), group) != m.subscriptions.end();
    }
    return false;
}

TEST(GroupsMesh, a_group_drawn_over_two_lights_switches_both) {
    testsupport::TempExecutableDir exe;
    QTemporaryDir settings;  // the dialogs' stored positions
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    uitest::WrapperMesh m;
    currentAreaId = 1;
    const size_t a = m.addNode({.composition = sim::SimComposition::light(1), .uuidTag = 3});
    const size_t b = m.addNode({.composition = sim::SimComposition::light(1), .uuidTag = 4});
    ASSERT_TRUE(m.openDongle());
    const uint16_t lightA = m.commission(a);
    const uint16_t lightB = m.commission(b);
    ASSERT_NE(lightA, 0);
    ASSERT_NE(lightB, 0);
    m.wrapper().scanStop();

    // The groups card creates the group.
    QWidget card;
    auto* list = new QListWidget(&card);
    auto* create = new QPushButton(&card);
    GroupsManager groups;
    groups.setupPanel(&m.wrapper(), list, create, new GroupsToolButton(&card), &card);
    m.drain();
    m.drain();
    groups.reloadGroups();
    groups.runDialog = [](QDialog& d) {
        static_cast<CreateGroupDialog&>(d).lineEdit->setText("Open office");
        return int(QDialog::Accepted);
    };
    create->click();
    ASSERT_EQ(list->count(), 1);
    const QString key = list->item(0)->data(GroupKeyRole).toString();
    const auto group = static_cast<uint16_t>(list->item(0)->data(GroupAddressRole).toInt());
    EXPECT_EQ(group, 0xC000);
    ASSERT_TRUE(uitest::pumpUntil([&] { return m.wrapper().uiStore()->groupAddresses().contains(group); }));

    // Two lights on the map and the group's area drawn over both.
    ZoomableView view;
    Canvas* canvas = view.canvas;
    maptest::FakeLinkStore::State links;
    canvas->setLinkStore(std::make_unique<maptest::FakeLinkStore>(links));
    canvas->groupsManager = &groups;
    QStringList channels;
    for (int x : {1000, 1400}) {
        DeviceCardData data;
        data.type = "LightServer";
        const MapNode node = canvas->addNode(data, {"OnOff"}, 1, x, 1000, "Led");
        canvas->createNodeCard(*canvas->findNode(node.mapNodeId));
        channels << node.channels.at(0).mapChannelId;
    }
    MapGroupShape area;
    area.groupKey = key;
    area.path.addRect(QRectF(800, 800, 900, 400));
    canvas->groupShapes.append(area);
    canvas->updateAllGroupMemberships();

    // What the map hands the network tree: both channels subscribe to the group.
    const QList<MapNodeInfo> nodes = canvas->collectMapNodes();
    ASSERT_EQ(nodes.size(), 2);
    const std::pair<uint16_t, size_t> lights[] = {{lightA, a}, {lightB, b}};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(nodes[i].channels.size(), 1);
        EXPECT_EQ(nodes[i].channels[0].subscriptionAddresses, QList<ushort>{group});
        // Configured as the tree's configure step does for each resolved address.
        for (ushort address : nodes[i].channels[0].subscriptionAddresses) {
            const uint16_t unicast = lights[i].first;
            const auto done = m.cfg(unicast, CfgOp::SubAdd,
                                    [&] { m.wrapper().cfgModelSubAdd(unicast, model::GenericOnOffServer, address); });
            ASSERT_TRUE(done && done->phase == CfgPhase::Done);
        }
    }
    EXPECT_TRUE(m.waitNodes([&] { return subscribed(m.node(a), group) && subscribed(m.node(b), group); }));

    // One group OnOff switches both lights.
    m.wrapper().genericOnOffSetUnack(group, 0, true);
    EXPECT_TRUE(m.waitNodes([&] { return m.node(a).element(0).onOff == 1 && m.node(b).element(0).onOff == 1; }));
    m.wrapper().genericOnOffSetUnack(group, 0, false);
    EXPECT_TRUE(m.waitNodes([&] { return m.node(a).element(0).onOff == 0 && m.node(b).element(0).onOff == 0; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

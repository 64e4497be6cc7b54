// A link made in the tree configures the simulated light as the map asks.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QMenu>

#include "sim/SimComposition.h"
#include "storage/MeshToMapStore.h"
#include "storage/support/TempExecutableDir.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/ComPortController.h"
#include "ui/common/TextButton.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/WrapperMesh.h"

namespace simmodel = sim::model;
using sim::SimComposition;

TEST(LinkingMesh, an_element_link_configures_the_simulated_light)
{
    testsupport::TempExecutableDir exeDir;  // the link documents live here, apart from other tests
    uitest::WrapperMesh m;
    const size_t light = m.addNode({.composition = SimComposition::ctlLight(2), .uuidTag = 1});
    ComPortController com(&m.wrapper(), nullptr);
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    ASSERT_TRUE(m.openDongle());
    const uint16_t unicast = m.commission(light);
    ASSERT_NE(unicast, 0);
    m.wrapper().scanStop();

    MapChannelInfo channel;
    channel.channelId = QStringLiteral("ch-hall");
    channel.subscriptionAddresses = {0xC005};
    channel.publishAddress = 0xC006;
    MapNodeInfo device;
    device.mapNodeId = QStringLiteral("led-hall");
    device.type = QStringLiteral("LightServer");
    device.lightModels = {QStringLiteral("OnOff"), QStringLiteral("CTL")};
    device.numberOfChannels = 1;
    device.channels = {channel};
    panel.setMapNodes({device});

    panel.linking()->linkMeshElementToMapChannel(unicast, unicast, device.mapNodeId, channel.channelId);
    EXPECT_EQ(panel.linking()->meshToMap().mapIdForAddress(unicast), channel.channelId);

    auto onOffHolds = [&] {
        bool subscribed = false;
        int publication = 0;
        m.onNodes([&] {
            for (const sim::SimModel& sm : m.node(light).element(0).models) {
                if (sm.id != simmodel::GenericOnOffServer) continue;
                subscribed = std::find(sm.subscriptions.begin(), sm.subscriptions.end(), 0xC005) != sm.subscriptions.end();
                publication = sm.publication.address;
            }
        });
        return subscribed && publication == 0xC006;
    };
    ASSERT_TRUE(uitest::pumpUntil([&] { return onOffHolds() && panel.linkage()->runningKey().isEmpty(); }));
    EXPECT_TRUE(panel.linkage()->failedKeys().isEmpty());
    EXPECT_TRUE(panel.linkage()->inputs().isEmpty());
}

// Links made from the map's "Link to mesh" menu, a Configure press that
// cancels their background run, and a second press that configures both
// lights from the kept input.
TEST(LinkingMesh, configure_applies_the_links_made_from_the_map)
{
    testsupport::TempExecutableDir exeDir;
    uitest::WrapperMesh m;
    const size_t first = m.addNode({.composition = SimComposition::ctlLight(2), .uuidTag = 1});
    const size_t second = m.addNode({.composition = SimComposition::ctlLight(2), .uuidTag = 2});
    ComPortController com(&m.wrapper(), nullptr);
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    ASSERT_TRUE(m.openDongle());
    const uint16_t a = m.commission(first);
    const uint16_t b = m.commission(second);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    m.wrapper().scanStop();

    auto light = [](const QString& id, const QString& channelId, ushort group) {
        MapChannelInfo channel;
        channel.channelId = channelId;
        channel.subscriptionAddresses = {group};
        MapNodeInfo device;
        device.mapNodeId = id;
        device.type = QStringLiteral("LightServer");
        device.lightModels = {QStringLiteral("OnOff"), QStringLiteral("CTL")};
        device.numberOfChannels = 1;
        device.channels = {channel};
        return device;
    };
    panel.setMapNodes({light("led-a", "ch-a", 0xC005), light("led-b", "ch-b", 0xC007)});
    auto linkFromMap = [&](const QString& id, const QString& channelId) {
        QMenu menu;
        panel.populateMapMeshLinkMenu(id, channelId, &menu);
        ASSERT_FALSE(menu.actions().isEmpty());
        ASSERT_TRUE(menu.actions().first()->isEnabled());
        menu.actions().first()->trigger();
    };
    linkFromMap("led-a", "ch-a");
    linkFromMap("led-b", "ch-b");
    EXPECT_EQ(panel.linking()->meshToMap().mapIdForAddress(a), QStringLiteral("ch-a"));
    EXPECT_EQ(panel.linking()->meshToMap().mapIdForAddress(b), QStringLiteral("ch-b"));
    ASSERT_EQ(panel.linkage()->queue().size(), 1);

    auto* configure = panel.findChild<TextButton*>(QStringLiteral("btnAssign"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return panel.configController()->isAssignActive(); }));
    EXPECT_EQ(configure->text(), QStringLiteral("Cancel.."));
    EXPECT_FALSE(configure->isHidden());
    configure->click();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !panel.configController()->isAssignActive(); }));
    EXPECT_TRUE(panel.linkage()->queue().isEmpty());

    auto subscribed = [&](size_t index, int group) {
        bool found = false;
        m.onNodes([&] {
            for (const sim::SimModel& sm : m.node(index).element(0).models)
                if (sm.id == simmodel::GenericOnOffServer)
                    found = std::find(sm.subscriptions.begin(), sm.subscriptions.end(), group) != sm.subscriptions.end();
        });
        return found;
    };
    EXPECT_FALSE(subscribed(second, 0xC007));  // its queued run was dropped

    configure->click();
    ASSERT_TRUE(uitest::pumpUntil([&] {
        return subscribed(first, 0xC005) && subscribed(second, 0xC007) && !panel.configController()->isAssignActive();
    }));
    EXPECT_TRUE(configure->isHidden());
}

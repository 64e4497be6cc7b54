// A link made in the tree configures the simulated light as the map asks.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/SimComposition.h"
#include "storage/MeshToMapStore.h"
#include "storage/support/TempExecutableDir.h"
#include "ui/common/ComPortController.h"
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

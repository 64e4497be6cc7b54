#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTreeView>

#include "host/support/WrapperHarness.h"
#include "support/Snapshot.h"
#include "storage/DataFolders.h"
#include "storage/support/TempExecutableDir.h"
#include "support/TreeNodes.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"
#include "ui/common/ComPortController.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

using namespace tree;

namespace {

using treetest::publish;

MapNodeInfo mapDevice(const QString& id, const QString& type, QStringList models, QStringList channelIds)
{
    MapNodeInfo m;
    m.mapNodeId = id;
    m.type = type;
    m.lightModels = models;
    for (const QString& c : channelIds) {
        MapChannelInfo ch;
        ch.channelId = c;
        ch.subscriptionAddresses = {0xC000};
        m.channels.append(ch);
    }
    m.numberOfChannels = int(m.channels.size());
    return m;
}

class LinkingMode : public ::testing::Test {
protected:
    testsupport::TempExecutableDir exe;
    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    uitest::DialogScript dialogs;
    std::unique_ptr<ProvPanel> panel;

    void SetUp() override
    {
        currentAreaId = 2;
        com.setStateForTesting(ComPortController::Open, true);
        panel = std::make_unique<ProvPanel>(h.wrapper.get(), &com, nullptr, nullptr);
        publish(*h.wrapper, {treetest::dimmableLight(0x0010, "Dimmer"), treetest::dimmableLight(0x0020, "Desk"),
                             treetest::sensor(0x0030, "Sensor")});
        panel->setMapNodes({mapDevice("led-1", "LightServer", {"OnOff", "Lightness"}, {"ch-1"}),
                            mapDevice("led-2", "LightServer", {"OnOff", "Lightness"}, {"ch-2"}),
                            mapDevice("sen-1", "Sensor", {}, {"s-1"})});
        panel->findChild<QCheckBox*>(QStringLiteral("checkBoxLinkageMode"))->setChecked(true);
    }
    QModelIndex nodeRow(int unicast) const
    {
        QStandardItemModel* model = panel->treeModelForTesting();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data(NodeUnicastRole).toInt() == unicast) return model->index(r, 0);
        return {};
    }
};

TEST_F(LinkingMode, a_channel_row_is_the_source_and_offers_free_channels)
{
    QSignalSpy targets(panel.get(), &ProvPanel::linkageMapTargetsChanged);
    const QModelIndex dimmer = nodeRow(0x0010);
    ASSERT_TRUE(dimmer.isValid());
    EXPECT_FALSE(panel->handleLinkingRowActivation(dimmer));  // a light links channel by channel
    const QModelIndex channel = panel->treeModelForTesting()->index(0, 0, dimmer);
    ASSERT_TRUE(panel->handleLinkingRowActivation(channel));
    EXPECT_EQ(channel.data(LinkTargetOutlineRole).toString(), QStringLiteral("#22C55E"));
    ASSERT_EQ(targets.count(), 1);
    EXPECT_EQ(targets.last().at(1).toStringList(), (QStringList{"ch-1", "ch-2"}));

    panel->resize(420, 360);
    uitest::saveScreenshot(panel.get(), "linking_mode_channel_source");

    // Desk's channel takes ch-1: the dimmer is no longer offered it.
    panel->linking()->linkMeshElementToMapChannel(0x0020, 0x0020, "led-1", "ch-1");
    ASSERT_TRUE(panel->selectLinkingElement(0x0010, 0x0010));
    EXPECT_EQ(targets.last().at(1).toStringList(), QStringList{"ch-2"});
    ASSERT_TRUE(panel->selectLinkingElement(0x0020, 0x0020));
    EXPECT_EQ(targets.last().at(1).toStringList(), (QStringList{"ch-1", "ch-2"}));
}

TEST_F(LinkingMode, a_sensor_links_as_a_whole_node_and_a_click_on_the_map_commits)
{
    QSignalSpy targets(panel.get(), &ProvPanel::linkageMapTargetsChanged);
    const QModelIndex sensor = nodeRow(0x0030);
    ASSERT_TRUE(panel->handleLinkingRowActivation(sensor));
    EXPECT_EQ(targets.last().at(0).toStringList(), QStringList{"sen-1"});
    EXPECT_FALSE(panel->selectLinkingElement(0x0030, 0x0030));  // a sensor element is not a source

    com.setStateForTesting(ComPortController::Idle, false);
    panel->startLinkageConfigureForSelection("sen-1", {});
    EXPECT_EQ(dialogs.titles(), QStringList{"Connection required"});
    // No connection: nothing is written and the source stays chosen.
    EXPECT_EQ(panel->linking()->meshToMap().mapIdForAddress(0x0030), QString());
    EXPECT_EQ(panel->linkSelectedNode(), 0x0030);

    panel->findChild<QCheckBox*>(QStringLiteral("checkBoxLinkageMode"))->setChecked(false);
    EXPECT_TRUE(targets.last().at(0).toStringList().isEmpty());
    EXPECT_TRUE(targets.last().at(1).toStringList().isEmpty());
    EXPECT_TRUE(sensor.data(LinkTargetOutlineRole).toString().isEmpty());
}

}  // namespace

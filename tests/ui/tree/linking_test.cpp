#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QSignalSpy>

#include "storage/DataFolders.h"
#include "storage/JsonFile.h"
#include "storage/support/Documents.h"
#include "storage/support/TempExecutableDir.h"
#include "support/LinkFixture.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"
#include "uisupport/DialogScript.h"

namespace {

const QString kLinks = QStringLiteral("_mesh_to_map_data.json");
const QString kInput = QStringLiteral("_config_input_map_data.json");
const QString kFailed = QStringLiteral("Mesh-to-map link failed");

using namespace treetest;

class LinkingTest : public LinkFixture {};

TEST_F(LinkingTest, node_key_is_unicast_and_mac_simplified)
{
    UiNodeDetails n = treetest::dimmableLight(0x001A, "Dimmer");
    n.mac = QStringLiteral("  AA:BB:CC:DD:EE:01  ");
    EXPECT_EQ(tree::meshNodeKey(n), QStringLiteral("node_001A AA:BB:CC:DD:EE:01"));
    n.mac.clear();
    n.unicast = 5;
    EXPECT_EQ(tree::meshNodeKey(n), QStringLiteral("node_0005"));
}

TEST_F(LinkingTest, every_check_of_a_link_gives_its_message)
{
    ConfigInputTable cfg;
    ConfigInputEntry entry;
    QString error;
    struct Case {
        ushort element;
        const char* mapNode;
        const char* channel;
        const char* message;
    };
    const Case cases[] = {
        {0x0010, "bad", "ch-bad", "A map channel contains an unknown group or invalid channel ID."},
        {0x0010, "led-2", "ch-2", "The linked LED must already be part of the mesh network."},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(linking.validateElementLink(0x0010, c.element, c.mapNode, c.channel, &cfg, &entry, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.message)) << c.mapNode;
    }
    // Unknown devices and channels fail without a message.
    EXPECT_FALSE(linking.validateElementLink(0x0010, 0x0010, "none", "ch-1", &cfg, &entry, &error));
    EXPECT_TRUE(error.isEmpty());

    QList<ushort> addresses;
    QStringList channelIds;
    EXPECT_FALSE(linking.validateNodeLink(0x0010, "pair", &cfg, &addresses, &channelIds, &error));
    EXPECT_EQ(error, QStringLiteral("The mesh channel count does not match the selected map node."));
    EXPECT_FALSE(linking.validateNodeLink(0x0010, "led-2", &cfg, &addresses, &channelIds, &error));
    EXPECT_EQ(error, QStringLiteral("The publication target map channel has not been linked to a mesh element."));
    EXPECT_FALSE(linking.validateNodeLink(0x0010, "bad", &cfg, &addresses, &channelIds, &error));
    EXPECT_EQ(error, QStringLiteral("A map channel contains an unknown group or invalid channel ID."));

    uitest::DialogScript dialogs;
    linking.linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    linking.linkMeshElementToMapChannel(0x0020, 0x0020, "led-1", "ch-1");
    EXPECT_EQ(dialogs.titles(), QStringList{kFailed});
    EXPECT_EQ(dialogs.texts(),
              QStringList{"The selected map channel is already linked to another mesh channel."});
}

TEST_F(LinkingTest, element_link_writes_both_documents_and_links_a_single_channel_node)
{
    QSignalSpy changed(&linking, &MeshMapLinking::mapLinksChanged);
    linking.linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    EXPECT_EQ(changed.count(), 2);
    const QJsonObject links = stored(kLinks);
    EXPECT_EQ(links.value("0x0010").toString(), QStringLiteral("ch-1"));
    EXPECT_EQ(links.value(tree::meshNodeKey(nodes[0])).toString(), QStringLiteral("led-1"));
    EXPECT_EQ(linking.meshToMap().mapIdForAddress(0x0010), QStringLiteral("ch-1"));
    ConfigInputTable input;
    ASSERT_TRUE(loadConfigInputMap(input));
    EXPECT_EQ(input.value(0x0010).value(0x0010).subscriptions, QList<quint16>{0xC000});
    EXPECT_EQ(input.value(0x0010).value(0x0010).publication, 0xC001);

    // A publication to a linked channel now resolves to its element.
    ConfigInputTable cfg;
    ConfigInputEntry entry;
    QString error;
    EXPECT_TRUE(linking.validateElementLink(0x0020, 0x0020, "led-2", "ch-2", &cfg, &entry, &error));
    EXPECT_EQ(entry.publication, 0x0010);

    // Unlinking removes the address link and the node key with it.
    linking.unlinkMeshElement(0x0010);
    EXPECT_TRUE(stored(kLinks).isEmpty());
    ASSERT_TRUE(loadConfigInputMap(input));
    EXPECT_FALSE(input.contains(0x0010));
}

TEST_F(LinkingTest, unlinking_an_unlinked_element_cannot_save)
{
    uitest::DialogScript dialogs;
    linking.unlinkMeshElement(0x0010);
    EXPECT_EQ(dialogs.titles(), QStringList{kFailed});
    EXPECT_EQ(dialogs.texts(), QStringList{"Unable to save _mesh_to_map_data.json."});
    EXPECT_TRUE(linkage.inputs().isEmpty());
}

TEST_F(LinkingTest, a_store_that_cannot_be_read_is_reported_and_kept)
{
    testsupport::storeDocument(kLinks, R"(["not", "links"])");
    uitest::DialogScript dialogs;
    linking.linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    EXPECT_EQ(dialogs.texts(), QStringList{"Unable to save _mesh_to_map_data.json."});
    JsonFile file(kLinks);
    ASSERT_TRUE(loadJsonFile(file));
    EXPECT_TRUE(file.document.isArray());
    ConfigInputTable input;
    loadConfigInputMap(input);
    EXPECT_TRUE(input.isEmpty());
}

TEST_F(LinkingTest, no_connection_writes_nothing)
{
    connected = false;
    linking.linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    EXPECT_TRUE(stored(kLinks).isEmpty());
}

TEST_F(LinkingTest, a_newly_composed_node_that_is_already_linked_is_reported)
{
    linking.linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    uitest::DialogScript dialogs;
    linking.checkNewNodeMapLinks(0x0010);
    linking.checkNewNodeMapLinks(0x0020);
    EXPECT_EQ(dialogs.titles(), QStringList{"Mesh-to-map data error"});
    EXPECT_EQ(dialogs.texts(),
              QStringList{"map_node_id on the map had already existed, but the mesh node is newly added"});
}

TEST_F(LinkingTest, candidates_follow_kind_channel_count_and_other_nodes_links)
{
    const QList<MapNodeInfo> before = linking.mapNodeCandidatesForNode(nodes[0]);
    QStringList ids;
    for (const MapNodeInfo& m : before) ids.append(m.mapNodeId);
    EXPECT_EQ(ids, (QStringList{"led-1", "led-2", "bad"}));
    // The Lamp's key takes led-1: the dimmer is no longer offered it.
    linking.linkMeshElementToMapChannel(0x0020, 0x0020, "led-1", "ch-1");
    ids.clear();
    for (const MapNodeInfo& m : linking.mapNodeCandidatesForNode(nodes[0])) ids.append(m.mapNodeId);
    EXPECT_FALSE(ids.contains("led-1"));
    EXPECT_TRUE(linking.mapNodeCandidatesForElement(nodes[2], 0x0030).isEmpty());
}

TEST_F(LinkingTest, changes_committed_while_one_runs_wait_in_commit_order)
{
    linkage.commitLinkChange("node:1", {{1, {{1, {}}}}}, {});
    EXPECT_EQ(linkage.runningKey(), QStringLiteral("node:1"));
    linkage.commitLinkChange("node:2", {{2, {{2, {}}}}}, {});
    linkage.commitLinkChange("node:3", {{3, {{3, {}}}}}, {});
    linkage.commitLinkChange("node:2", {{2, {{4, {}}}}}, {});
    ASSERT_EQ(linkage.queue().size(), 2);
    EXPECT_EQ(linkage.queue()[0].key, QStringLiteral("node:2"));
    EXPECT_TRUE(linkage.queue()[0].input.value(2).contains(4));
    EXPECT_EQ(linkage.queue()[1].key, QStringLiteral("node:3"));
    // The controller has no mesh: each run fails to start and the next one follows.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(linkage.queue().isEmpty());
    EXPECT_EQ(linkage.failedKeys(), (QSet<QString>{"node:1", "node:2", "node:3"}));
    EXPECT_EQ(linkage.inputs().size(), 3);
}

TEST_F(LinkingTest, aborting_drops_the_running_and_queued_changes)
{
    linkage.commitLinkChange("node:1", {{1, {{1, {}}}}}, {});
    linkage.commitLinkChange("node:2", {{2, {{2, {}}}}}, {});
    linkage.abortBackgroundLinkageConfigure();
    EXPECT_TRUE(linkage.runningKey().isEmpty());
    EXPECT_TRUE(linkage.queue().isEmpty());
    EXPECT_TRUE(linkage.inputs().isEmpty());
    // The start posted for the aborted key finds it gone and fails nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(linkage.failedKeys().isEmpty());
}

}  // namespace

namespace {

TEST_F(LinkingTest, a_linked_channel_with_an_unknown_group_makes_the_plan_an_error)
{
    linking.linkMeshElementToMapChannel(0x0010, 0x0010, "led-1", "ch-1");
    QCoreApplication::processEvents();
    linking.setMapNodes({device("led-1", "LightServer", {"OnOff", "Lightness"}, {channel("ch-1", {}, 0, {}, false)})});
    linkage.recomputeMapReconfigurationPlan();
    EXPECT_TRUE(linkage.mapReconfigurationAvailable());
    EXPECT_EQ(linkage.mapReconfigurationError(),
              QStringLiteral("A linked map channel contains an unknown group and cannot be re-configured."));
    uitest::DialogScript dialogs;
    linkage.applyMapReconfiguration();
    EXPECT_EQ(dialogs.titles(), QStringList{"Mesh re-configuration unavailable"});
    EXPECT_FALSE(linkage.mapReconfigurationApplying());
}

}  // namespace

/*
 * Checks that stored nodes, the cards in the scene, the link store and the canvas's signals stay
 * in step when devices are placed, loaded, moved, deleted or reported on by the mesh. Tests change
 * the canvas through its calls, or write its counters and stored nodes directly, then read
 * mapNodes or search the scene for NodeOnMapProxy items. Placed nodes are held as copies, so their
 * later state is looked up again by id. Entries in links.addresses bind a mesh address to a
 * channel id, and a report finds its channel through them.
 */
#include <QGraphicsScene>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "ui/map/DeviceChannelCard.h"
#include "ui/map/NodeOnMapProxy.h"

namespace {

using maptest::MapFixture;

// Keeps the channels in their stored order, so a comparison checks the order as well as the ids.
QStringList channelIds(const MapNode& node) {
    QStringList ids;
    for (const MapChannel& ch : node.channels) ids.append(ch.mapChannelId);
    return ids;
}

using CanvasNodes = MapFixture;

TEST_F(CanvasNodes, placedDevicesTakeIdsFromTheCounters) {
    const MapNode a = placeLight(500, 500);
    const MapNode b = placeLight(900, 500);
    const MapNode c = placeSwitch(1300, 500, 4);
    // Channel ids start at ten times the node id, and a device with several channels counts up
    // from there: node 3 with four channels gets 30 to 33.
    EXPECT_EQ(a.mapNodeId, "1");
    EXPECT_EQ(channelIds(a), QStringList({"10"}));
    EXPECT_EQ(b.mapNodeId, "2");
    EXPECT_EQ(channelIds(b), QStringList({"20"}));
    EXPECT_EQ(c.mapNodeId, "3");
    EXPECT_EQ(channelIds(c), QStringList({"30", "31", "32", "33"}));
    // A counter ahead of the candidates pushes the next device's channels up.
    canvas->nextMapChannelId = 44;
    // This device is node 4, whose candidates 40 and 41 lie below the counter at 44.
    EXPECT_EQ(channelIds(placeSwitch(1700, 500, 2)), QStringList({"44", "45"}));
}

TEST_F(CanvasNodes, channelCountsAreKeptWithinOneToSixteen) {
    DeviceCardData data;
    data.type = "LightEncoder";
    EXPECT_EQ(canvas->addNode(data, {}, 0, 0, 0, "Switch").channels.size(), 1);
    EXPECT_EQ(canvas->addNode(data, {}, -5, 0, 0, "Switch").numberOfChannels, 1);
    EXPECT_EQ(canvas->addNode(data, {}, 1000000, 0, 0, "Switch").channels.size(), 16);

    // When a file holds more channels than its count says, the stored channels win: node 8 has
    // count 0 but ends with its two, node 7 says 1 but keeps its three. Node 9 has a huge count
    // and no channels, so it is filled up to 16.
    canvas->loadNodes(array(R"([{"map_node_id":"9","numberOfChannels":2147483647},
                                {"map_node_id":"8","numberOfChannels":0,"channels":[{"map_channel_id":"80"},{"map_channel_id":"81"}]},
                                {"map_node_id":"7","numberOfChannels":1,"channels":[{"map_channel_id":"70"},{"map_channel_id":"71"},{"map_channel_id":"72"}]}])"));
    ASSERT_EQ(canvas->mapNodes.size(), 3);
    EXPECT_EQ(canvas->findNode("9")->numberOfChannels, 16);
    EXPECT_EQ(canvas->findNode("9")->channels.size(), 16);
    EXPECT_EQ(canvas->findNode("8")->numberOfChannels, 2);
    EXPECT_EQ(canvas->findNode("7")->numberOfChannels, 3);
}

TEST_F(CanvasNodes, loadRepairsChannelsAndRaisesTheCounters) {
    // Node 5 asks for three channels but stores one, so 51 and 52 are added behind 50, which keeps
    // its state. The last three entries have no id, a number instead of a string, and an empty
    // string; they are dropped, which leaves two nodes.
    canvas->loadNodes(array(R"([
        {"map_node_id":"5","numberOfChannels":3,"channels":[{"map_channel_id":"50","on":true,"x":10,"y":10}]},
        {"map_node_id":"6","channels":[{"pub":"group_1","subs":["group_1"],"on":true,"x":1,"y":2}]},
        {"numberOfChannels":1},
        {"map_node_id":12},
        {"map_node_id":""}])"));
    ASSERT_EQ(canvas->mapNodes.size(), 2);
    EXPECT_EQ(channelIds(*canvas->findNode("5")), QStringList({"50", "51", "52"}));
    EXPECT_TRUE(canvas->findChannel("50")->on);
    // A channel without an id is replaced whole by a fresh one.
    const MapChannel& fresh = canvas->findNode("6")->channels[0];
    EXPECT_EQ(fresh.mapChannelId, "60");
    EXPECT_TRUE(fresh.pub.isNull());
    EXPECT_TRUE(fresh.subs.isEmpty());
    EXPECT_FALSE(fresh.on);
    // The counters must end past the ids in use, here node 6 and channel 60, or the next placed
    // device would repeat one.
    EXPECT_GE(canvas->nextMapNodeId, 7);
    EXPECT_GE(canvas->nextMapChannelId, 61);
}

TEST_F(CanvasNodes, idsThatWouldOverflowAreRefused) {
    // Only node 3 survives. The first id does not fit 64 bits at all, and the two entries holding
    // 9223372036854775807 as a node or channel id leave no room for a counter one above it.
    canvas->loadNodes(array(R"([
        {"map_node_id":"99999999999999999999","channels":[{"map_channel_id":"1"}]},
        {"map_node_id":"922337203685477581","numberOfChannels":2},
        {"map_node_id":"4","channels":[{"map_channel_id":"9223372036854775807"}]},
        {"map_node_id":"9223372036854775807","channels":[{"map_channel_id":"300"}]},
        {"map_node_id":"3","channels":[{"map_channel_id":"30"}]}])"));
    // 922337203685477581 x 10 is past the 64-bit range.
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    EXPECT_EQ(canvas->mapNodes[0].mapNodeId, "3");
    // Refused entries must not move the counters: node 4 would have raised the first to 5, and
    // channel 300 the second to 301.
    EXPECT_EQ(canvas->nextMapNodeId, 4);
    EXPECT_EQ(canvas->nextMapChannelId, 31);

    // Ids keep growing in 64 bits, past the 32-bit range, and stop at its end.
    canvas->loadNodes(array(R"([{"map_node_id":"3000000000","channels":[{"map_channel_id":"30000000000"}]}])"));
    // The new node takes the id after the loaded one, and its channel ten times that, which is
    // above the loaded channel's 30000000000.
    EXPECT_EQ(placeLight(0, 0).mapNodeId, "3000000001");
    EXPECT_EQ(canvas->mapNodes.last().channels[0].mapChannelId, "30000000010");
    // With the counter at the largest 64-bit value, placing returns a node with an empty id,
    // stores nothing and sends no signal. The list keeps the loaded node and the one placed after
    // it.
    canvas->nextMapNodeId = std::numeric_limits<qint64>::max();
    QSignalSpy changed(canvas, &Canvas::nodesOnMapChanged);
    EXPECT_TRUE(placeLight(0, 0).mapNodeId.isEmpty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(canvas->mapNodes.size(), 2);
}

TEST_F(CanvasNodes, everyDeviceChangeEmitsNodesChangedBeforeContentChanged) {
    QStringList order;
    // Both handlers append to one list as the signals are emitted, so the list shows their order.
    QObject::connect(canvas, &Canvas::nodesOnMapChanged, [&] { order.append("nodes"); });
    QObject::connect(canvas, &Canvas::mapContentChanged, [&] { order.append("content"); });
    const MapNode light = placeLight(400, 400);
    // Compares the first two entries alone, so further signals sent while placing do not matter
    // here.
    EXPECT_EQ(order.mid(0, 2), QStringList({"nodes", "content"}));
    order.clear();
    canvas->moveNode(light.mapNodeId, 450, 400);
    EXPECT_EQ(order, QStringList({"nodes", "content"}));
    order.clear();
    canvas->deleteNode(light.mapNodeId);
    EXPECT_EQ(order, QStringList({"nodes", "content"}));
    order.clear();
    // No node has this id, yet the delete still sends both signals.
    canvas->deleteNode("404");
    EXPECT_EQ(order, QStringList({"nodes", "content"}));
}

// The node loads at the mean of its channels, (120, 100), so the move to (150, 90) shifts each of
// them by +30 and -10.
TEST_F(CanvasNodes, movingANodeShiftsEveryChannel) {
    canvas->loadNodes(array(R"([{"map_node_id":"1","numberOfChannels":2,
        "channels":[{"map_channel_id":"10","x":100,"y":100},{"map_channel_id":"11","x":140,"y":100}]}])"));
    // The card placed at load already sits on the node's position.
    canvas->moveNode("1", 150, 90);
    const MapNode& node = *canvas->findNode("1");
    EXPECT_EQ(QPoint(node.channels[0].x, node.channels[0].y), QPoint(130, 90));
    EXPECT_EQ(QPoint(node.channels[1].x, node.channels[1].y), QPoint(170, 90));
    EXPECT_EQ(QPoint(node.x, node.y), QPoint(150, 90));

    // A channel without a position first takes the node's old position.
    MapNode& stored = *canvas->findNode("1");
    // Without its own position the channel starts from the node's (150, 90), and the shift of +30
    // and -10 brings it to (180, 80).
    stored.channels[1].hasPosition = false;
    canvas->moveNode("1", 180, 80);
    EXPECT_EQ(QPoint(stored.channels[1].x, stored.channels[1].y), QPoint(180, 80));

    canvas->moveChannel("11", 400, 300);
    EXPECT_EQ(QPoint(stored.channels[1].x, stored.channels[1].y), QPoint(400, 300));
    // Channel 10 stays at x 160 while channel 11 moves, and the node returns to the mean of the
    // two, 280.
    EXPECT_EQ(stored.x, (160 + 400) / 2);
}

TEST_F(CanvasNodes, draggingTheCardMovesItsNode) {
    const MapNode light = placeLight(1000, 1000);
    NodeOnMapProxy* proxy = nullptr;
    for (QGraphicsItem* item : canvas->mapView->scene()->items()) {
        if (auto* p = dynamic_cast<NodeOnMapProxy*>(item)) proxy = p;
    }
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->sceneBoundingRect().center(), QPointF(1000, 1000));
    // Moving the item in the scene takes the place of a mouse drag: the change of position has to
    // be written back to the node and its channel.
    proxy->moveBy(30, -10);
    EXPECT_EQ(QPoint(canvas->findNode(light.mapNodeId)->x, canvas->findNode(light.mapNodeId)->y), QPoint(1030, 990));
    EXPECT_EQ(canvas->findChannel("10")->x, 1030);
}

TEST_F(CanvasNodes, deleteRemovesItsStoreLinksAndCards) {
    const MapNode sw = placeSwitch(500, 500, 2);
    placeLight(900, 900);
    links.devices.insert("node_2 AA:BB", sw.mapNodeId);
    // The switch is node 1 with channels 10 and 11, the light is node 2 with channel 20. Addresses
    // 2 and 3 go with the switch, and address 7 must outlive it.
    links.addresses.insert(2, "10");
    links.addresses.insert(3, "11");
    links.addresses.insert(7, "20");
    // Counts cards in the scene, since a node could leave mapNodes and its card still remain.
    const auto cards = [&] {
        int n = 0;
        for (QGraphicsItem* item : canvas->mapView->scene()->items()) n += dynamic_cast<NodeOnMapProxy*>(item) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(cards(), 2);
    // Sets up a half-drawn link by hand, with source channel, running timer and preview line, so
    // the checks after the delete have something to find cleared.
    canvas->linkSourceChannelId = "11";
    canvas->linkPreviewTimer->start();
    canvas->updateLinkPreview();
    ASSERT_NE(canvas->linkPreviewLine, nullptr);

    canvas->deleteNode(sw.mapNodeId);
    ASSERT_EQ(links.removed.size(), 1);
    EXPECT_EQ(links.removed[0].first, "node_2 AA:BB");
    EXPECT_EQ(links.removed[0].second, QList<ushort>({2, 3}));
    EXPECT_EQ(links.addresses.keys(), QList<quint16>({7}));
    EXPECT_EQ(canvas->findNode(sw.mapNodeId), nullptr);
    EXPECT_EQ(cards(), 1);
    // The link being dragged from the deleted switch ends with it.
    EXPECT_TRUE(canvas->linkSourceChannelId.isEmpty());
    EXPECT_FALSE(canvas->linkPreviewTimer->isActive());
    EXPECT_EQ(canvas->linkPreviewLine, nullptr);

    // With loadFails set, the light still leaves the map, but no second removal reaches the store.
    links.loadFails = true;
    canvas->deleteNode("2");
    EXPECT_EQ(links.removed.size(), 1);
    EXPECT_TRUE(canvas->mapNodes.isEmpty());
}

TEST_F(CanvasNodes, liveStateIsClampedAndReachesTheFirstChangedNode) {
    const MapNode a = placeLight(500, 500);
    const MapNode b = placeLight(900, 500);
    links.addresses.insert(0x0102, "10");
    QSignalSpy changed(canvas, &Canvas::nodesOnMapChanged);
    QSignalSpy states(canvas, &Canvas::nodeStateChanged);

    // Values past the range end at its limits: 65535 for lightness, 800 and 20000 for temperature.
    canvas->onMeshElementLightnessStateChanged(0x0102, 70000);
    EXPECT_EQ(canvas->findChannel("10")->lightness, 65535);
    canvas->onMeshElementTemperatureStateChanged(0x0102, 500);
    EXPECT_EQ(canvas->findChannel("10")->temperature, 800);
    canvas->onMeshElementTemperatureStateChanged(0x0102, 25000);
    EXPECT_EQ(canvas->findChannel("10")->temperature, 20000);
    // The report carries lightness, hue and saturation in that order, so -3 becomes lightness 0
    // and 70000 becomes hue 65535. The three values together send one state signal, the fourth so
    // far.
    canvas->onMeshElementHslStateChanged(0x0102, -3, 70000, 12);
    const MapChannel& ch = *canvas->findChannel("10");
    EXPECT_EQ(QList<int>({ch.lightness, ch.hue, ch.saturation}), QList<int>({0, 65535, 12}));
    EXPECT_EQ(states.count(), 4);

    // The card follows; live state is no change of the map's devices.
    canvas->onMeshElementOnOffStateChanged(0x0102, true);
    EXPECT_TRUE(canvas->findChannel("10")->on);
    ASSERT_EQ(states.count(), 5);
    EXPECT_EQ(states.last().at(0).toString(), a.mapNodeId);
    DeviceChannelCard* card = nullptr;
    for (QGraphicsItem* item : canvas->mapView->scene()->items()) {
        auto* proxy = dynamic_cast<NodeOnMapProxy*>(item);
        if (proxy && proxy->mapNodeId == a.mapNodeId) card = qobject_cast<DeviceChannelCard*>(proxy->widget());
    }
    ASSERT_NE(card, nullptr);
    // channelOn holds one byte per channel, and this light has one channel.
    EXPECT_EQ(card->cardData().channelOn, QByteArray(1, char(1)));
    EXPECT_EQ(card->cardData().hue, 65535);
    // Repeating a state the channel already has sends no further signal.
    canvas->onMeshElementOnOffStateChanged(0x0102, true);
    EXPECT_EQ(states.count(), 5);

    // Address 0 is linked to no channel here, so the report changes nothing.
    canvas->onMeshElementOnOffStateChanged(0, false);
    EXPECT_TRUE(canvas->findChannel("10")->on);
    EXPECT_EQ(states.count(), 5);
    EXPECT_EQ(changed.count(), 0);
    (void)b;
}

TEST_F(CanvasNodes, aReportChangesOnlyTheFirstNodeThatDiffers) {
    // Two devices of a file carrying the same channel id.
    canvas->loadNodes(array(R"([{"map_node_id":"1","channels":[{"map_channel_id":"10"}]},
                                {"map_node_id":"2","channels":[{"map_channel_id":"10"}]}])"));
    links.addresses.insert(0x0005, "10");
    canvas->onMeshElementOnOffStateChanged(0x0005, true);
    EXPECT_TRUE(canvas->mapNodes[0].channels[0].on);
    EXPECT_FALSE(canvas->mapNodes[1].channels[0].on);
    // The same report again finds node 1 already on, so it passes to node 2, the next one that
    // differs.
    canvas->onMeshElementOnOffStateChanged(0x0005, true);
    EXPECT_TRUE(canvas->mapNodes[1].channels[0].on);
}

TEST_F(CanvasNodes, anAreaLoadReadsTheLinksOnce) {
    // Nodes loaded without channels get channel ids 10, 20 and 30, so this address marks the
    // second card as linked.
    links.addresses.insert(4, "20");
    canvas->loadNodes(array(R"([{"map_node_id":"1"},{"map_node_id":"2"},{"map_node_id":"3"}])"));
    EXPECT_EQ(links.loads, 1);
    const auto linked = [&](const QString& id) {
        for (QGraphicsItem* item : canvas->mapView->scene()->items()) {
            auto* proxy = dynamic_cast<NodeOnMapProxy*>(item);
            if (proxy && proxy->mapNodeId == id) return qobject_cast<DeviceChannelCard*>(proxy->widget())->cardData().linked;
        }
        return false;
    };
    EXPECT_FALSE(linked("1"));
    EXPECT_TRUE(linked("2"));
    // A link added later reaches the cards through the refresh, which costs one more read of the
    // store.
    links.addresses.insert(3, "10");
    canvas->refreshMapNodeLinkStates();
    EXPECT_EQ(links.loads, 2);
    EXPECT_TRUE(linked("1"));
}

TEST_F(CanvasNodes, cardRecordFollowsTheNode) {
    canvas->loadNodes(array(R"([{"map_node_id":"1","type":"LightEncoder","displayProfile":"Dimmer",
        "lightModels":["OnOff","CTL"],"numberOfChannels":2,"channels":[{"map_channel_id":"10","on":true},{"map_channel_id":"11"}]}])"));
    MapNode& node = canvas->mapNodes[0];
    // Only the second channel is given a lightness, and the record still carries it. No
    // temperature was given, which the record shows as -1.
    node.channels[1].lightness = 300;
    DeviceCardData data = canvas->cardDataForNode(node);
    EXPECT_EQ(data.kind, Dimmer);
    EXPECT_EQ(data.channelCount, 2);
    // The length is passed because the second byte is zero and would otherwise end the string.
    EXPECT_EQ(data.channelOn, QByteArray("\x01\x00", 2));
    EXPECT_EQ(data.lightness, 300);
    EXPECT_EQ(data.temperature, -1);
    EXPECT_FALSE(data.linked);
    // One linked channel is enough to mark the whole node as linked.
    links.addresses.insert(9, "11");
    EXPECT_TRUE(canvas->cardDataForNode(node).linked);
    EXPECT_TRUE(canvas->isMapTargetLinked("", "11"));
    EXPECT_FALSE(canvas->isMapTargetLinked("", "10"));
    links.loadFails = true;
    EXPECT_FALSE(canvas->isMapTargetLinked("1", ""));
}

}  // namespace

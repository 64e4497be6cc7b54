#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QTransform>
#include <algorithm>
#include <tuple>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "ui/map/DeviceClasses.h"
#include "ui/map/MapEntries.h"
#include "ui/map/MapGeometry.h"
#include "ui/map/NodeOnMapProxy.h"
#include "uisupport/Screenshot.h"

namespace {

using maptest::MapFixture;

MapNode nodeOf(const char* type, const char* profile, int channels = 1, QStringList models = {}) {
    MapNode node;
    node.type = type;
    node.displayProfile = profile;
    node.numberOfChannels = channels;
    node.lightModels = models;
    return node;
}

TEST(DeviceClasses, classesAndApplications) {
    EXPECT_TRUE(isControllerNode(nodeOf("LightEncoder", "switch")));
    EXPECT_FALSE(isControllerNode(nodeOf("lightencoder", "Switch")));
    EXPECT_TRUE(isControllerNode(nodeOf("LightEncoder", "", 1, {"ctl"})));
    EXPECT_TRUE(isDimmerOrCtlEncoder(nodeOf("LightEncoder", "DIMMER")));
    EXPECT_FALSE(isDimmerOrCtlEncoder(nodeOf("LightEncoder", "Switch")));
    EXPECT_TRUE(isLightServerNode(nodeOf("Other", "led")));
    EXPECT_TRUE(isLightServerNode(nodeOf("LightServer", "")));
    EXPECT_EQ(mapNodeApplication(nodeOf("Sensor", "Sensor", 4)), 2);
    EXPECT_EQ(mapNodeApplication(nodeOf("Sensor", "Sensor", 3)), 1);
    EXPECT_EQ(mapNodeApplication(nodeOf("Reader", "NFC")), 3);
}

TEST(MapGeometry, edgePoints) {
    const QRectF r(0, 0, 100, 50);
    EXPECT_EQ(ellipseEdgePoint(r, QPointF(200, 25)), QPointF(100, 25));
    EXPECT_EQ(ellipseEdgePoint(r, QPointF(50, 25)), QPointF(50, 25));
    EXPECT_EQ(rectEdgePoint(r, QPointF(50, -100)), QPointF(50, 0));
    EXPECT_EQ(rectEdgePoint(r, QPointF(150, 75)), QPointF(100, 50));
    EXPECT_EQ(rectEdgePoint(QRectF(0, 0, 0, 5), QPointF(9, 9)), QPointF(0, 2.5));
}

using CanvasMembership = MapFixture;

TEST_F(CanvasMembership, aLightFollowsTheAreasThatCoverIt) {
    groups.add("group_1", 1, 0xC001);
    groups.add("group_2", 1, 0xC002);
    groups.add("group_7", 2, 0xC007);
    addArea("group_1", QRectF(0, 0, 1000, 1000));
    addArea("group_2", QRectF(400, 400, 1000, 1000));
    addArea("group_7", QRectF(0, 0, 3000, 3000));
    const MapNode light = placeLight(600, 600);
    MapChannel& ch = channelOf(light.mapNodeId);
    EXPECT_EQ(ch.subs, QJsonArray({"group_1", "group_2"}));
    EXPECT_EQ(ch.pub, QJsonValue("group_2"));

    // An entry of another application's group goes, as does one for the
    // publication; an entry of a group the area does not know stays.
    ch.subs.append("group_7");
    ch.subs.append("group_9");
    moveCard(light.mapNodeId, 4000, 4000);
    EXPECT_EQ(channelOf(light.mapNodeId).subs, QJsonArray({"group_9"}));
    EXPECT_TRUE(channelOf(light.mapNodeId).pub.isNull());
    channelOf(light.mapNodeId).pub = "group_7";
    moveCard(light.mapNodeId, 4100, 4000);
    EXPECT_TRUE(channelOf(light.mapNodeId).pub.isNull());
}

TEST_F(CanvasMembership, aControllerJoinsButKeepsItsPublication) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(0, 0, 1000, 1000));
    const MapNode light = placeLight(3000, 3000);
    const MapNode sw = placeSwitch(2000, 2000);
    channelOf(sw.mapNodeId).pub = light.channels[0].mapChannelId;
    moveCard(sw.mapNodeId, 500, 500);
    EXPECT_EQ(channelOf(sw.mapNodeId).subs, QJsonArray({"group_1"}));
    EXPECT_EQ(channelOf(sw.mapNodeId).pub, QJsonValue(light.channels[0].mapChannelId));
}

TEST_F(CanvasMembership, loadedSubscriptionsFollowTheAreasOnceCardsArePlaced) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(0, 0, 500, 500));
    canvas->loadNodes(array(R"([{"map_node_id":"1","type":"LightServer","displayProfile":"Led",
        "channels":[{"map_channel_id":"10","pub":"group_1","subs":["group_1"],"x":2000,"y":2000}]}])"));
    EXPECT_TRUE(channelOf("1").subs.isEmpty());
    EXPECT_TRUE(channelOf("1").pub.isNull());
}

// A four-channel light turned a quarter about its centre: its channel strips
// lie across the card, so a band over the card's top holds only the first
// channel and a band down its left side holds all four (unturned, it is the
// other way round). Loading an area and restoring an undo step both build the
// cards through loadNodes.
TEST_F(CanvasMembership, aTurnedCardJoinsTheAreasOfItsTurnedShapeWhenLoaded) {
    groups.add("group_1", 1, 0xC001, QColor(0x05, 0x94, 0x67), "Window row");
    groups.add("group_2", 1, 0xC002, QColor(0x25, 0x63, 0xEB), "Corridor");
    addArea("group_1", QRectF(1880, 1895, 820, 20));
    addArea("group_2", QRectF(1895, 1880, 20, 820));
    const QJsonArray devices = array(R"([{"map_node_id":"1","type":"LightServer","displayProfile":"Led",
        "lightModels":["OnOff"],"numberOfChannels":4,"rotation":90,"channels":[
        {"map_channel_id":"10","x":2000,"y":2000},{"map_channel_id":"11","x":2000,"y":2000},
        {"map_channel_id":"12","x":2000,"y":2000},{"map_channel_id":"13","x":2000,"y":2000}]}])");
    const QList<QJsonArray> turned = {{"group_1", "group_2"}, {"group_2"}, {"group_2"}, {"group_2"}};
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo" : "load");
        canvas->loadNodes(devices, undo ? canvas->liveStates() : ChannelLiveStates{});
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(channelOf("1", i).subs, turned[i]) << "channel " << i;
            EXPECT_EQ(channelOf("1", i).pub, QJsonValue("group_2")) << "channel " << i;
        }
        view->removeNodeItems();
    }
    canvas->loadNodes(devices);
    view->resetTransform();
    view->resize(700, 700);
    view->show();
    view->centerOn(2150, 2150);
    uitest::saveScreenshot(view.get(), "map_turned_card_areas");

    // A drag away and back gives the same memberships.
    const QList<MapChannel> loaded = canvas->findNode("1")->channels;
    moveCard("1", 3000, 3000);
    ASSERT_TRUE(channelOf("1").subs.isEmpty());
    moveCard("1", 2000, 2000);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(channelOf("1", i).subs, loaded[i].subs) << "channel " << i;
        EXPECT_EQ(channelOf("1", i).pub, loaded[i].pub) << "channel " << i;
    }
}

TEST_F(CanvasMembership, withoutACardAChannelIsASquareAtItsPosition) {
    DeviceCardData data;
    data.type = "LightServer";
    const MapNode node = canvas->addNode(data, {}, 1, 300, 200, "Led");
    EXPECT_EQ(canvas->channelSceneRect(node.channels[0].mapChannelId), QRectF(299.5, 199.5, 1, 1));
    canvas->findChannel(node.channels[0].mapChannelId)->x = 0;
    canvas->findChannel(node.channels[0].mapChannelId)->y = 0;
    EXPECT_EQ(canvas->channelSceneRect(node.channels[0].mapChannelId), QRectF(-0.5, -0.5, 1, 1));
    EXPECT_TRUE(canvas->channelSceneRect("999").isNull());
    canvas->createNodeCard(*canvas->findNode(node.mapNodeId));
    // With a card, the channel ends at the drawn part of its picture, inside the card.
    const QRectF drawn = canvas->channelSceneRect(node.channels[0].mapChannelId);
    EXPECT_GT(drawn.width(), 100);
    EXPECT_LE(drawn.width(), 228);
    EXPECT_NEAR(drawn.center().x(), 300, 2);
}

TEST_F(CanvasMembership, linkLinesAreDrawnOncePerKey) {
    groups.add("group_1", 1, 0xC001);
    groups.add("group_5", 2, 0xC005);
    addArea("group_1", QRectF(2000, 2000, 400, 400));
    addArea("group_5", QRectF(3000, 3000, 400, 400));
    const MapNode light = placeLight(500, 2000);
    const MapNode sw = placeSwitch(1000, 1000, 4);
    const QString lightChannel = light.channels[0].mapChannelId;
    MapNode& stored = *canvas->findNode(sw.mapNodeId);
    stored.channels[0].pub = "group_1";
    stored.channels[1].pub = lightChannel;
    stored.channels[2].pub = "group_5";  // another application: no line
    stored.channels[3].pub = "404";      // no such channel: no line
    canvas->refreshLinkLines();
    // Two links, each a dotted line and its two end dots.
    ASSERT_EQ(canvas->linkLineItems.size(), 6);
    auto* line = static_cast<QGraphicsLineItem*>(canvas->linkLineItems[0]);
    EXPECT_EQ(line->pen().style(), Qt::DotLine);
    EXPECT_EQ(line->pen().width(), 4);
    EXPECT_EQ(line->zValue(), 1);
    // The group end lies on the area's edge.
    const QPointF end = line->line().p2();
    EXPECT_TRUE(qFuzzyCompare(end.x(), 2000.0) || qFuzzyCompare(end.y(), 2000.0));

    // Rebuilt, never added to; a deleted light's channel is no longer drawn.
    canvas->refreshLinkLines();
    EXPECT_EQ(canvas->linkLineItems.size(), 6);
    canvas->deleteNode(light.mapNodeId);
    EXPECT_EQ(canvas->linkLineItems.size(), 3);
    EXPECT_EQ(canvas->findNode(sw.mapNodeId)->channels[1].pub, QJsonValue(lightChannel));
    canvas->setCurrentApplication(2);
    EXPECT_TRUE(canvas->linkLineItems.isEmpty());
}

TEST_F(CanvasMembership, linesAfterAMoveMatchAFullRedraw) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(2000, 2000, 400, 400));
    const MapNode light = placeLight(500, 2000);
    const MapNode other = placeLight(900, 2600);
    const MapNode sw = placeSwitch(1000, 1000, 2);
    const MapNode dimmer = place("LightEncoder", "Dimmer", 1, 3000, 1000, {"OnOff", "CTL"});
    canvas->findNode(sw.mapNodeId)->channels[0].pub = "group_1";
    canvas->findNode(sw.mapNodeId)->channels[1].pub = light.channels[0].mapChannelId;
    canvas->findNode(dimmer.mapNodeId)->channels[0].pub = light.channels[0].mapChannelId;
    canvas->refreshLinkLines();
    const auto lines = [&] {
        QList<QPair<qreal, qreal>> ends;
        for (QGraphicsItem* item : canvas->linkLineItems) {
            const QLineF l = static_cast<QGraphicsLineItem*>(item)->line();
            ends.append({l.x1() + 10000 * l.y1(), l.x2() + 10000 * l.y2()});
        }
        std::sort(ends.begin(), ends.end());
        return ends;
    };
    for (const auto& [id, x, y] : {std::tuple{light.mapNodeId, 700, 2300}, std::tuple{sw.mapNodeId, 1500, 500},
                                   std::tuple{other.mapNodeId, 100, 100}, std::tuple{dimmer.mapNodeId, 4000, 4000}}) {
        moveCard(id, x, y);
        const auto afterMove = lines();
        canvas->refreshLinkLines();
        EXPECT_EQ(afterMove, lines()) << id.toStdString();
        EXPECT_EQ(canvas->linkLineItems.size(), 9);
    }
}

TEST_F(CanvasMembership, aLinkGoesToTheAreaHoldingItsTargetCentre) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(0, 3000, 400, 400));
    addArea("group_1", QRectF(3000, 3000, 400, 400));
    const QJsonValue pub = makePublicationEntry("group_1", QRectF(3000, 3000, 400, 400));
    EXPECT_EQ(canvas->groupTargetRect(pub), QRectF(3000, 3000, 400, 400));
    EXPECT_EQ(canvas->groupTargetRect(QJsonValue("group_1")), QRectF(0, 3000, 400, 400));
    // The first area grows over the target's centre: it now holds the link.
    canvas->groupShapes[0].path = QPainterPath();
    canvas->groupShapes[0].path.addRect(0, 3000, 3300, 400);
    EXPECT_EQ(canvas->groupTargetRect(pub), QRectF(0, 3000, 3300, 400));
    // No area holds it: the nearest centre.
    EXPECT_EQ(canvas->groupTargetRect(makePublicationEntry("group_1", QRectF(4500, 4500, 10, 10))),
              QRectF(3000, 3000, 400, 400));
    EXPECT_TRUE(canvas->groupTargetRect(QJsonValue("group_9")).isNull());
}

TEST_F(CanvasMembership, theFilterShowsOneApplication) {
    const MapNode light = placeLight(500, 500);
    const MapNode sensor = place("Sensor", "Sensor", 4, 900, 500, {"environment"});
    const MapNode nfc = place("Nfc", "Nfc", 1, 1300, 500);
    const auto visible = [&](const QString& id) {
        for (QGraphicsItem* item : canvas->mapView->scene()->items()) {
            auto* proxy = dynamic_cast<NodeOnMapProxy*>(item);
            if (proxy && proxy->mapNodeId == id) return proxy->isVisible();
        }
        return false;
    };
    EXPECT_TRUE(visible(light.mapNodeId));
    EXPECT_FALSE(visible(sensor.mapNodeId));
    EXPECT_FALSE(visible(nfc.mapNodeId));
    canvas->setCurrentApplication(2);
    EXPECT_FALSE(visible(light.mapNodeId));
    EXPECT_TRUE(visible(sensor.mapNodeId));
    canvas->setCurrentApplication(0);
    EXPECT_EQ(canvas->currentApplication, 1);
    EXPECT_TRUE(visible(light.mapNodeId));
}

TEST_F(CanvasMembership, collectMapNodesResolvesGroupAddresses) {
    groups.add("group_1", 1, 0xC001);
    groups.add("group_2", 1, 0);
    groups.groups["group_2"].recordAddress = 0xC002;
    groups.add("group_3", 1, 0);
    canvas->loadNodes(array(R"([{"map_node_id":"1","type":"LightEncoder","displayProfile":"Switch",
        "numberOfChannels":4,"lightModels":["OnOff"],"channels":[
        {"map_channel_id":"10","subs":["group_1",1,"group_2"],"pub":"group_1"},
        {"map_channel_id":"11","subs":["group_8"],"pub":"20"},
        {"map_channel_id":"12","pub":"group_2"},
        {"map_channel_id":"13"}]}])"));
    const QList<MapNodeInfo> infos = canvas->collectMapNodes();
    ASSERT_EQ(infos.size(), 1);
    EXPECT_EQ(infos[0].numberOfChannels, 4);
    ASSERT_EQ(infos[0].channels.size(), 4);
    const MapChannelInfo& a = infos[0].channels[0];
    EXPECT_EQ(a.channelId, "10");
    EXPECT_EQ(a.subscriptionAddresses, QList<ushort>({0xC001, 0xC002}));
    EXPECT_EQ(a.publishAddress, 0xC001);
    EXPECT_TRUE(a.resolved);
    // A deleted group leaves the channel unresolved; a light target is its id.
    EXPECT_FALSE(infos[0].channels[1].resolved);
    EXPECT_EQ(infos[0].channels[1].publishChannelId, "20");
    // No fall-back to the group records for the publication.
    EXPECT_EQ(infos[0].channels[2].publishAddress, 0);
    EXPECT_FALSE(infos[0].channels[2].resolved);
    EXPECT_TRUE(infos[0].channels[3].resolved);
    EXPECT_TRUE(infos[0].channels[3].subscriptionAddresses.isEmpty());

    canvas->groupsManager = nullptr;
    EXPECT_FALSE(canvas->collectMapNodes()[0].channels[0].resolved);
    EXPECT_TRUE(canvas->collectMapNodes()[0].channels[3].resolved);
}

TEST_F(CanvasMembership, retargetingFollowsAMovedArea) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(100, 100, 200, 100));
    addArea("group_1", QRectF(1000, 1000, 200, 100));
    const MapNode sw = placeSwitch(3000, 3000, 2);
    MapNode& stored = *canvas->findNode(sw.mapNodeId);
    stored.channels[0].pub = makePublicationEntry("group_1", QRectF(100, 100, 200, 100));
    stored.channels[1].pub = makePublicationEntry("group_1", QRectF(1000, 1000, 200, 100));
    canvas->retargetGroupLinks("group_1", QRectF(100, 100, 200, 100), QRectF(400, 100, 200, 100));
    EXPECT_EQ(entryTargetRect(stored.channels[0].pub), QRectF(400, 100, 200, 100));
    EXPECT_EQ(entryTargetRect(stored.channels[1].pub), QRectF(1000, 1000, 200, 100));
    canvas->retargetGroupLinks("group_1", QRectF(400, 100, 0, 100), QRectF(0, 0, 5, 5));
    EXPECT_EQ(entryTargetRect(stored.channels[0].pub), QRectF(400, 100, 200, 100));

    // A quarter turn about the map centre turns 200 x 100 into 100 x 200.
    QTransform rotate;
    rotate.translate(2500, 2500).rotate(90).translate(-2500, -2500);
    canvas->transformGroupLinkTargets(rotate);
    const QRectF turned = entryTargetRect(stored.channels[0].pub);
    EXPECT_EQ(turned.size(), QSizeF(100, 200));
    EXPECT_EQ(turned.center(), rotate.map(QPointF(500, 150)));
    EXPECT_EQ(entryGroupKey(stored.channels[0].pub), "group_1");
}

}  // namespace

namespace {

// Two lighting areas side by side, a light in each, a switch linked to each
// area, and a switch sitting in the second area linked to it.
class GroupChanges : public MapFixture {
protected:
    void SetUp() override {
        MapFixture::SetUp();
        groups.add("group_1", 1, 0xC001, QColor(0x05, 0x94, 0x67), "Open office");
        groups.add("group_2", 1, 0xC002, QColor(0x25, 0x63, 0xEB), "Meeting");
        addArea("group_1", QRectF(500, 500, 1000, 1000));
        addArea("group_2", QRectF(2000, 500, 1400, 1000));
        light1 = placeLight(1000, 1000).mapNodeId;
        light2 = placeLight(3000, 1000).mapNodeId;
        const QString sw = placeSwitch(1700, 2400, 2).mapNodeId;
        channelOf(sw, 0).pub = makePublicationEntry("group_1", QRectF(500, 500, 1000, 1000));
        channelOf(sw, 1).pub = makePublicationEntry("group_2", QRectF(2000, 500, 1400, 1000));
        inArea = placeSwitch(2300, 1000).mapNodeId;
        channelOf(inArea).setPublicationGroup("group_2", QRectF(2000, 500, 1400, 1000));
        canvas->refreshLinkLines();
    }
    // The link keys drawn now: each line with its two end dots.
    qsizetype lines() const { return canvas->linkLineItems.size() / 3; }
    void screenshot(const char* name) {
        view->resetTransform();
        view->scale(0.3, 0.3);
        view->resize(900, 620);
        view->show();
        view->centerOn(2000, 1450);
        uitest::saveScreenshot(view.get(), name);
    }
    QString light1, light2, inArea;
};

TEST_F(GroupChanges, deletingAGroupDropsItsKeysAndItsLinesAtOnce) {
    ASSERT_EQ(lines(), 3);
    ASSERT_EQ(channelOf(light1).subs, QJsonArray({"group_1"}));
    screenshot("map_group_before_delete");
    canvas->removeGroups({"group_1"});
    EXPECT_TRUE(channelOf(light1).subs.isEmpty());
    EXPECT_TRUE(channelOf(light1).pub.isNull());
    EXPECT_EQ(channelOf(light2).pub, QJsonValue("group_2"));
    // The switch's line to the deleted area goes; the two to the other area stay.
    EXPECT_EQ(lines(), 2);
    screenshot("map_group_after_delete");
    for (const MapNodeInfo& node : canvas->collectMapNodes()) {
        for (const MapChannelInfo& ch : node.channels) EXPECT_TRUE(ch.resolved) << ch.channelId.toStdString();
    }
}

TEST_F(GroupChanges, erasingUnderALinkedSwitchAndClearingRedrawTheLines) {
    ASSERT_EQ(channelOf(inArea).subs, QJsonArray({"group_2"}));
    // Cut the area away under the switch that sits in it.
    const QRect under = canvas->channelSceneRect(channelOf(inArea).mapChannelId).toAlignedRect().adjusted(-150, -150, 150, 150);
    canvas->eraseRectFromGroupShapes(under);
    EXPECT_TRUE(channelOf(inArea).subs.isEmpty());
    EXPECT_TRUE(channelOf(inArea).pub.isNull());
    EXPECT_EQ(lines(), 2);
    // The light beside the cut keeps the rest of the area.
    EXPECT_EQ(channelOf(light2).subs, QJsonArray({"group_2"}));

    canvas->clearGroupShapes();
    EXPECT_TRUE(canvas->groupShapes.isEmpty());
    EXPECT_EQ(lines(), 0);
    for (const MapNode& node : canvas->mapNodes) {
        for (const MapChannel& ch : node.channels) {
            EXPECT_TRUE(ch.subs.isEmpty()) << ch.mapChannelId.toStdString();
            EXPECT_TRUE(ch.pub.isNull() || !entryChannelTarget(ch.pub).isEmpty()) << ch.mapChannelId.toStdString();
        }
    }
}

}  // namespace

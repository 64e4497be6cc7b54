/*
 * Drives the map canvas through the fixture and checks the cues a user gets while linking:
 * properties set on the cards, the style sheet of other widgets, the outline of a hovered group,
 * and the entries that a finished link writes into a channel. Each test places its nodes first,
 * calls the canvas and then reads the result back from the scene's widgets, the channel records or
 * the canvas's own fields. In the link tests startLinkDrag fills linkSourceChannelId, and a
 * completed link or a plain left click on the map empties it again. The last test checks no values
 * and only saves a picture with several cues on at once.
 */
#include <QGraphicsPathItem>
#include <QGraphicsProxyWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "ui/map/DeviceChannelCard.h"
#include "ui/map/MapEntries.h"
#include "uisupport/Screenshot.h"

namespace {

using LinkingCues = maptest::MapFixture;

// Widgets in a scene sit inside proxies, so the search goes over the proxies and matches the
// map_node_id property rather than a widget type. It gives null when no proxy matches, and the
// tests use the result unchecked, so the node has to be placed before the call.
QWidget* cardOf(ZoomableView& view, const QString& nodeId) {
    for (QGraphicsItem* item : view.scene()->items()) {
        auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
        if (proxy && proxy->widget() && proxy->widget()->property("map_node_id").toString() == nodeId) {
            return proxy->widget();
        }
    }
    return nullptr;
}

// A property that was never set also reads as an empty list, so isEmpty covers both an untouched
// card and a cleared one.
QStringList hovered(QWidget* w) { return w->property("topology_hovered_map_channel_ids").toStringList(); }

TEST_F(LinkingCues, treeHoverMarksTheCardOrOneOfItsChannels) {
    const MapNode sw = placeSwitch(1000, 1000, 2);
    const MapNode light = placeLight(2000, 1000);
    QWidget* swCard = cardOf(*view, sw.mapNodeId);
    const QString second = sw.channels[1].mapChannelId;

    // A node without a channel marks the card by listing all its channel ids, here both of the
    // switch.
    canvas->highlightMapNode(sw.mapNodeId);
    EXPECT_EQ(hovered(swCard), QStringList({sw.channels[0].mapChannelId, second}));
    EXPECT_TRUE(canvas->highlightActive);
    // Moving to a channel of the light has to take the marking off the switch, since only one
    // target is highlighted at a time.
    canvas->highlightMapLinkTarget(light.mapNodeId, light.channels[0].mapChannelId);
    EXPECT_TRUE(hovered(swCard).isEmpty());
    canvas->highlightMapLinkTarget(sw.mapNodeId, second);
    EXPECT_EQ(hovered(swCard), QStringList({second}));
    // The same pair again leaves the marking as it is.
    swCard->setProperty("topology_hovered_map_channel_ids", QStringList({"sentinel"}));
    // If this call wrote the property again, the sentinel would give way to the channel id.
    // Comparing against the real id could not tell a skipped write from a repeated one.
    canvas->highlightMapLinkTarget(sw.mapNodeId, second);
    EXPECT_EQ(hovered(swCard), QStringList({"sentinel"}));
    // A node that is not on the map clears and is forgotten.
    canvas->highlightMapNode("999");
    EXPECT_TRUE(hovered(swCard).isEmpty());
    EXPECT_FALSE(canvas->highlightActive);
    EXPECT_TRUE(canvas->highlightedNodeId.isEmpty());
}

TEST_F(LinkingCues, linkageTargetsHighlightCardsAndRestoreOtherWidgets) {
    const MapNode sw = placeSwitch(1000, 1000, 2);
    const MapNode light = placeLight(2000, 1000);
    // This widget is no device card, but its map_node_id lets the canvas find it as node 77. The
    // scene owns it through its proxy once it is added.
    auto* plain = new QWidget;
    plain->setStyleSheet("color: red;");
    plain->setProperty("map_node_id", "77");
    view->scene()->addWidget(plain);

    // The switch is named both as a node and by its second channel, the light only by a channel.
    // The node entry wins, so the switch's channel list stays empty, while the light lists its one
    // channel.
    canvas->setLinkageTargets({sw.mapNodeId, "77"}, {sw.channels[1].mapChannelId, light.channels[0].mapChannelId});
    QWidget* swCard = cardOf(*view, sw.mapNodeId);
    QWidget* lightCard = cardOf(*view, light.mapNodeId);
    EXPECT_TRUE(swCard->property("linkage_target_highlight").toBool());
    EXPECT_TRUE(swCard->property("linkage_highlighted_channel_ids").toStringList().isEmpty());  // the whole card
    EXPECT_EQ(lightCard->property("linkage_highlighted_channel_ids").toStringList(),
              QStringList({light.channels[0].mapChannelId}));
    // The highlight is appended to the widget's own style, which therefore has to be kept
    // somewhere to be put back later.
    EXPECT_EQ(plain->styleSheet(), "color: red;background-color: #BBF7D0;");
    EXPECT_TRUE(canvas->isLinkTarget(QString(), light.channels[0].mapChannelId));
    // The node id alone decides here; the blank channel id does not spoil the match.
    EXPECT_TRUE(canvas->isLinkTarget(sw.mapNodeId, " "));
    // Without a node id only the channel list counts. The first channel is not in it, although its
    // card is a target as a whole.
    EXPECT_FALSE(canvas->isLinkTarget(QString(), sw.channels[0].mapChannelId));
    EXPECT_EQ(canvas->linkTargetChannelOfCard(qobject_cast<DeviceChannelCard*>(lightCard)),
              light.channels[0].mapChannelId);

    canvas->setLinkageTargets({}, {});
    EXPECT_FALSE(swCard->property("linkage_target_highlight").toBool());
    EXPECT_FALSE(lightCard->property("linkage_target_highlight").toBool());
    EXPECT_EQ(plain->styleSheet(), "color: red;");
    // An invalid value means the property is gone, not just empty: the saved style is dropped
    // together with the highlight.
    EXPECT_FALSE(plain->property("_linkage_original_style").isValid());
}

TEST_F(LinkingCues, hoveringAGroupOutlinesItsMembers) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(500, 500, 1000, 1000));
    placeLight(1000, 1000);
    const MapNode sw = placeSwitch(3000, 3000);
    // The switch stands outside the area, which spans 500 to 1500, and belongs to the group only
    // through what it publishes. An outline that reaches 3000, 3000 shows that this is enough for
    // membership.
    channelOf(sw.mapNodeId).pub = QString("group_1");
    // The bare index "1" is taken as group_1, which the leave call with the full key confirms
    // further down.
    canvas->onGroupHoverChanged("1", "#059467", true);
    ASSERT_NE(canvas->groupHoverOverlay, nullptr);
    EXPECT_EQ(canvas->groupHoverOverlay->zValue(), 1999);
    EXPECT_EQ(canvas->groupHoverOverlay->pen().color(), QColor("#059467"));
    EXPECT_TRUE(canvas->groupHoverOverlay->boundingRect().contains(QPointF(3000, 3000)));
    EXPECT_TRUE(canvas->groupHoverOverlay->boundingRect().contains(QPointF(1000, 1000)));
    // A leave for some other group must not remove the outline of the group that is hovered now.
    canvas->onGroupHoverChanged("group_2", "", false);  // not the hovered one
    EXPECT_NE(canvas->groupHoverOverlay, nullptr);
    canvas->onGroupHoverChanged("group_1", "", false);
    EXPECT_EQ(canvas->groupHoverOverlay, nullptr);
    EXPECT_TRUE(canvas->hoveredGroupKey.isEmpty());

    addArea("group_2", QRectF(4000, 4000, 500, 500));
    // No device belongs to group_2, so there is nothing to outline, yet the key is remembered as
    // hovered.
    canvas->onGroupHoverChanged("group_2", "#2563eb", true);
    EXPECT_EQ(canvas->groupHoverOverlay, nullptr);
    EXPECT_EQ(canvas->hoveredGroupKey, "group_2");
}

TEST_F(LinkingCues, aSwitchLinksToALightButNotToItself) {
    addArea("group_1", QRectF(500, 500, 1000, 1000));
    const MapNode sw = placeSwitch(3000, 3000, 2);
    const MapNode light = placeLight(4000, 3000);
    // This is a reference into the stored record, so what the canvas writes later shows up in it,
    // while sw keeps the values from when it was placed.
    MapChannel& source = channelOf(sw.mapNodeId);
    source.pub = makePublicationEntry("group_1", QRectF(500, 500, 1000, 1000));
    source.subs = QJsonArray({"group_1", "group_4"});

    EXPECT_FALSE(canvas->startLinkDrag(light.mapNodeId, QString()));  // a light is no controller
    EXPECT_FALSE(canvas->startLinkDrag(sw.mapNodeId, "nope"));
    // An empty channel id stands for the node's first channel.
    ASSERT_TRUE(canvas->startLinkDrag(sw.mapNodeId, QString()));
    EXPECT_EQ(canvas->linkSourceChannelId, sw.channels[0].mapChannelId);
    // A sibling on the same switch is refused just like the source channel itself.
    EXPECT_FALSE(canvas->completeLinkToChannel(sw.channels[1].mapChannelId));
    EXPECT_FALSE(canvas->completeLinkToChannel(sw.channels[0].mapChannelId));
    EXPECT_FALSE(canvas->linkSourceChannelId.isEmpty());  // the drag goes on
    EXPECT_TRUE(canvas->completeLinkToChannel(light.channels[0].mapChannelId));
    // The link replaces the old publication with a plain channel id and takes its group_1 out of
    // subs; the unrelated group_4 stays.
    EXPECT_EQ(source.pub, QJsonValue(light.channels[0].mapChannelId));
    EXPECT_EQ(source.subs, QJsonArray({"group_4"}));
    EXPECT_TRUE(canvas->linkSourceChannelId.isEmpty());
}

TEST_F(LinkingCues, aClickOnTheMapDuringALinkDragLinksToTheAreaUnderIt) {
    groups.add("group_1", 1, 0xC001);
    groups.add("group_2", 1, 0xC002);
    groups.add("group_3", 2, 0xC003);
    addArea("group_1", QRectF(1000, 1000, 1000, 1000));
    addArea("group_2", QRectF(1500, 1500, 1000, 1000));
    addArea("group_3", QRectF(3000, 1000, 1000, 1000));
    const MapNode sw = placeSwitch(4500, 4500);
    view->resize(800, 800);
    // Size and centre must be settled before any scene point is turned into a viewport pixel, or
    // the clicks would land elsewhere.
    view->centerOn(2500, 2500);
    QWidget* vp = view->viewport();

    // Another application's area ends the drag without a link.
    ASSERT_TRUE(canvas->startLinkDrag(sw.mapNodeId, QString()));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, view->mapFromScene(QPointF(3500, 1500)));
    EXPECT_TRUE(canvas->linkSourceChannelId.isEmpty());
    EXPECT_TRUE(channelOf(sw.mapNodeId).pub.isNull());

    // Where two areas overlap the later one wins.
    ASSERT_TRUE(canvas->startLinkDrag(sw.mapNodeId, QString()));
    // The point 1750, 1750 lies in group_1 (1000 to 2000) and in group_2 (1500 to 2500), which was
    // added later.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, view->mapFromScene(QPointF(1750, 1750)));
    EXPECT_EQ(entryGroupKey(channelOf(sw.mapNodeId).pub), "group_2");
    EXPECT_EQ(entryTargetRect(channelOf(sw.mapNodeId).pub), QRectF(1500, 1500, 1000, 1000));
    EXPECT_TRUE(canvas->linkSourceChannelId.isEmpty());
    EXPECT_EQ(canvas->linkLineItems.size(), 3);

    // Ctrl with the left button pans instead of linking.
    ASSERT_TRUE(canvas->startLinkDrag(sw.mapNodeId, QString()));
    // The point lies in group_1 alone, so a plain click would have linked to it. With Ctrl the
    // source stays set, and the drag has to be ended by hand below.
    QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, view->mapFromScene(QPointF(1200, 1200)));
    EXPECT_TRUE(view->panning);
    EXPECT_FALSE(canvas->linkSourceChannelId.isEmpty());
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::ControlModifier, view->mapFromScene(QPointF(1200, 1200)));
    canvas->endLinkDrag();
}

TEST_F(LinkingCues, screenshotOfTheCues) {
    groups.add("group_1", 1, 0xC001, QColor(0x05, 0x94, 0x67), "Open office");
    groups.add("group_2", 1, 0xC002, QColor(0x25, 0x63, 0xEB), "Meeting");
    addArea("group_1", QRectF(600, 600, 1700, 1500));
    addArea("group_2", QRectF(2700, 600, 1500, 1500));
    placeLight(1000, 1000);
    placeLight(1800, 1000);
    placeLight(1400, 1700);
    const MapNode meeting = placeLight(3400, 1300);
    const MapNode sw = placeSwitch(2500, 2800, 2);
    canvas->setLinkageTargets({}, {meeting.channels[0].mapChannelId});
    canvas->highlightMapNode(sw.mapNodeId);
    canvas->onGroupHoverChanged("group_1", "#059467", true);
    view->resize(820, 700);
    view->scale(1.2, 1.2);
    view->centerOn(2400, 1750);
    uitest::saveScreenshot(view.get(), "map_linking_cues");
}

}  // namespace

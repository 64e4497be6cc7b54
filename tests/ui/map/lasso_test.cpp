#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "ui/map/MapEntries.h"
#include "ui/map/RubberBand.h"
#include "uisupport/Screenshot.h"

namespace {

using Lasso = maptest::MapFixture;

QRectF bounds(const MapGroupShape& s) { return s.path.boundingRect(); }

TEST_F(Lasso, addingJoinsTheGroupsAreasItTouchesAndStaysOnTheMap) {
    addArea("group_1", QRectF(100, 100, 200, 200));
    addArea("group_2", QRectF(350, 100, 200, 200));
    addArea("group_1", QRectF(600, 100, 200, 200));
    addArea("group_1", QRectF(100, 2000, 200, 200));
    canvas->addRectToGroupShape(QRect(250, 150, 400, 50), "group_1");
    ASSERT_EQ(canvas->groupShapes.size(), 3);
    EXPECT_EQ(bounds(canvas->groupShapes[0]), QRectF(350, 100, 200, 200));  // another group: untouched
    EXPECT_EQ(bounds(canvas->groupShapes[1]), QRectF(100, 2000, 200, 200));
    EXPECT_EQ(canvas->groupShapes[2].groupKey, "group_1");
    EXPECT_EQ(bounds(canvas->groupShapes[2]), QRectF(100, 100, 700, 200));

    canvas->addRectToGroupShape(QRect(4800, -300, 900, 600), "group_3");
    EXPECT_EQ(bounds(canvas->groupShapes.last()), QRectF(4800, 0, 200, 300));
}

TEST_F(Lasso, erasingCutsEveryAreaAndDropsItsKeysFromTheCardsBeneath) {
    addArea("group_1", QRectF(1000, 1000, 1000, 1000));
    addArea("group_2", QRectF(1500, 1000, 1000, 1000));
    const MapNode light = placeLight(1700, 1500);
    const MapNode outside = placeLight(1200, 1200);
    MapChannel& ch = channelOf(light.mapNodeId);
    ASSERT_TRUE(ch.subsHas("group_1"));
    ASSERT_TRUE(ch.subsHas("group_2"));
    ch.subs.append(QString("group_9"));
    ch.pub = QString("group_2");

    canvas->eraseRectFromGroupShapes(QRect(1600, 1400, 200, 200));
    EXPECT_FALSE(canvas->groupShapes[0].path.contains(QPointF(1700, 1500)));
    EXPECT_FALSE(canvas->groupShapes[1].path.contains(QPointF(1700, 1500)));
    EXPECT_EQ(ch.subs, QJsonArray({"group_9"}));
    EXPECT_EQ(ch.pub, QJsonValue("group_9"));  // falls back to the last remaining entry
    EXPECT_TRUE(channelOf(outside.mapNodeId).subsHas("group_1"));
}

TEST_F(Lasso, erasingWithoutAreasChangesNoSubscriptions) {
    const MapNode light = placeLight(1700, 1500);
    channelOf(light.mapNodeId).subs.append(QString("group_1"));
    QSignalSpy content(canvas, &Canvas::mapContentChanged);
    canvas->eraseRectFromGroupShapes(QRect(1000, 1000, 2000, 2000));
    EXPECT_TRUE(channelOf(light.mapNodeId).subsHas("group_1"));
    EXPECT_EQ(content.count(), 0);
}

TEST_F(Lasso, deletingAGroupRemovesItsAreasAndItsKeyEverywhere) {
    addArea("group_1", QRectF(1000, 1000, 1000, 1000));
    addArea("group_2", QRectF(3000, 3000, 500, 500));
    addArea("group_1", QRectF(4000, 4000, 500, 500));
    const MapNode light = placeLight(1500, 1500);
    const MapNode sw = placeSwitch(3200, 3200);
    channelOf(sw.mapNodeId).pub = makePublicationEntry("group_1", QRectF(1000, 1000, 1000, 1000));
    canvas->removeGroups({"group_1"});
    ASSERT_EQ(canvas->groupShapes.size(), 1);
    EXPECT_EQ(canvas->groupShapes[0].groupKey, "group_2");
    EXPECT_FALSE(channelOf(light.mapNodeId).subsHas("group_1"));
    EXPECT_EQ(channelOf(sw.mapNodeId).pub, QJsonValue("group_2"));
}

TEST_F(Lasso, mergingGathersTheAreasUnderTheSurvivor) {
    addArea("group_2", QRectF(2000, 0, 100, 100));
    addArea("group_1", QRectF(0, 0, 100, 100));
    addArea("group_3", QRectF(4000, 0, 100, 100));
    addArea("group_4", QRectF(0, 4000, 100, 100));
    canvas->mergeGroupShapes({"group_1", "group_2", "group_3"}, {1, 2});
    ASSERT_EQ(canvas->groupShapes.size(), 4);
    EXPECT_TRUE(canvas->groupShapes[0].path.isEmpty());
    EXPECT_EQ(canvas->groupShapes[0].groupKey, "group_2");
    EXPECT_EQ(bounds(canvas->groupShapes[1]), QRectF(0, 0, 4100, 100));
    EXPECT_TRUE(canvas->groupShapes[2].path.isEmpty());
    EXPECT_EQ(bounds(canvas->groupShapes[3]), QRectF(0, 4000, 100, 100));
    EXPECT_EQ(groups.mergedRows, QList<QList<int>>({{1, 2}}));
}

// A switch linked to a merged-away group links to the survivor, to the same
// part of its area.
TEST_F(Lasso, aLinkToAMergedAwayGroupGoesToTheSurvivor) {
    addArea("group_1", QRectF(0, 0, 100, 100));
    addArea("group_2", QRectF(2000, 0, 400, 400));
    const MapNode sw = placeSwitch(3000, 3000);
    MapChannel& ch = channelOf(sw.mapNodeId);
    ch.setPublicationGroup("group_2", QRectF(2000, 0, 400, 400));
    canvas->mergeGroupShapes({"group_1", "group_2"}, {1});
    EXPECT_EQ(entryGroupKey(ch.pub), "group_1");
    EXPECT_EQ(entryTargetRect(ch.pub), QRectF(2000, 0, 400, 400));
    EXPECT_EQ(canvas->groupTargetRect(ch.pub), QRectF(0, 0, 2400, 400));
}

TEST_F(Lasso, aSurvivorWithoutAreaTakesTheUnionOfTheOthers) {
    addArea("group_2", QRectF(2000, 0, 100, 100));
    addArea("group_3", QRectF(4000, 0, 100, 100));
    canvas->mergeGroupShapes({"group_1", "group_2", "group_3"}, {1, 2});
    ASSERT_EQ(canvas->groupShapes.size(), 3);
    EXPECT_EQ(canvas->groupShapes[2].groupKey, "group_1");
    EXPECT_EQ(bounds(canvas->groupShapes[2]), QRectF(2000, 0, 2100, 100));
}

TEST_F(Lasso, mergingOnAMapWithoutAreasStillCompletesTheMerge) {
    canvas->mergeGroupShapes({"group_1", "group_2"}, {4});
    EXPECT_TRUE(canvas->groupShapes.isEmpty());
    EXPECT_EQ(groups.mergedRows, QList<QList<int>>({{4}}));
}

// The user's way: the drawing tool on, a group selected, a drag on the view.
TEST_F(Lasso, drawingALassoAroundTwoLightsMakesThemMembers) {
    groups.add("group_1", 1, 0xC001, QColor(0x25, 0x63, 0xEB), "Open office");
    groups.selectedKey = "group_1";
    const MapNode a = placeLight(1500, 1500);
    const MapNode b = placeLight(2200, 1800);
    const MapNode away = placeLight(3500, 3500);
    QPushButton tool;
    canvas->activeLassoTool = &tool;
    view->resize(800, 800);
    view->centerOn(2500, 2500);
    QWidget* vp = view->viewport();
    const QPoint from = view->mapFromScene(QPointF(1200, 1200));
    const QPoint to = view->mapFromScene(QPointF(2600, 2100));

    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(vp, (from + to) / 2);
    QTest::mouseMove(vp, to);
    ASSERT_TRUE(canvas->bandDragged);
    uitest::saveScreenshot(view.get(), "map_lasso_drawing");
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);

    ASSERT_EQ(canvas->groupShapes.size(), 1);
    EXPECT_EQ(canvas->groupShapes[0].groupKey, "group_1");
    EXPECT_TRUE(channelOf(a.mapNodeId).subsHas("group_1"));
    EXPECT_TRUE(channelOf(b.mapNodeId).subsHas("group_1"));
    EXPECT_FALSE(channelOf(away.mapNodeId).subsHas("group_1"));
    const QList<MapNodeInfo> info = canvas->collectMapNodes();
    EXPECT_EQ(info[0].channels[0].subscriptionAddresses, QList<quint16>({0xC001}));
    uitest::saveScreenshot(view.get(), "map_lasso_drawn");
}

}  // namespace

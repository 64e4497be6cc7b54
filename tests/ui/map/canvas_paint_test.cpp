/*
 * Checks what the canvas paints and how the mouse acts on group areas. Paint tests render single
 * pixels into an image and compare colours, while mouse tests send QTest events at canvas
 * coordinates and read the drag and band state. A press grabs an area's handle or starts a rubber
 * band, a move updates it, and the release commits the result, so each press is paired with a
 * release. The areas pressed span 1000 to 1600 both ways, which puts the handle at their centre,
 * (1300, 1300).
 */
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "ui/map/RubberBand.h"

namespace {

using CanvasPaint = maptest::MapFixture;

// The canvas's own painting of one small region, on white.
QImage renderRegion(Canvas& canvas, const QRect& region) {
    QImage image(region.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // The region's top left corner lands on the image's origin. DrawWindowBackground is left out,
    // so spots that nothing paints stay white, and the tests read white as not drawn.
    canvas.render(&image, QPoint(), QRegion(region), QWidget::DrawChildren);
    return image;
}

// Renders a single pixel, so a colour check does not paint the whole large canvas.
QColor pixel(Canvas& canvas, int x, int y) { return renderRegion(canvas, QRect(x, y, 1, 1)).pixelColor(0, 0); }

TEST_F(CanvasPaint, floorPlanIsCentredOnTheCanvas) {
    // A plan 3000 high leaves 1000 rows free above it and fills rows 1000 to 3999. The four probes
    // sit on both sides of its top and bottom edges.
    QPixmap plan(5000, 3000);
    plan.fill(QColor(10, 20, 30));
    canvas->floorPlan = plan;
    EXPECT_EQ(pixel(*canvas, 100, 999), QColor(Qt::white));
    EXPECT_EQ(pixel(*canvas, 100, 1000), QColor(10, 20, 30));
    EXPECT_EQ(pixel(*canvas, 100, 3999), QColor(10, 20, 30));
    EXPECT_EQ(pixel(*canvas, 100, 4000), QColor(Qt::white));
}

TEST_F(CanvasPaint, hoveredGroupIsDrawnOverTheOthers) {
    groups.add("group_1", 1, 0xC001, QColor(255, 0, 0));
    groups.add("group_2", 1, 0xC002, QColor(0, 0, 255));
    // This area and the next overlap from 1300 to 1600 in both directions, and the probe at 1450
    // lies in that overlap.
    addArea("group_1", QRectF(1000, 1000, 600, 600));
    addArea("group_2", QRectF(1300, 1300, 600, 600));
    addArea("group_3", QRectF(3000, 3000, 600, 600));  // no colour: not drawn
    EXPECT_EQ(pixel(*canvas, 3300, 3300), QColor(Qt::white));
    const QColor plain = pixel(*canvas, 1450, 1450);
    EXPECT_GT(plain.blue(), plain.red());  // the later area on top
    // The group is named once as 1 and once as group_1, and both forms must reach the same group.
    canvas->onGroupHoverChanged("1", "#ff0000", true);
    const QColor hovered = pixel(*canvas, 1450, 1450);
    EXPECT_GT(hovered.red(), hovered.blue());
    canvas->onGroupHoverChanged("group_1", "", false);
    EXPECT_EQ(pixel(*canvas, 1450, 1450), plain);
}

TEST_F(CanvasPaint, areaOfAnotherApplicationIsNeitherDrawnNorGrabbed) {
    groups.add("group_5", 2, 0xC005, QColor(255, 0, 0));
    addArea("group_5", QRectF(1000, 1000, 600, 600));
    EXPECT_EQ(pixel(*canvas, 1300, 1300), QColor(Qt::white));
    // This is the area's centre, where the press would grab an area that is drawn.
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(1300, 1300));
    EXPECT_EQ(canvas->dragAreaIndex, -1);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(1300, 1300));
}

TEST_F(CanvasPaint, draggingAnAreaMovesItAndReportsOnTheRelease) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(1000, 1000, 600, 600));
    const MapNode light = placeLight(1900, 1300);
    // The spies start after the light is placed, so they count the signals of the drag alone.
    QSignalSpy nodes(canvas, &Canvas::nodesOnMapChanged);
    QSignalSpy content(canvas, &Canvas::mapContentChanged);

    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(1300, 1300));
    EXPECT_EQ(canvas->dragAreaIndex, 0);
    EXPECT_EQ(canvas->dragHandle, 1);
    // The pointer goes 500 to the right, so the area's span moves from 1000-1600 to 1500-2100. The
    // light at x 1900 was outside it and is now inside.
    QTest::mouseMove(canvas, QPoint(1800, 1300));
    EXPECT_EQ(canvas->groupShapes[0].path.boundingRect(), QRectF(1500, 1000, 600, 600));
    EXPECT_EQ(nodes.count(), 0);
    EXPECT_EQ(content.count(), 0);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(1800, 1300));
    EXPECT_EQ(canvas->dragAreaIndex, -1);
    EXPECT_EQ(nodes.count(), 1);
    EXPECT_EQ(content.count(), 1);
    // The light now lies inside the moved area.
    EXPECT_TRUE(channelOf(light.mapNodeId).subsHas("group_1"));
}

TEST_F(CanvasPaint, eraseModeStartsABandEvenOnAnAreaHandle) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(1000, 1000, 600, 600));
    canvas->eraseMode = true;
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(1300, 1300));
    EXPECT_EQ(canvas->dragAreaIndex, -1);
    ASSERT_NE(canvas->rubberBand, nullptr);
    EXPECT_TRUE(canvas->rubberBand->isVisible());
    EXPECT_EQ(canvas->rubberBand->color, QColor("#0078D7"));
    QTest::mouseMove(canvas, QPoint(1400, 1400));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(1400, 1400));
    EXPECT_FALSE(canvas->rubberBand->isVisible());
    // The band covered 1300 to 1400 both ways, so its middle has been cut out of the area.
    EXPECT_FALSE(canvas->groupShapes[0].path.contains(QPointF(1350, 1350)));
}

TEST_F(CanvasPaint, drawModeGrabsAnExistingAreaInsteadOfDrawing) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(1000, 1000, 600, 600));
    QPushButton tool;
    // A set tool puts the canvas in draw mode, yet a press on an area's handle still drags that
    // area.
    canvas->activeLassoTool = &tool;
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(1300, 1300));
    EXPECT_EQ(canvas->dragAreaIndex, 0);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(1300, 1300));
}

TEST_F(CanvasPaint, aMoveWithinTheDragDistanceDrawsNothing) {
    groups.add("group_1", 1, 0xC001);
    groups.selectedKey = "group_1";
    QPushButton tool;
    canvas->activeLassoTool = &tool;
    // The drag distance belongs to the whole application, so it is put back for later tests. The
    // check before the reset is an EXPECT, which carries on after a failure, so the reset is still
    // reached.
    const int saved = QApplication::startDragDistance();
    QApplication::setStartDragDistance(10);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2000, 2000));
    // 2 across and 1 down is under the threshold of 10, so no area is added even though a group is
    // selected.
    QTest::mouseMove(canvas, QPoint(2002, 2001));
    EXPECT_FALSE(canvas->bandDragged);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2002, 2001));
    QApplication::setStartDragDistance(saved);
    EXPECT_TRUE(canvas->groupShapes.isEmpty());
}

TEST_F(CanvasPaint, aBandReleasedWithoutASelectedGroupAddsNothing) {
    groups.add("group_1", 1, 0xC001, QColor(0x25, 0x63, 0xEB));
    QPushButton tool;
    canvas->activeLassoTool = &tool;
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2000, 2000));
    QTest::mouseMove(canvas, QPoint(2400, 2300));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2400, 2300));
    EXPECT_TRUE(canvas->groupShapes.isEmpty());
    // The flag stays set after this release, and the next press clears it.
    EXPECT_TRUE(canvas->bandDragged);

    groups.selectedKey = "group_1";
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2000, 2000));
    EXPECT_EQ(canvas->rubberBand->color, QColor(0x25, 0x63, 0xEB));
    EXPECT_FALSE(canvas->bandDragged);
    QTest::mouseMove(canvas, QPoint(2400, 2300));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2400, 2300));
    ASSERT_EQ(canvas->groupShapes.size(), 1);
    EXPECT_EQ(canvas->groupShapes[0].groupKey, "group_1");
    // The band includes both end points, so 2000 to 2400 is 401 wide and 2000 to 2300 is 301 high.
    EXPECT_EQ(canvas->groupShapes[0].path.boundingRect(), QRectF(2000, 2000, 401, 301));
    EXPECT_FALSE(canvas->bandDragged);
}

}  // namespace

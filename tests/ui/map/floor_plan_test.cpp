#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "ui/map/AreaMap.h"
#include "uisupport/DialogScript.h"
#include "ui/map/MapEntries.h"

namespace {

using FloorPlan = maptest::MapFixture;

QPixmap pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x % 251, y % 241, (x * 7 + y) % 239));
    }
    return QPixmap::fromImage(image);
}

TEST_F(FloorPlan, aLoadedImageIsScaledToFitTheMap) {
    QTemporaryDir dir;
    const QString path = dir.filePath("plan.png");
    ASSERT_TRUE(pattern(1000, 500).save(path));
    QSignalSpy content(canvas, &Canvas::mapContentChanged);
    canvas->setFloorPlan(path);
    EXPECT_EQ(canvas->floorPlan.size(), QSize(5000, 2500));
    EXPECT_EQ(content.count(), 1);
    // Drawn centred: from y = 1250.
    EXPECT_EQ((canvas->height() - canvas->floorPlan.height()) / 2, 1250);

    // A picture that cannot be read keeps the plan shown, and says so once
    // the menu's slot has returned.
    uitest::DialogScript dialogs;
    ASSERT_TRUE(QFile(dir.filePath("bad.png")).open(QIODevice::WriteOnly));
    canvas->setFloorPlan(dir.filePath("bad.png"));
    canvas->setFloorPlan(dir.filePath("missing.png"));
    canvas->setFloorPlan(QString());
    EXPECT_EQ(canvas->floorPlan.size(), QSize(5000, 2500));
    EXPECT_EQ(content.count(), 1);
    EXPECT_TRUE(dialogs.asked().isEmpty());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.asked().size(), 2);
    EXPECT_EQ(dialogs.asked()[0].kind, ui::DialogRequest::Kind::Warning);
    EXPECT_EQ(dialogs.titles(), (QStringList{"Floor plan", "Floor plan"}));
    EXPECT_TRUE(dialogs.texts()[0].startsWith("The floor plan \"bad.png\" cannot be shown: ")) << dialogs.texts()[0].toStdString();
    EXPECT_TRUE(dialogs.texts()[1].startsWith("The floor plan \"missing.png\" cannot be shown: "));
}

// A plan of 16 bits a channel, enlarged to 5000 x 5000, would need more than
// Qt reads back by default; the map keeps it at 8 bits, so that its stored
// copy shows again.
TEST_F(FloorPlan, aSixteenBitPlanIsKeptSoThatItsStoredCopyReadsBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("plan16.png");
    QImage image(30, 30, QImage::Format_RGBA64);
    image.fill(QColor(0x33, 0x41, 0x55));
    ASSERT_TRUE(image.save(path));
    canvas->setFloorPlan(path);
    ASSERT_EQ(canvas->floorPlan.size(), QSize(5000, 5000));
    QJsonObject record;
    storeAreaMap(*view, record);
    QImage stored;
    ASSERT_TRUE(stored.loadFromData(QByteArray::fromBase64(record["floorplan"].toString().toLatin1()), "PNG"));
    EXPECT_EQ(stored.size(), QSize(5000, 5000));
    EXPECT_EQ(stored.pixelColor(2500, 2500).name(), "#334155");
}

TEST_F(FloorPlan, twoFlipsOrFourRotationsRestoreTheMapExactly) {
    canvas->floorPlan = pattern(600, 300);
    const QImage image = canvas->floorPlan.toImage();
    addArea("group_1", QRectF(100, 200, 700, 300));
    const MapNode light = placeLight(1234, 777);
    const MapNode sw = placeSwitch(4001, 3999, 2);
    const QList<MapNode> before = canvas->mapNodes;
    const QRectF area = canvas->groupShapes[0].path.boundingRect();
    const auto restored = [&] {
        EXPECT_EQ(canvas->floorPlan.toImage(), image);
        EXPECT_EQ(canvas->groupShapes[0].path.boundingRect(), area);
        for (qsizetype i = 0; i < before.size(); ++i) {
            EXPECT_EQ(canvas->mapNodes[i].x, before[i].x);
            EXPECT_EQ(canvas->mapNodes[i].y, before[i].y);
        }
    };
    canvas->flipMap(true);
    EXPECT_NE(canvas->findNode(light.mapNodeId)->y, 777);
    canvas->flipMap(true);
    restored();
    canvas->flipMap(false);
    canvas->flipMap(false);
    restored();
    for (int i = 0; i < 4; ++i) canvas->rotateMap(true);
    restored();
    for (int i = 0; i < 4; ++i) canvas->rotateMap(false);
    restored();
    EXPECT_EQ(canvas->findNode(sw.mapNodeId)->channels.size(), 2);
}

TEST_F(FloorPlan, rotatingRightTurnsTheImageAndTheAreasTogether) {
    canvas->floorPlan = pattern(5000, 2500);
    addArea("group_1", QRectF(0, 0, 100, 100));
    canvas->rotateMap(true);
    EXPECT_EQ(canvas->floorPlan.size(), QSize(2500, 5000));
    EXPECT_EQ((canvas->width() - canvas->floorPlan.width()) / 2, 1250);
    EXPECT_EQ(canvas->groupShapes[0].path.boundingRect(), QRectF(4900, 0, 100, 100));
}

TEST_F(FloorPlan, aHorizontalFlipMovesTheCardsAndTheirNodes) {
    const MapNode light = placeLight(1000, 2000);
    const MapNode sw = placeSwitch(3000, 1000, 2);
    MapChannel& pub = channelOf(sw.mapNodeId);
    addArea("group_1", QRectF(500, 1500, 1000, 1000));
    pub.pub = makePublicationEntry("group_1", QRectF(500, 1500, 1000, 1000));
    canvas->flipMap(false);
    EXPECT_EQ(canvas->findNode(light.mapNodeId)->x, 4000);
    EXPECT_EQ(canvas->findNode(light.mapNodeId)->y, 2000);
    EXPECT_EQ(entryTargetRect(channelOf(sw.mapNodeId).pub), QRectF(3500, 1500, 1000, 1000));
    EXPECT_TRUE(channelOf(light.mapNodeId).subsHas("group_1"));
    // A device card carries all its channels along.
    EXPECT_EQ(channelOf(sw.mapNodeId, 0).x, 2000);
    EXPECT_EQ(channelOf(sw.mapNodeId, 1).x, 2000);
}

TEST_F(FloorPlan, flippingAnEmptyMapStillReportsAChange) {
    QSignalSpy nodes(canvas, &Canvas::nodesOnMapChanged);
    QSignalSpy content(canvas, &Canvas::mapContentChanged);
    canvas->flipMap(true);
    EXPECT_EQ(nodes.count(), 1);
    EXPECT_EQ(content.count(), 1);
}

}  // namespace

// The floor plan of a network on the real map: the picture the user chose
// is shown when the network is made and again after a restart, and a plan
// that cannot be shown says so.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>

#include "storage/JsonFile.h"
#include "support/AreaRig.h"
#include "ui/main/CanvasAreaMap.h"
#include "ui/map/Canvas.h"
#include "ui/map/ZoomableView.h"
#include "uisupport/Screenshot.h"

namespace {

using apptest::AreaRig;
using apptest::ScriptedPrompts;

// A floor plan of 16 bits a channel: walls on a light ground.
QImage sixteenBitPlan(int side) {
    QImage image(side, side, QImage::Format_RGBX64);
    image.fill(QColor(0xF1, 0xF5, 0xF9));
    for (int i = 0; i < side; ++i) {
        for (const int wall : {0, side / 2, side - 1}) {
            image.setPixelColor(i, wall, QColor(0x33, 0x41, 0x55));
            image.setPixelColor(wall, i, QColor(0x33, 0x41, 0x55));
        }
    }
    return image;
}

QString planFile(const AreaRig& rig, const char* name) {
    return QString::fromStdString((rig.data().parent_path() / name).string());
}

// Writes an area's record as the storage keeps it.
void storeRecord(int id, const QJsonObject& record) {
    JsonFile file(QStringLiteral("_area_%1_data.json").arg(id));
    file.document = QJsonDocument(record);
    ASSERT_TRUE(saveJsonFile(file));
}

// The main window's map.
struct Window {
    ZoomableView view;
    CanvasAreaMap map{view};
};

TEST(AreasFloorPlan, ASixteenBitPlanIsShownAfterCreationAndAfterARestart) {
    AreaRig rig;
    Window window;
    rig.manager.setCanvas(&window.map);
    const QString path = planFile(rig, "plan16.png");
    ASSERT_TRUE(sixteenBitPlan(40).save(path));
    ASSERT_EQ(QImageReader(path).read().depth(), 64);

    const int id = rig.create("Plant room", path);
    ASSERT_EQ(id, 0);
    const auto shown = [](const Canvas& canvas) {
        const QImage plan = canvas.floorPlan.toImage();
        EXPECT_EQ(plan.size(), QSize(5000, 5000));
        if (plan.isNull()) return;
        // Pixel 10 of the picture covers 1250..1374 of the plan, pixel 20 (a wall) 2500..2624.
        EXPECT_GT(qGray(plan.pixel(1312, 1312)), 230);
        EXPECT_LT(qGray(plan.pixel(2562, 1312)), 80);
    };
    shown(*window.view.canvas);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(rig.prompts->warnings, QStringList());

    // A restart: a new manager on the same storage opens the network.
    AreasManager restarted;
    Window again;
    ScriptedPrompts prompts(*rig.time);
    restarted.setPrompts(&prompts);
    restarted.setCanvas(&again.map);
    restarted.setProjectId(0);
    restarted.loadDataFromJson();
    restarted.setCurrentArea("Plant room", id, true);
    shown(*again.view.canvas);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(prompts.warnings, QStringList());

    again.view.resize(640, 640);
    again.view.show();
    again.view.fitFloorPlan();
    uitest::saveScreenshot(&again.view, "map_sixteen_bit_floor_plan");
}

TEST(AreasFloorPlan, APlanThatCannotBeShownSaysSo) {
    AreaRig rig;
    Window window;
    rig.manager.setCanvas(&window.map);

    // A picture file that does not read: the network is made without it.
    const QString bad = planFile(rig, "bad.png");
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    const int id = rig.create("Hall", bad);
    ASSERT_EQ(id, 0);
    EXPECT_TRUE(window.view.canvas->floorPlan.isNull());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(rig.prompts->warnings.size(), 1);
    EXPECT_TRUE(rig.prompts->warnings[0].startsWith("Create area: The floor plan \"bad.png\" cannot be shown: "))
        << rig.prompts->warnings[0].toStdString();
    EXPECT_TRUE(rig.prompts->warnings[0].endsWith("The network was created without it."));

    // A stored plan that does not decode: the network opens without it, and says so.
    QJsonObject record = rig.storedRecord(id);
    record.insert("floorplan", QString::fromLatin1(QByteArray("not a picture").toBase64()));
    storeRecord(id, record);
    rig.prompts->warnings.clear();
    rig.manager.setCurrentArea("Hall", id, true);
    EXPECT_TRUE(window.view.canvas->floorPlan.isNull());
    EXPECT_TRUE(rig.prompts->warnings.isEmpty());  // posted, not opened inside the load
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(rig.prompts->warnings.size(), 1);
    EXPECT_TRUE(rig.prompts->warnings[0].startsWith("Floor plan: The floor plan of \"Hall\" cannot be shown: "))
        << rig.prompts->warnings[0].toStdString();
}

// A stored plan the map cannot show (damaged, or no memory for it that
// moment) stays stored through every save of the network, until the user
// puts another plan on the map; that one, and its removal, are saved.
TEST(AreasFloorPlan, AStoredPlanThatCannotBeShownIsKeptUntilReplaced) {
    AreaRig rig;
    Window window;
    rig.manager.setCanvas(&window.map);
    Canvas& canvas = *window.view.canvas;
    QObject::connect(&canvas, &Canvas::mapContentChanged, &rig.manager, &AreasManager::onMapContentChanged);
    const int id = rig.create("Hall");
    const QString damaged = QString::fromLatin1(QByteArray("not a picture").toBase64());
    QJsonObject record = rig.storedRecord(id);
    record.insert("floorplan", damaged);
    record.insert("devices", QJsonDocument::fromJson(R"([{"map_node_id":"1","numberOfChannels":1,
        "channels":[{"map_channel_id":"10","x":100,"y":100}]}])").array());
    storeRecord(id, record);
    rig.manager.setCurrentArea("Hall", id, true);
    ASSERT_TRUE(canvas.floorPlan.isNull());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(rig.prompts->warnings.size(), 1);
    EXPECT_TRUE(rig.prompts->warnings[0].endsWith("It stays stored until another plan replaces it."));

    // One card moved, and the autosave.
    canvas.moveNode("1", 150, 90);
    ASSERT_TRUE(rig.manager.isDirty());
    rig.time->advance(AreasManager::kAutosaveDelayMs);
    ASSERT_FALSE(rig.manager.isDirty());
    const QJsonObject saved = rig.storedRecord(id);
    EXPECT_EQ(saved["devices"].toArray(), canvas.nodesToJson());
    EXPECT_EQ(saved["floorplan"].toString(), damaged);

    // The user's new plan replaces it.
    const QString path = planFile(rig, "new.png");
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(path));
    canvas.setFloorPlan(path);
    ASSERT_TRUE(rig.manager.saveArea(false, false));
    QImage stored;
    ASSERT_TRUE(stored.loadFromData(QByteArray::fromBase64(rig.storedRecord(id)["floorplan"].toString().toLatin1())));
    EXPECT_EQ(stored.size(), QSize(5000, 2500));

    // And a plan taken off the map leaves none, not the damaged one.
    canvas.floorPlan = QPixmap();
    emit canvas.mapContentChanged();
    ASSERT_TRUE(rig.manager.saveArea(false, false));
    EXPECT_EQ(rig.storedRecord(id)["floorplan"].toString(), QString());
}

// Earlier versions stored a 16-bit plan as it was, 5000 x 5000 pixels of 8
// bytes, more than Qt reads by default: such a network still shows its plan,
// and its next save stores a plan that reads back.
TEST(AreasFloorPlan, ALargeSixteenBitPlanStoredEarlierIsShown) {
    AreaRig rig;
    Window window;
    rig.manager.setCanvas(&window.map);
    const int id = rig.create("Basement");
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sixteenBitPlan(40).scaled(5000, 5000).save(&buffer, "PNG"));
    QJsonObject record = rig.storedRecord(id);
    record.insert("floorplan", QString::fromLatin1(png.toBase64()));
    storeRecord(id, record);

    rig.manager.setCurrentArea("Basement", id, true);
    EXPECT_EQ(window.view.canvas->floorPlan.size(), QSize(5000, 5000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(rig.prompts->warnings, QStringList());

    ASSERT_TRUE(rig.manager.saveArea(false, false));
    QImage stored;
    EXPECT_TRUE(stored.loadFromData(QByteArray::fromBase64(rig.storedRecord(id)["floorplan"].toString().toLatin1())));
    EXPECT_EQ(stored.size(), QSize(5000, 5000));
}

}  // namespace

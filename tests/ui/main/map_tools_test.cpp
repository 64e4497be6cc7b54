// The Tools menu's flips and rotations of the open network's map, when its
// stored floor plan cannot be shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QTest>

#include "app/AreasManager.h"
#include "storage/DataFolders.h"
#include "storage/JsonFile.h"
#include "support/MainWindowFixture.h"
#include "ui/main/MainWindowForm.h"
#include "ui/map/Canvas.h"
#include "ui/map/DeviceChannelsManager.h"
#include "ui/map/DevicesManager.h"
#include "ui/map/ZoomableView.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

class MapTools : public maintest::StartedWindowTest {
protected:
    void SetUp() override
    {
        StartedWindowTest::SetUp();
        if (HasFatalFailure()) return;
        window->resize(1280, 720);
        QCoreApplication::processEvents();
        canvas = window->form().graphicsView->canvas;
        areas->createArea(QStringLiteral("Hall"), maintest::floorPlanFile(folders.path()));
        areaId = areas->currentArea().id;
        ASSERT_TRUE(maintest::pumpUntil([this] { return currentAreaId.load() == areaId; }));
    }
    void TearDown() override
    {
        boxes.answer(QMessageBox::Yes);  // "Exit Application"
        window->close();
        currentAreaId = -1;
        StartedWindowTest::TearDown();
    }
    // A light from the palette, placed off the map's centre (where a flip
    // or a rotation would leave it).
    void placeLight()
    {
        window->form().paletteButtons.value(QStringLiteral("led_ctl"))->click();
        ASSERT_TRUE(window->managers().devices->deviceChannelsManager()->isPlacing());
        QWidget* viewport = window->form().graphicsView->viewport();
        const QPoint at = viewport->rect().center() + QPoint(160, 90);
        QTest::mouseMove(viewport, at);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    }
    // The stored record of the network with a floor plan text that does not decode.
    void damageStoredPlan()
    {
        JsonFile file(QStringLiteral("_area_%1_data.json").arg(areaId));
        ASSERT_TRUE(loadJsonFile(file));
        QJsonObject record = file.document.object();
        ASSERT_FALSE(record.value(QStringLiteral("floorplan")).toString().isEmpty());
        record.insert(QStringLiteral("floorplan"), QString::fromLatin1(QByteArray("not a picture").toBase64()));
        file.document = QJsonDocument(record);
        ASSERT_TRUE(saveJsonFile(file));
    }

    uitest::DialogScript boxes;
    Canvas* canvas = nullptr;
    int areaId = -1;
};

// The kept plan stays in the map's coordinates of its time: while it cannot
// be shown, a flip or a rotation would move the devices and areas off it.
// Each says why, and moves nothing, marks nothing for saving and adds no undo
// step; a plan the user puts on the map lifts the refusal.
TEST_F(MapTools, a_flip_or_rotation_while_the_plan_cannot_be_shown_says_why_and_changes_nothing)
{
    placeLight();
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    canvas->addRectToGroupShape(QRect(300, 200, 900, 600), QStringLiteral("group_1"));
    ASSERT_TRUE(areas->saveArea(false, false));
    damageStoredPlan();
    areas->setCurrentArea(QStringLiteral("Hall"), areaId, true);
    ASSERT_TRUE(canvas->floorPlan.isNull());
    ASSERT_TRUE(maintest::pumpUntil([this] { return boxes.asked().size() == 1; }));  // the plan cannot be shown
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    const QJsonArray devices = canvas->nodesToJson();
    const QJsonArray shapes = canvas->groupShapesToJson();
    const int depth = areas->undoDepth();
    ASSERT_FALSE(areas->isDirty());

    const struct {
        const char* action;
        const char* done;
    } cases[] = {{"flipVertAction", "flipped"},
                 {"flipHorizAction", "flipped"},
                 {"rotateLeftAction", "rotated"},
                 {"rotateRightAction", "rotated"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const qsizetype asked = boxes.asked().size();
        action(c.action)->trigger();
        EXPECT_TRUE(maintest::pumpUntil([&] { return boxes.asked().size() == asked + 1; }));
        if (boxes.asked().size() == asked + 1) {
            EXPECT_EQ(boxes.asked().constLast().kind, ui::DialogRequest::Kind::Warning);
            EXPECT_EQ(boxes.asked().constLast().title, QStringLiteral("Floor plan"));
            EXPECT_EQ(boxes.asked().constLast().text,
                      QStringLiteral("The map cannot be %1 while its floor plan cannot be shown: the stored plan "
                                     "would no longer match the devices.")
                          .arg(QLatin1String(c.done)));
        }
        EXPECT_EQ(canvas->nodesToJson(), devices);
        EXPECT_EQ(canvas->groupShapesToJson(), shapes);
        EXPECT_FALSE(areas->isDirty());
        EXPECT_EQ(areas->undoDepth(), depth);
        EXPECT_TRUE(canvas->floorPlan.isNull());
    }
    uitest::saveScreenshot(window.get(), QStringLiteral("map_tools_refused_while_plan_unshown"));

    // A new plan on the map: the map turns again.
    QImage picture(400, 250, QImage::Format_RGB32);
    picture.fill(QColor(QStringLiteral("#E2E8F0")));
    const QString path = folders.path() + QStringLiteral("/new-plan.png");
    ASSERT_TRUE(picture.save(path));
    canvas->setFloorPlan(path);
    ASSERT_FALSE(canvas->floorPlan.isNull());
    const qsizetype asked = boxes.asked().size();
    action("flipVertAction")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.asked().size(), asked);
    EXPECT_NE(canvas->nodesToJson(), devices);
    EXPECT_NE(canvas->groupShapesToJson(), shapes);
    EXPECT_TRUE(areas->isDirty());
}

}  // namespace

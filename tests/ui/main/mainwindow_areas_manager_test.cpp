// The area manager inside the main window: networks created through it are
// reopened at the next start with their map, and a switch reaches the side
// panel's mesh state.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/AreasManager.h"
#include "storage/DataFolders.h"
#include "support/MainWindowFixture.h"
#include "ui/main/MainWindowForm.h"
#include "ui/map/Canvas.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

// Gives null when the window's manager is not an AreasManager; the first start asserts on that
// before using it.
AreasManager* areasOf(DORNAX& window) { return qobject_cast<AreasManager*>(window.managers().areas); }

TEST(MainWindowAreasManager, reopens_the_last_network_with_its_map_and_switches_follow_the_side_panel)
{
    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    const QString plan = maintest::floorPlanFile(folders.path());
    // Declared outside the block because the id has to outlive the first window and be compared
    // after the second start.
    int secondId = -1;
    {
        // This window is destroyed at the end of the block, so the second one can learn about the
        // networks only from what was stored.
        auto window = maintest::startedMainWindow();
        AreasManager* areas = areasOf(*window);
        ASSERT_NE(areas, nullptr);
        areas->createArea(QStringLiteral("Ground Floor"), plan);
        const int firstId = areas->currentArea().id;
        areas->createArea(QStringLiteral("First Floor"), plan);
        secondId = areas->currentArea().id;
        areas->createArea(QStringLiteral("Car Park"), QString());
        ASSERT_EQ(areas->projectAreas().size(), 3);
        // currentAreaId follows the manager with a delay, so events are pumped until both agree.
        EXPECT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == areas->currentArea().id; }));

        areas->setCurrentArea(QStringLiteral("Ground Floor"), firstId, true);
        EXPECT_EQ(window->form().selectedAreaLabel->text(), QStringLiteral("Ground Floor"));
        EXPECT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == firstId; }));
        // The last network opened is deliberately not the last one created. Reopening the newest,
        // "Car Park", would fail the check after the restart.
        areas->setCurrentArea(QStringLiteral("First Floor"), secondId, true);
        EXPECT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == secondId; }));
        dialogs.answer(QMessageBox::Yes);  // "Exit Application"
        EXPECT_TRUE(window->close());
    }
    auto window = maintest::startedMainWindow();
    AreasManager* areas = areasOf(*window);
    EXPECT_EQ(areas->currentArea().id, secondId);
    EXPECT_EQ(areas->projectAreas().size(), 3);
    // The plan was given only when the network was created, so a picture here comes from the
    // stored map.
    EXPECT_FALSE(window->form().graphicsView->canvas->floorPlan.isNull());
    EXPECT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == secondId; }));
    window->resize(1280, 720);
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_three_areas_floor_plan"));
    dialogs.answer(QMessageBox::Yes);  // "Exit Application"
    EXPECT_TRUE(window->close());
    // The value is global and outlives the window, so it is reset for later tests.
    currentAreaId = -1;
}

}  // namespace

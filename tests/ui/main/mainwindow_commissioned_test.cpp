// The main window of a project with three networks, the open one with a
// floor plan, simulated nodes commissioned through the side panel's wrapper
// in its tree and devices placed on its map.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <optional>

#include "app/AreasManager.h"
#include "host/MeshHostWrapper.h"
#include "host/UiStore.h"
#include "sim/SimDongle.h"
#include "sim/SimMesh.h"
#include "storage/DataFolders.h"
#include "support/FloorPlanPicture.h"
#include "support/MainWindowFixture.h"
#include "ui/common/ComPortController.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/Startup.h"
#include "ui/map/Canvas.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

// The fixed part is 15 bytes in hex and n adds the last one as two zero-padded digits, so node 1
// ends in 01 and the UUID has the full 16 bytes. An n above 255 would need a third digit and break
// that length.
sim::SimNodeOptions nodeOptions(int n, sim::SimComposition composition)
{
    sim::SimNodeOptions options;
    options.uuid = sim::fromHex(QStringLiteral("7461767269782d73696d2d6e6f6465%1").arg(n, 2, 16, QChar('0')).toStdString());
    options.composition = std::move(composition);
    return options;
}

// Checks the palette button, then clicks the map at `at` (viewport coordinates).
void placeDevice(DORNAX& window, const QString& key, QPoint at)
{
    window.form().paletteButtons.value(key)->click();
    QWidget* viewport = window.form().graphicsView->viewport();
    // The events go to the viewport and not to the view, since that is the widget in which a
    // graphics view receives the mouse. The pointer is moved there before the click.
    QTest::mouseMove(viewport, at);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
}

TEST(MainWindowCommissioned, three_networks_with_nodes_in_the_tree_and_devices_on_the_floor_plan)
{
    sim::SimDongle dongle;
    // This path is what the window later opens as its serial port; without one the rest of the
    // test has nothing to connect to.
    ASSERT_FALSE(dongle.slavePath().empty());
    // The simulated mesh runs on its own thread, so it can answer while this one pumps Qt events.
    sim::SimEventLoop loop(sim::SimEventLoop::Mode::Threaded);
    sim::SimMesh mesh(loop);
    mesh.addNode(nodeOptions(1, sim::SimComposition::ctlLight(2)), sim::Mac{0x10, 0x00, 0x5A, 0x1B, 0x7A, 0xC1});
    mesh.addNode(nodeOptions(2, sim::SimComposition::hslLight()), sim::Mac{0x10, 0x00, 0x5A, 0x1B, 0x7A, 0xC2});
    mesh.addNode(nodeOptions(3, sim::SimComposition::switchNode(2)), sim::Mac{0x10, 0x00, 0x5A, 0x1B, 0x7A, 0xC3});
    mesh.connect(dongle);

    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    auto window = maintest::startedMainWindow();
    window->resize(1280, 720);
    AreasManager* areas = window->managers().areas;
    const QString plan = maintest::floorPlanPicture(folders.path(), QSize(900, 560));
    areas->createArea(QStringLiteral("First Floor"), QString());
    areas->createArea(QStringLiteral("Car Park"), QString());
    // Created last so that it is the current network, the one that gets the nodes and shows the
    // plan.
    areas->createArea(QStringLiteral("Ground Floor"), plan);
    const int ground = areas->currentArea().id;
    ASSERT_EQ(areas->projectAreas().size(), 3);
    MeshHostWrapper* wrapper = window->sidePanel()->meshHostWrapper();
    // The global id and the backend become ready separately, so both are awaited before the port
    // is used.
    ASSERT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == ground && wrapper->isBackendRunning(); }));

    const QString path = QString::fromStdString(dongle.slavePath());
    // The list is laid out like command line arguments, with the program name first and the port
    // path after it.
    startup::addPortPathsFromArguments(*window, {"tavrix", path});
    ComPortController* com = window->sidePanel()->comPortController();
    ASSERT_TRUE(com->openSelectedPort());
    // Opening the port does not yet mean being connected, so the connection is awaited on its own.
    ASSERT_TRUE(maintest::pumpUntil([com] { return com->connected(); }));

    // Each node as the add-device dialog provisions it, one after the other.
    QLabel* count = window->sidePanel()->form()->label;
    // Remembers the UUIDs already handled. A provisioned node may still be listed as unprovisioned
    // for a while, and without this list the loop could pick it again.
    QStringList done;
    for (int provisioned = 1; provisioned <= 3; ++provisioned) {
        wrapper->scanStart();
        std::optional<UiUnprovDevice> row;
        ASSERT_TRUE(maintest::pumpUntil([&] {
            // The scan does not stop at a match, so when several new nodes are listed the last one
            // is taken. The order of the nodes therefore doesn't matter to the test.
            for (const UiUnprovDevice& r : wrapper->uiStore()->unprovRows())
                if (!r.inDb && !done.contains(r.uuid)) row = r;
            return row.has_value();
        }));
        done << row->uuid;
        wrapper->provisionSelectedDevice(row->uuid, row->mac, row->name, row->rssi, row->rxTime, row->index, 0);
        // The label is the sign that the node has joined: after the second round it must read "2
        // Devices in Network". Waiting for it keeps one provisioning from starting before the last
        // has finished.
        const QString expected = QStringLiteral("%1 Devices in Network").arg(provisioned);
        ASSERT_TRUE(maintest::pumpUntil([&] { return count->text() == expected; })) << provisioned;
        wrapper->scanStop();
    }

    // Positions are taken from the centre of the viewport, so they stay on the map if the panels
    // around it change size.
    const QRect map = window->form().graphicsView->viewport()->rect();
    placeDevice(*window, QStringLiteral("led_ctl"), map.center() + QPoint(-140, -60));
    placeDevice(*window, QStringLiteral("led_hsl"), map.center() + QPoint(120, -60));
    placeDevice(*window, QStringLiteral("switch_1"), map.center() + QPoint(-60, 90));
    EXPECT_EQ(window->form().graphicsView->canvas->mapNodes.size(), 3);
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_three_areas_commissioned"));

    // The port is still open, so this question comes up and not the exit one.
    dialogs.answer(QMessageBox::Yes);  // "COM Port Active"
    EXPECT_TRUE(window->close());
    // The window is destroyed before the mesh is disconnected, so its wrapper is gone by the time
    // the other end of the port goes away.
    window.reset();
    currentAreaId = -1;
    mesh.disconnect();
}

}  // namespace

// The application against the simulated dongle: the connection card opens
// its pseudo-terminal, the side panel reopens it after a network switch, and
// the window closes with the port open once the user agrees.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>

#include <optional>

#include "host/MeshHostWrapper.h"
#include "host/UiStore.h"
#include "sim/SimDongle.h"
#include "storage/DataFolders.h"
#include "sim/SimMesh.h"
#include "support/MainWindowFixture.h"
#include "ui/common/ComPortController.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/Startup.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

TEST(StartupApplication, simulated_dongle_reconnects_after_a_network_switch_and_closes_with_the_port_open)
{
    sim::SimDongle dongle;
    ASSERT_FALSE(dongle.slavePath().empty());
    sim::SimEventLoop loop(sim::SimEventLoop::Mode::Threaded);
    sim::SimMesh mesh(loop);
    sim::SimNodeOptions light;
    light.uuid = sim::fromHex("7461767269782d73696d2d6e6f646501");
    light.composition = sim::SimComposition::ctlLight(2);
    mesh.addNode(light, sim::Mac{0x10, 0x00, 0x5A, 0x1B, 0x7A, 0xC0});
    mesh.connect(dongle);

    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    {
        auto window = maintest::startedMainWindow();
        // What the area manager does when it opens the project's first network.
        currentAreaId = 0;
        window->sidePanel()->openMeshProject(0);
        ASSERT_TRUE(maintest::pumpUntil([&] { return window->sidePanel()->meshHostWrapper()->isBackendRunning(); }));
        const QString path = QString::fromStdString(dongle.slavePath());
        startup::addPortPathsFromArguments(*window, {"tavrix", path});
        ComPortController* com = window->sidePanel()->comPortController();
        ASSERT_EQ(com->selectedPortName(), path);
        ASSERT_TRUE(com->openSelectedPort());
        ASSERT_TRUE(maintest::pumpUntil([com] { return com->connected(); }));
        EXPECT_EQ(window->applicationStatusBar()->connectionLabel->text(), QStringLiteral("Connected on %1").arg(path));

        // One light provisioned through the side panel's wrapper reaches the tree and the count.
        MeshHostWrapper* wrapper = window->sidePanel()->meshHostWrapper();
        wrapper->scanStart();
        std::optional<UiUnprovDevice> row;
        ASSERT_TRUE(maintest::pumpUntil([&] {
            const auto rows = wrapper->uiStore()->unprovRows();
            if (!rows.isEmpty()) row = rows.first();
            return row.has_value();
        }));
        wrapper->provisionSelectedDevice(row->uuid, row->mac, row->name, row->rssi, row->rxTime, row->index, 0);
        QLabel* count = window->sidePanel()->form()->label;
        ASSERT_TRUE(maintest::pumpUntil([count] { return count->text() == QStringLiteral("1 Devices in Network"); }));
        wrapper->scanStop();
        uitest::saveScreenshot(window.get(),
                               QStringLiteral("mainwindow_connected_%1").arg(QGuiApplication::platformName()));

        // A network switch stops the backend and closes the port; once the
        // next network's backend runs, the same port opens again.
        MainProvWindow* side = window->sidePanel();
        ASSERT_TRUE(side->prepareAreaTransition(false));
        EXPECT_TRUE(side->isReopenPortPending());
        ASSERT_TRUE(maintest::pumpUntil([com] { return com->state() == ComPortController::Idle; }));
        side->openMeshProject(0);
        EXPECT_FALSE(side->isReopenPortPending());
        ASSERT_TRUE(maintest::pumpUntil([com] { return com->connected(); }));
        EXPECT_EQ(com->selectedPortName(), path);

        dialogs.answer(QMessageBox::Yes);
        EXPECT_TRUE(window->close());
        EXPECT_EQ(dialogs.titles(), QStringList({"COM Port Active"}));
    }
    currentAreaId = -1;
    mesh.disconnect();
}

}  // namespace

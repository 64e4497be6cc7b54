// The side panel: its device count, the area guard and the port it reopens
// after a network switch.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>

#include "app/AuditTrailRecorder.h"
#include "host/MeshHostWrapper.h"
#include "storage/DataFolders.h"
#include "support/MainWindowFixture.h"
#include "ui/commissioning/UIProvController.h"
#include "ui/common/ComPortController.h"
#include "ui/main/MainProvWindow.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperCallLog.h"

namespace {

class SidePanel : public ::testing::Test {
protected:
    maintest::IsolatedFolders folders;
    MainProvWindow panel;
    uitest::DialogScript dialogs;
    ComPortController* com() { return panel.comPortController(); }
};

TEST_F(SidePanel, device_count_never_shows_a_negative_number)
{
    const std::pair<int, const char*> cases[] = {
        {-3, "0 Devices in Network"}, {0, "0 Devices in Network"}, {12, "12 Devices in Network"}};
    for (const auto& [count, text] : cases) {
        panel.updateDeviceCount(count);
        EXPECT_EQ(panel.form()->label->text(), QLatin1String(text));
    }
}

TEST_F(SidePanel, owns_the_mesh_side_of_the_application)
{
    ASSERT_NE(panel.meshHostWrapper(), nullptr);
    EXPECT_EQ(panel.meshHostWrapper()->parent(), &panel);
    EXPECT_EQ(panel.comPortController()->parent(), &panel);
    EXPECT_EQ(panel.auditTrailRecorder()->parent(), &panel);
    EXPECT_EQ(panel.provisioningController()->statusText(), QStringLiteral("Idle"));
    EXPECT_EQ(panel.form()->btnAddDevice->text(), QStringLiteral("Add Device Into Network"));
    EXPECT_EQ(panel.form()->btnRefreshNodeStates->toolTip(), QStringLiteral("Refresh node states"));
    panel.resize(320, 700);
    uitest::saveScreenshot(&panel, QStringLiteral("sidepanel_empty"));
}

TEST_F(SidePanel, deleting_an_area_while_devices_are_queued_is_refused)
{
    UiUnprovDevice device;
    device.uuid = QStringLiteral("00112233445566778899aabbccddeeff");
    device.mac = QStringLiteral("AA:BB:CC:DD:EE:FF");
    device.index = 0;
    com()->setStateForTesting(ComPortController::Open, true);
    panel.provisioningController()->setStartPaused(true);
    panel.provisioningController()->enqueueSelected({device});
    ASSERT_TRUE(panel.provisioningController()->hasWork());

    EXPECT_FALSE(panel.prepareAreaTransition(true));
    ASSERT_EQ(dialogs.titles(), QStringList({"Delete area"}));
    EXPECT_EQ(dialogs.texts(), QStringList({"Finish the existing operation before deleting an area."}));

    // A switch does not look at the activity.
    EXPECT_TRUE(panel.prepareAreaTransition(false));
    EXPECT_EQ(dialogs.asked().size(), 1);
}

TEST_F(SidePanel, an_open_dongle_port_is_remembered_and_a_gatt_link_is_not)
{
    com()->setSelectedPortName(QStringLiteral("  /dev/pts/7 "));
    com()->setStateForTesting(ComPortController::Open, true);
    ASSERT_TRUE(panel.prepareAreaTransition(false));
    EXPECT_TRUE(panel.isReopenPortPending());
    EXPECT_EQ(panel.pendingReopenPortName(), QStringLiteral("/dev/pts/7"));

    // Closing the network forgets it.
    panel.onCurrentAreaChanged(-1);
    EXPECT_FALSE(panel.isReopenPortPending());
    EXPECT_TRUE(panel.pendingReopenPortName().isEmpty());

    com()->setUseDongle(false);
    com()->setStateForTesting(ComPortController::Open, true);
    ASSERT_TRUE(panel.prepareAreaTransition(false));
    EXPECT_FALSE(panel.isReopenPortPending());
}

TEST_F(SidePanel, the_remembered_port_is_dropped_when_the_new_backend_does_not_run)
{
    uitest::WrapperCallLog calls;
    com()->setSelectedPortName(QStringLiteral("/dev/pts/7"));
    com()->setStateForTesting(ComPortController::Open, true);
    ASSERT_TRUE(panel.prepareAreaTransition(false));
    com()->setStateForTesting(ComPortController::Idle, false);
    currentAreaId = -1;
    panel.openMeshProject(-5);  // no such area: the backend stays stopped
    EXPECT_FALSE(panel.meshHostWrapper()->isBackendRunning());
    EXPECT_FALSE(panel.isReopenPortPending());
    EXPECT_EQ(calls.count("openPort"), 0);
}

}  // namespace

TEST_F(SidePanel, add_device_during_a_proxy_search_ends_with_the_search)
{
    int opened = 0;
    panel.setAddDeviceDialogOpenerForTesting([&opened] { ++opened; });
    com()->setUseDongle(false);
    com()->setStateForTesting(ComPortController::Opening, false);  // searching for a proxy
    panel.addDevice();
    EXPECT_TRUE(panel.isAddDeviceWaiting());
    panel.addDevice();  // one request waits, not two
    // The search found nothing: the controller is idle and the link never opened.
    com()->setStateForTesting(ComPortController::Idle, false);
    EXPECT_FALSE(panel.isAddDeviceWaiting());
    const int openedInHandler = opened;
    QCoreApplication::sendPostedEvents();
    // A later link report belongs to no request.
    emit panel.meshHostWrapper()->ioStateChanged(false);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(panel.isAddDeviceWaiting());
    EXPECT_EQ(openedInHandler, 0) << "the dialog is posted, not run inside the signal handler";
    EXPECT_LE(opened, 1);
}

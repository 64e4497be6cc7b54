// The application on the computer's own Bluetooth LE through BlueZ: the system
// bus is a bus of the run's own with the stand-in BlueZ on it, whose devices are
// the simulated nodes, and the application chooses its backend as it does on a
// laptop. "Use Dongle" unticked, "Add Device Into Network" lists the devices,
// commissions a light by PB-GATT and switches it through the GATT proxy.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "host/MeshHostWrapper.h"
#include "platform/ble/Ble.h"
#include "sim/SimBluez.h"
#include "sim/SimComposition.h"
#include "support/InstallerRun.h"
#include "support/InstallerSteps.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "ui/common/ComPortController.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"

using namespace apptest;

namespace {

constexpr uint8_t kLightTag = 0x51;
constexpr uint8_t kLampTag = 0x52;

class BluezWorkflow : public WorkflowStep {
protected:
    static void SetUpTestSuite()
    {
        bus = new sim::PrivateBus;
        ASSERT_FALSE(bus->address().empty()) << bus->error();
        previousSystemBus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(bus->address()));
        beginRun(QStringLiteral("app_e2e_bluez"));
        bluez = new sim::SimBluez(bus->address(), site->ble);
        platform::ble::setSystemBleAdapter(nullptr);  // chosen at start, as on a laptop
        light = site->addNode(sim::SimComposition::ctlLight(2), kLightTag, true);
        site->addNode(sim::SimComposition::light(1), kLampTag, true);
        startApplication();
    }
    static void TearDownTestSuite()
    {
        endRun();
        platform::ble::setSystemBleAdapter(nullptr);
        delete bluez;
        bluez = nullptr;
        delete bus;
        bus = nullptr;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", previousSystemBus);
    }

    static inline sim::PrivateBus* bus = nullptr;
    static inline sim::SimBluez* bluez = nullptr;
    static inline QByteArray previousSystemBus;
    static inline size_t light = 0;
    static inline uint16_t lightAddress = 0;
};

// Rows of the add dialog's scan results whose device UUID ends in one of `tags`.
int listedRows(QDialog* dialog, std::initializer_list<uint8_t> tags)
{
    auto* panel = dialog->findChild<ScanPanel*>();
    if (!panel)
        return 0;
    int found = 0;
    UnprovDevicesModel* model = panel->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        const QString uuid =
            model->index(r, UnprovDevicesModel::Column::UuidColumn).data().toString().remove(QLatin1Char('-'));
        for (uint8_t tag : tags)
            if (uuid.right(2).toInt(nullptr, 16) == tag)
                ++found;
    }
    return found;
}

TEST_F(BluezWorkflow, step_01_the_computers_bluetooth_through_bluez)
{
    WORKFLOW_STEP(1, "network, Bluetooth LE through BlueZ");
    const NewNetworkOutcome outcome = openNewNetwork(*run, QStringLiteral("Office BlueZ"));
    ASSERT_FALSE(HasFailure());
    ComPanel* card = run->window()->sidePanel()->comPanel();
    QCheckBox* useDongle = card->useDongleCheckBox();
    QTest::mouseClick(useDongle, Qt::LeftButton, {}, QPoint(8, useDongle->height() / 2));
    ASSERT_TRUE(waitFor([] { return !run->com()->useDongle(); }));
    EXPECT_EQ(run->wrapper()->meshHost()->bleRadioState(), platform::ble::RadioState::On);
    EXPECT_EQ(card->statusLabel()->text(), QStringLiteral("Disconnected"));
    done(QStringLiteral("network"));
    skipWhenMadeWithoutTheDialog(outcome);
}

TEST_F(BluezWorkflow, step_02_add_device_lists_the_devices_bluez_sees)
{
    WORKFLOW_STEP(2, "the add dialog lists BlueZ's devices", {1});
    QPushButton* add = run->window()->sidePanel()->form()->btnAddDevice;
    const bool shown = withModalDialog([add] { QTest::mouseClick(add, Qt::LeftButton); },
                                       [](QDialog* dialog) {
                                           dialog->resize(1220, 560);
                                           auto* scan = dialog->findChild<QPushButton*>(QStringLiteral("btnScanStart"));
                                           ASSERT_NE(scan, nullptr);
                                           QTest::mouseClick(scan, Qt::LeftButton);
                                           ASSERT_TRUE(waitFor([dialog] {
                                               return listedRows(dialog, {kLightTag, kLampTag}) == 2;
                                           })) << "the scan through BlueZ did not list both devices";
                                           EXPECT_TRUE(bluez->discovering());
                                           saveStepScreenshot(dialog, QStringLiteral("add_device_listed"));
                                       });
    ASSERT_TRUE(shown) << "\"Add Device Into Network\" did not open";
    done(QStringLiteral("listed"));
}

TEST_F(BluezWorkflow, step_03_commissions_a_light_by_pb_gatt_through_bluez)
{
    WORKFLOW_STEP(3, "commission by PB-GATT through BlueZ", {2});
    QPushButton* add = run->window()->sidePanel()->form()->btnAddDevice;
    const bool shown = withModalDialog([add] { QTest::mouseClick(add, Qt::LeftButton); },
                                       [](QDialog* dialog) { commissionAll(dialog, {kLightTag}); }, kCommissionWait);
    ASSERT_TRUE(shown);
    lightAddress = site->onNodes([] { return site->node(light).primaryAddress(); });
    ASSERT_NE(lightAddress, 0);
    EXPECT_TRUE(everyModelBound(*site, light));
    EXPECT_GE(bluez->connectCalls(), 1);
    done(QStringLiteral("commissioned"));
}

TEST_F(BluezWorkflow, step_04_switches_the_light_through_the_proxy_over_bluez)
{
    WORKFLOW_STEP(4, "control through the GATT proxy over BlueZ", {3});
    ASSERT_TRUE(waitFor([] { return run->com()->connected(); })) << "no proxy connection";
    const uint8_t before = site->onNodes([] { return site->node(light).element(0).onOff; });
    QPushButton* toggle = treeToggleOf(*run, lightAddress);
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(site->waitNodes([&] { return site->node(light).element(0).onOff == (before ? 0 : 1); }));
    done(QStringLiteral("controlled"));
}

}  // namespace

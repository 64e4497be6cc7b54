// The add-device dialog against the real wrapper over the simulated mesh:
// scanned devices appear in the table, are checked and provisioned one after
// the other, over the dongle (PB-ADV) and over Bluetooth LE (PB-GATT).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "platform/ble/BluezBle.h"
#include "sim/SimBluez.h"
#include "sim/SimComposition.h"
#include "support/PanelRig.h"
#include "ui/commissioning/AddDeviceDialog.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using namespace commtest;

namespace {

constexpr auto kRunTimeout = std::chrono::seconds(60);

class AddDeviceEndToEnd : public ::testing::Test {
protected:
    void openDialog()
    {
        dialog.reset(buildAddDeviceDialog(&m.wrapper(), &com, &prov, &recovery, nullptr));
        panel = dialog->findChild<ScanPanel*>();
        QObject::connect(&prov, &UIProvController::provisioningDeviceStarted,
                         [this](int idx, const QString&, const QString&, const QString&) {
                             events << QStringLiteral("start %1").arg(idx);
                         });
        QObject::connect(&m.wrapper(), &MeshHostWrapper::provDoneChanged, [this](const QString& text, int idx, int) {
            if (!text.contains("WAIT")) events << QStringLiteral("%1 %2").arg(text).arg(idx);
        });
    }
    QPushButton* button(const char* name) const { return dialog->findChild<QPushButton*>(name); }
    // Scan, wait for `count` rows, check them all, choose Lighting and add them.
    void scanAndAdd(int count)
    {
        ASSERT_TRUE(button("btnScanStart")->isEnabled());
        button("btnScanStart")->click();
        ASSERT_TRUE(uitest::pumpUntil([&] { return panel->model()->rowCount() == count; }));
        panel->model()->setAllChecked(true);
        dialog->findChild<QComboBox*>("comboApplication")->setCurrentIndex(1);
        ASSERT_TRUE(button("btnProvisionSelected")->isEnabled());
        button("btnProvisionSelected")->click();
        ASSERT_TRUE(panel->isRunning());
        ASSERT_TRUE(uitest::pumpUntil([&] { return !panel->isRunning(); }, kRunTimeout));
    }
    bool inSnapshot(uint16_t unicast)
    {
        for (const UiNodeDetails& node : m.wrapper().nodesSnapshot())
            if (node.unicast == unicast) return true;
        return false;
    }
    WorkflowCell cell(int row, int column) const
    {
        return panel->model()->workflowCell(panel->model()->index(row, 1).data().toInt(), column);
    }

    uitest::WrapperMesh m;
    AreaKeys keys{true, 0, 0};
    ComPortController com{&m.wrapper(), nullptr};
    UIProvController prov{&m.wrapper(), &com, nullptr};
    ProvisionRecoveryController recovery{&m.wrapper(), &com, nullptr};
    std::unique_ptr<QDialog> dialog;
    ScanPanel* panel = nullptr;
    QStringList events;
};

TEST_F(AddDeviceEndToEnd, TwoDevicesOverTheDongleOneAfterTheOther)
{
    const size_t first = m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 3});
    const size_t second = m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 4});
    ASSERT_TRUE(m.openDongle());
    if (!com.isConnected()) com.setStateForTesting(ComPortController::Open, true);
    openDialog();
    scanAndAdd(2);

    ASSERT_EQ(events.size(), 4) << events.join(", ").toStdString();
    EXPECT_TRUE(events[0].startsWith("start "));
    EXPECT_TRUE(events[1].startsWith("ProvDone OK "));
    EXPECT_TRUE(events[2].startsWith("start "));
    EXPECT_TRUE(events[3].startsWith("ProvDone OK "));
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(cell(row, 6).state, int(WorkflowState::Done)) << row;
        EXPECT_NE(cell(row, 7).text, "Recovery save failed") << row;
    }
    const uint16_t a = m.addressOf(first);
    const uint16_t b = m.addressOf(second);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    ASSERT_TRUE(uitest::pumpUntil([&] { return inSnapshot(a) && inSnapshot(b); }));
    EXPECT_TRUE(panel->model()->checkedDevices().isEmpty());  // the run ended
    // Each node ran its whole workflow, so its recovery record is gone again.
    for (int row = 0; row < 2; ++row) EXPECT_EQ(cell(row, 10).state, int(WorkflowState::Done)) << row;
    ASSERT_TRUE(uitest::pumpUntil([&] { return m.wrapper().provisionRecoveries().empty(); }));
}

// The device added by a run stays listed: it cannot be ticked again, while
// a device still to add can.
TEST_F(AddDeviceEndToEnd, ADeviceAddedByARunCannotBeTickedAgain)
{
    m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 3});
    m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 4});
    ASSERT_TRUE(m.openDongle());
    if (!com.isConnected()) com.setStateForTesting(ComPortController::Open, true);
    openDialog();
    dialog->resize(1100, 420);
    dialog->show();
    button("btnScanStart")->click();
    UnprovDevicesModel* model = panel->model();
    ASSERT_TRUE(uitest::pumpUntil([&] { return model->rowCount() == 2; }));
    const QModelIndex first = model->index(0, UnprovDevicesModel::CheckColumn);
    const QModelIndex second = model->index(1, UnprovDevicesModel::CheckColumn);
    ASSERT_TRUE(model->setData(first, int(Qt::Checked), Qt::CheckStateRole));
    dialog->findChild<QComboBox*>("comboApplication")->setCurrentIndex(1);
    button("btnProvisionSelected")->click();
    ASSERT_TRUE(panel->isRunning());
    ASSERT_TRUE(uitest::pumpUntil([&] { return !panel->isRunning(); }, kRunTimeout));
    ASSERT_EQ(cell(0, UnprovDevicesModel::ProvisioningColumn).state, int(WorkflowState::Done));

    // A click on its box ticks nothing; the other device is ticked as before.
    auto* table = dialog->findChild<QTableView*>("tableScanResults");
    ASSERT_NE(table, nullptr);
    auto clickBox = [&](const QModelIndex& index) {
        table->scrollTo(index);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    };
    clickBox(first);
    clickBox(second);
    EXPECT_FALSE(model->flags(first) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(first.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(),
              "Already in this network: the device is a node of the open network.");
    EXPECT_EQ(second.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    model->setAllChecked(true);
    ASSERT_EQ(model->checkedDevices().size(), 1);
    EXPECT_EQ(model->checkedDevices()[0].uuid, second.siblingAtColumn(UnprovDevicesModel::UuidColumn).data().toString());
    dialog->findChild<QComboBox*>("comboApplication")->setCurrentIndex(1);  // a run ends with none chosen
    EXPECT_TRUE(button("btnProvisionSelected")->isEnabled());
    EXPECT_FALSE(uitest::saveScreenshot(dialog.get(), "add_device_dialog_in_network").isEmpty());
}

TEST_F(AddDeviceEndToEnd, OneDeviceOverPbGatt)
{
    const size_t light = m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 5, .ble = true});
    m.useGatt();
    ASSERT_TRUE(m.wrapper().isGattMode());
    openDialog();
    scanAndAdd(1);

    ASSERT_EQ(events.size(), 2) << events.join(", ").toStdString();
    EXPECT_TRUE(events[1].startsWith("ProvDone OK "));
    EXPECT_EQ(cell(0, 6).state, int(WorkflowState::Done));
    const uint16_t address = m.addressOf(light);
    ASSERT_NE(address, 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return inSnapshot(address); }));
}

// The stand-in BlueZ on a bus of the test's own and the host's BlueZ backend over it.
struct BluezAir {
    wrappertest::WrapperHarness::HostBle hook()
    {
        return [this](std::shared_ptr<platform::ble::SimBleAdapter> air) {
            bluez = std::make_unique<sim::SimBluez>(bus.address(), std::move(air));
            backend = std::make_shared<platform::ble::BluezBleAdapter>(bus.address());
            return backend;
        };
    }
    sim::PrivateBus bus;
    std::unique_ptr<sim::SimBluez> bluez;
    std::shared_ptr<platform::ble::BluezBleAdapter> backend;
};

// A scan that the radio ends (turned off, unplugged, the adapter in use unplugged while another
// stays, bluetoothd gone) says so and why on the dialog's status line, not only in the log; the
// next scan clears it. So does a scan that BlueZ refuses to start.
TEST(AddDeviceOverBluez, TheStatusLineSaysWhenAndWhyTheRadioEndedTheScan)
{
    BluezAir air;
    ASSERT_FALSE(air.bus.address().empty()) << air.bus.error();
    uitest::WrapperMesh m(1, air.hook());
    m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 5, .ble = true});
    AreaKeys keys{true, 0, 0};
    ComPortController com{&m.wrapper(), nullptr};
    UIProvController prov{&m.wrapper(), &com, nullptr};
    ProvisionRecoveryController recovery{&m.wrapper(), &com, nullptr};
    m.useGatt();
    std::unique_ptr<QDialog> dialog(buildAddDeviceDialog(&m.wrapper(), &com, &prov, &recovery, nullptr));
    auto* scan = dialog->findChild<QPushButton*>("btnScanStart");
    const QLabel* status = dialog->findChild<QLabel*>("labelStatus");
    dialog->show();

    const struct {
        const char* name;
        std::function<void(sim::SimBluez&)> end;
        std::function<void(sim::SimBluez&)> restore;
        QString text;
    } cases[] = {
        {"turned_off", [](sim::SimBluez& b) { b.setPowered(false); }, [](sim::SimBluez& b) { b.setPowered(true); },
         QStringLiteral("Scan stopped: Bluetooth is turned off.")},
        {"adapter_removed", [](sim::SimBluez& b) { b.removeAdapter(); }, [](sim::SimBluez& b) { b.addAdapter(); },
         QStringLiteral("Scan stopped: No Bluetooth adapter found.")},
        {"adapter_in_use_removed",
         [](sim::SimBluez& b) {
             b.addSecondAdapter();
             b.removeAdapter();  // hci1 stays and is the adapter in use now
         },
         [](sim::SimBluez& b) {
             b.addAdapter();
             b.removeSecondAdapter();
         },
         QStringLiteral("Scan stopped: The Bluetooth adapter in use was removed.")},
        {"service_gone", [](sim::SimBluez& b) { b.restart(); }, [](sim::SimBluez&) {},
         QStringLiteral("Scan stopped: The Bluetooth service is not running.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(uitest::pumpUntil([&] { return scan->isEnabled(); }));
        scan->click();
        ASSERT_TRUE(uitest::pumpUntil([&] { return air.bluez->discovering() && status->text() == "Scanning..."; }));
        c.end(*air.bluez);
        ASSERT_TRUE(uitest::pumpUntil([&] { return status->text() == c.text; })) << status->text().toStdString();
        EXPECT_EQ(status->toolTip(), c.text);
        EXPECT_TRUE(scan->isEnabled());
        uitest::saveScreenshot(dialog.get(), QStringLiteral("add_device_scan_ended_%1").arg(c.name));
        c.restore(*air.bluez);
        // hci1 stays powered in the backend's view until its removal arrives: a scan started
        // before then goes to an adapter that is gone.
        ASSERT_TRUE(uitest::pumpUntil([&] {
            return air.backend->radioState() == platform::ble::RadioState::On &&
                   air.backend->adapterPath() == "/org/bluez/hci0";
        }));
    }
    scan->click();  // a new scan: the old reason goes
    EXPECT_TRUE(uitest::pumpUntil([&] { return status->text() == "Scanning..."; })) << status->text().toStdString();

    // A scan that BlueZ does not start (the kernel refused it; BlueZ answers InProgress) says so at
    // once, and the next one discovers.
    dialog->findChild<QPushButton*>("btnScanStop")->click();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !air.bluez->discovering() && scan->isEnabled(); }));
    air.bluez->refuseDiscoveryStarts(1);
    scan->click();
    const QString refused = QStringLiteral("Scan stopped: The Bluetooth adapter refused to start scanning: scan again, "
                                           "or turn it off and on (bluetoothctl power off, then power on).");
    EXPECT_TRUE(uitest::pumpUntil([&] { return status->text() == refused; })) << status->text().toStdString();
    EXPECT_TRUE(scan->isEnabled());
    EXPECT_FALSE(air.bluez->discovering());
    uitest::saveScreenshot(dialog.get(), QStringLiteral("add_device_scan_refused"));
    scan->click();
    EXPECT_TRUE(uitest::pumpUntil([&] { return air.bluez->discovering() && status->text() == "Scanning..."; }));
}

// The bearer that carries a scan goes mid-scan (the dongle pulled out, the Bluetooth radio turned
// off): the scan ends once, with the bearer's reason on the status line and one scan stop in the
// Activity Log; the stop of the dialog's close adds none.
TEST(AddDeviceLostBearer, a_scan_ends_once_with_the_reason_when_its_bearer_goes)
{
    const struct {
        const char* name;
        bool gatt;
        std::function<void(uitest::WrapperMesh&)> lose;
        std::function<QString(uitest::WrapperMesh&)> text;
        bool scanUsable;  // the Scan button once the bearer is gone
    } cases[] = {
        {"dongle_lost", false, [](uitest::WrapperMesh& m) { m.dongle.unplug(); },
         [](uitest::WrapperMesh& m) {
             return QStringLiteral("Scan stopped: Dongle disconnected from %1")
                 .arg(QString::fromStdString(m.dongle.slavePath()));
         },
         false},
        {"radio_off", true,
         [](uitest::WrapperMesh& m) {
             m.harness->ble->setRadioState(platform::ble::RadioState::Off);
             m.harness->ble->abortWatchers();
         },
         [](uitest::WrapperMesh&) { return QStringLiteral("Scan stopped: Bluetooth is turned off."); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uitest::WrapperMesh m;
        m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 3, .ble = c.gatt});
        AreaKeys keys{true, 0, 0};
        ComPortController com{&m.wrapper(), nullptr};
        UIProvController prov{&m.wrapper(), &com, nullptr};
        ProvisionRecoveryController recovery{&m.wrapper(), &com, nullptr};
        if (c.gatt) {
            m.useGatt();
        } else {
            com.setSelectedPortName(QString::fromStdString(m.dongle.slavePath()));
            ASSERT_TRUE(com.openSelectedPort());
            ASSERT_TRUE(uitest::pumpUntil([&] { return com.isConnected() && m.wrapper().hasNetKeys() && m.wrapper().hasGroups(); }));
        }
        std::unique_ptr<QDialog> dialog(buildAddDeviceDialog(&m.wrapper(), &com, &prov, &recovery, nullptr));
        dialog->show();
        auto* panel = dialog->findChild<ScanPanel*>();
        auto* scan = dialog->findChild<QPushButton*>("btnScanStart");
        auto* stop = dialog->findChild<QPushButton*>("btnScanStop");
        const QLabel* status = dialog->findChild<QLabel*>("labelStatus");
        int scanStops = 0;
        QObject::connect(&m.wrapper(), &MeshHostWrapper::event, [&](const UiBusEvent& e) {
            if (e.kind == UiBusEvent::ScanState && !e.payload.value("running").toBool()) ++scanStops;
        });

        scan->click();
        ASSERT_TRUE(uitest::pumpUntil([&] { return status->text() == "Scanning..." && panel->model()->rowCount() == 1; }))
            << status->text().toStdString();
        scanStops = 0;
        c.lose(m);
        const QString text = c.text(m);
        ASSERT_TRUE(uitest::pumpUntil([&] { return status->text() == text; })) << status->text().toStdString();
        m.drain();
        EXPECT_EQ(status->toolTip().toStdString(), text.toStdString());
        EXPECT_EQ(scan->isEnabled(), c.scanUsable);
        EXPECT_FALSE(stop->isEnabled());
        EXPECT_EQ(panel->model()->rowCount(), 1);  // what the scan found stays listed
        EXPECT_EQ(scanStops, 1);
        uitest::saveScreenshot(dialog.get(), QStringLiteral("add_device_scan_lost_%1").arg(c.name));

        dialog->reject();  // the close stops the scan that is over already
        m.drain();
        uitest::pumpFor(std::chrono::milliseconds(100));
        EXPECT_EQ(scanStops, 1);
    }
}

}  // namespace

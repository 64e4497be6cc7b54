// The whole add run through the dialog and the real wrapper over the
// simulated mesh: scan, provisioning, pre-configuration, configuration and
// settings, checked on the simulated nodes; over the dongle and over PB-GATT
// with the GATT proxy.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include "sim/SimComposition.h"
#include "support/ManualDelays.h"
#include "support/PanelRig.h"
#include "ui/commissioning/AddDeviceDialog.h"
#include "ui/commissioning/ProfilePlanning.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using namespace commtest;
using namespace std::chrono_literals;

namespace {

using Col = UnprovDevicesModel::Column;
constexpr int kHostClockSpeed = 4;  // the host's request time-outs pass four times faster
constexpr int kDelayScale = 10;      // the panel's pauses ten times faster
constexpr int kTimeoutFromMs = 5000;  // its time-outs in real time

class WorkflowEndToEnd : public ::testing::Test {
protected:
    void openDialog() {
        dialog.reset(buildAddDeviceDialog(&m.wrapper(), &com, &prov, &recovery, nullptr));
        dialog->resize(1220, 560);
        dialog->show();
        panel = dialog->findChild<ScanPanel*>();
    }
    QPushButton* button(const char* name) const { return dialog->findChild<QPushButton*>(name); }
    void scanAndAdd(int count) {
        button("btnScanStart")->click();
        ASSERT_TRUE(uitest::pumpUntil([&] { return panel->model()->rowCount() == count; }));
        panel->model()->setAllChecked(true);
        dialog->findChild<QComboBox*>("comboApplication")->setCurrentIndex(1);
        ASSERT_TRUE(button("btnProvisionSelected")->isEnabled());
        button("btnProvisionSelected")->click();
        ASSERT_TRUE(panel->isRunning());
    }
    // The device index of the row of simulated node `index` (its UUID ends with its tag).
    int rowOfTag(uint8_t tag) const {
        for (const UiUnprovDevice& d : m.harness->wrapper->uiStore()->unprovRows())
            if (d.uuid.right(2).toInt(nullptr, 16) == tag) return d.index;
        return -1;
    }
    WorkflowCell cell(int idx, int column) const { return panel->model()->workflowCell(idx, column); }
    void expectAllDone(int idx) {
        for (int column = Col::ProvisioningColumn; column <= Col::SettingsColumn; ++column)
            EXPECT_EQ(cell(idx, column).state, int(WorkflowState::Done)) << "row " << idx << " column " << column;
    }
    // Every configurable model of the simulated node holds AppKey 0.
    bool allBound(size_t node) {
        bool bound = true;
        m.onNodes([&] {
            const sim::SimNode& n = m.node(node);
            for (size_t e = 0; e < n.elementCount(); ++e)
                for (const sim::SimModel& model : n.element(e).models)
                    if (isConfigurableModel(model.id))
                        bound = bound && std::find(model.appKeys.begin(), model.appKeys.end(), 0) != model.appKeys.end();
        });
        return bound;
    }

    commissioningtest::ScaledDelays delays{kDelayScale, kTimeoutFromMs};
    uitest::WrapperMesh m{kHostClockSpeed};
    AreaKeys keys{true, 0, 0};
    ComPortController com{&m.wrapper(), nullptr};
    UIProvController prov{&m.wrapper(), &com, nullptr};
    ProvisionRecoveryController recovery{&m.wrapper(), &com, nullptr};
    std::unique_ptr<QDialog> dialog;
    ScanPanel* panel = nullptr;
};

}  // namespace

TEST_F(WorkflowEndToEnd, light_switch_and_sensor_are_commissioned_from_scan_to_settings) {
    const size_t light = m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 3});
    const size_t button = m.addNode({.composition = sim::SimComposition::switchNode(), .uuidTag = 4});
    const size_t sensor = m.addNode({.composition = sim::SimComposition::sensor(), .uuidTag = 5});
    ASSERT_TRUE(m.openDongle());
    com.setStateForTesting(ComPortController::Open, true);
    openDialog();
    scanAndAdd(3);

    // Mid-run: one row done, one on its way, one waiting.
    const bool midRun = uitest::pumpUntil(
        [&] {
            int done = 0, started = 0;
            for (int tag : {3, 4, 5}) {
                const int idx = rowOfTag(uint8_t(tag));
                done += cell(idx, Col::SettingsColumn).state == int(WorkflowState::Done);
                started += cell(idx, Col::ConfigurationColumn).state == int(WorkflowState::Running) ||
                           cell(idx, Col::AppKeyColumn).state == int(WorkflowState::Running);
            }
            return done == 1 && started == 1;
        },
        60s);
    if (midRun) uitest::saveScreenshot(dialog.get(), "add_device_dialog_rows_at_stages");
    ASSERT_TRUE(uitest::pumpUntil([&] { return !panel->isRunning(); }, 120s));

    for (int tag : {3, 4, 5}) expectAllDone(rowOfTag(uint8_t(tag)));
    for (size_t node : {light, button, sensor}) EXPECT_TRUE(allBound(node)) << node;
    // The light powers up as the settings table says (1, on); the sensor has its gain.
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).element(0).onPowerUp == 1; }));
    const sim::Bytes gain{0x87, 0xA4, 0x00, 0x00};
    EXPECT_TRUE(m.waitNodes([&] {
        const auto& sensors = m.node(sensor).element(0).sensors;
        return !sensors.empty() && sensors.front().settings.count(0x0074) && sensors.front().settings.at(0x0074).raw == gain;
    }));
    // Every node is complete: no recovery record is left.
    ASSERT_TRUE(uitest::pumpUntil([&] { return m.wrapper().provisionRecoveries().empty(); }));
    uitest::saveScreenshot(dialog.get(), "add_device_dialog_all_done");
}

TEST_F(WorkflowEndToEnd, one_light_over_pb_gatt_and_the_gatt_proxy) {
    const size_t light = m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 6, .ble = true});
    m.useGatt();
    ASSERT_TRUE(m.wrapper().isGattMode());
    openDialog();
    scanAndAdd(1);
    ASSERT_TRUE(uitest::pumpUntil([&] { return !panel->isRunning(); }, 120s));
    expectAllDone(rowOfTag(6));
    EXPECT_TRUE(allBound(light));
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).element(0).onPowerUp == 1; }));
    ASSERT_TRUE(uitest::pumpUntil([&] { return m.wrapper().provisionRecoveries().empty(); }));
}

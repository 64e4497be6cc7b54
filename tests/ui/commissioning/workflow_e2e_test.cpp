// The whole add run through the dialog and the real wrapper over the
// simulated mesh: scan, provisioning, pre-configuration, configuration and
// settings, checked on the simulated nodes; over the dongle and over PB-GATT
// with the GATT proxy.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTableView>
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
    explicit WorkflowEndToEnd(int hostClockSpeed = kHostClockSpeed) : m(hostClockSpeed) {}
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
    uitest::WrapperMesh m;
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

namespace {

// Failures end on the host's time-outs: those pass faster here.
class FailedSteps : public WorkflowEndToEnd {
protected:
    FailedSteps() : WorkflowEndToEnd(4 * kHostClockSpeed) {}
};

QString toolTip(const UnprovDevicesModel* model, int idx, int column) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, Col::IndexColumn).data().toInt() == idx)
            return model->index(row, column).data(Qt::ToolTipRole).toString();
    return {};
}

}  // namespace

TEST_F(FailedSteps, a_refused_key_and_a_silent_node_say_why_in_their_cells_the_record_and_the_status_line) {
    const size_t full = m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 3});
    const size_t silent = m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 4});
    m.onNodes([&] {
        // Every AppKey slot taken as soon as it is provisioned: AppKey Add meets Insufficient Resources.
        sim::SimNode& node = m.node(full);
        node.onProvisioned = [&node](const sim::SimProvisioningInfo&) {
            for (uint16_t i = 1; i <= 16; ++i) node.addAppKey(i, 0, sim::Bytes(16, uint8_t(i)));
        };
        m.node(silent).setAnswerFault(0x8008, {});  // Composition Data Get is never answered
    });
    ASSERT_TRUE(m.openDongle());
    com.setStateForTesting(ComPortController::Open, true);
    openDialog();
    scanAndAdd(2);
    ASSERT_TRUE(uitest::pumpUntil([&] { return !panel->isRunning(); }, 120s));

    const QString refused = QStringLiteral("AppKey Add refused by the node: Insufficient Resources (0x05).");
    const QString unanswered = QStringLiteral(
        "Composition Data Get: no Composition Data Status from the node (timed out). Tried 3 times.");
    const int keyRow = rowOfTag(3);
    const int silentRow = rowOfTag(4);
    EXPECT_EQ(cell(keyRow, Col::AppKeyColumn).state, int(WorkflowState::Failed));
    EXPECT_EQ(toolTip(panel->model(), keyRow, Col::AppKeyColumn), refused);
    EXPECT_EQ(cell(silentRow, Col::CompositionColumn).state, int(WorkflowState::Failed));
    EXPECT_EQ(toolTip(panel->model(), silentRow, Col::CompositionColumn), unanswered);
    EXPECT_TRUE(toolTip(panel->model(), keyRow, Col::ProvisioningColumn).isEmpty());  // a step that went well

    // The tree's Retry offers the same reasons from the records.
    auto lastError = [&](size_t node) {
        return QString::fromStdString(recovery.recordFor(m.addressOf(node)).first.lastError);
    };
    EXPECT_TRUE(uitest::pumpUntil([&] { return lastError(full) == refused; })) << lastError(full).toStdString();
    EXPECT_TRUE(uitest::pumpUntil([&] { return lastError(silent) == unanswered; })) << lastError(silent).toStdString();

    // The status line names the device, the step and the reason of the last failure, and that there were more.
    const QString status = dialog->findChild<QLabel*>("labelStatus")->text();
    EXPECT_TRUE(status.contains(": AppKey failed: " + refused) || status.contains(": Composition failed: " + unanswered))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("2 steps failed"))) << status.toStdString();
    uitest::saveScreenshot(dialog.get(), "add_device_dialog_failure_reasons");
    // At its smallest the dialog keeps its size: the long line wraps.
    dialog->resize(dialog->minimumSize());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->size(), dialog->minimumSize());
    uitest::saveScreenshot(dialog.get(), "add_device_dialog_failure_reasons_smallest");
    dialog->resize(1220, 560);
    QCoreApplication::processEvents();

    // Pointing at the refused step (a Retry button now) shows its reason.
    auto* table = dialog->findChild<QTableView*>("tableScanResults");
    QModelIndex keyCell;
    for (int row = 0; row < panel->model()->rowCount(); ++row)
        if (panel->model()->index(row, Col::IndexColumn).data().toInt() == keyRow)
            keyCell = panel->model()->index(row, Col::AppKeyColumn);
    const QPoint at = table->visualRect(keyCell).center();
    QHelpEvent hover(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(table->viewport(), &hover);
    QLabel* tip = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible()) tip = qobject_cast<QLabel*>(widget);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), refused);
    uitest::saveScreenshot(tip, "add_device_dialog_failure_tool_tip");
}

TEST_F(FailedSteps, a_device_that_stops_answering_while_provisioning_says_so_in_its_cell_and_the_status_line) {
    m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 5});
    m.dongle.setPbAdvScript({{{{0x00, 0xFF, 0x02}}}, {}});  // the dongle's link to it times out, every try
    ASSERT_TRUE(m.openDongle());
    com.setStateForTesting(ComPortController::Open, true);
    openDialog();
    scanAndAdd(1);
    ASSERT_TRUE(uitest::pumpUntil([&] { return !panel->isRunning(); }, 60s));

    const int idx = rowOfTag(5);
    const QString reason =
        QStringLiteral("The device stopped answering: the dongle's provisioning link timed out. Tried 5 times.");
    EXPECT_EQ(cell(idx, Col::ProvisioningColumn).state, int(WorkflowState::Failed));
    EXPECT_EQ(toolTip(panel->model(), idx, Col::ProvisioningColumn), reason);
    const QLabel* status = dialog->findChild<QLabel*>("labelStatus");
    EXPECT_TRUE(status->text().endsWith(QStringLiteral(": Provisioning failed: ") + reason)) << status->text().toStdString();
    uitest::saveScreenshot(dialog.get(), "add_device_dialog_provisioning_failure_reason");
}

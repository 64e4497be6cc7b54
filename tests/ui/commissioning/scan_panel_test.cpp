/*
 * Drives the scan panel through its widgets and the wrapper's signals, while the rig supplies scan
 * results, provisioning results, dialogs and time. A run takes the checked devices, provisions the
 * first and holds the queue until that node's first recovery record is saved and its
 * pre-configuration has ended; then the next device starts. A failure at any of these steps marks
 * the row and lets the queue go on. Results are read from the workflow cells, the status line and
 * the rig's list of started devices. Answers must be given in this order, since the panel ignores
 * those it is not waiting for.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include "host/support/DebugCapture.h"
#include "support/PanelRig.h"
#include "support/TaskNodes.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UnprovDevicesModel.h"

using namespace commtest;

namespace {

// Each test gets its own rig and panel. The helpers reach the widgets by object name, so a renamed
// widget yields a null pointer here and not a compile error.
class ScanPanelTest : public ::testing::Test {
protected:
    template <typename T>
    T* find(const char* name) const { return panel->findChild<T*>(QLatin1String(name)); }
    QPushButton* addButton() const { return find<QPushButton>("btnProvisionSelected"); }
    QComboBox* combo() const { return find<QComboBox>("comboApplication"); }
    QString status() const { return find<QLabel>("labelStatus")->text(); }
    // Takes the index of the device, not the row of the table.
    WorkflowCell cell(int idx, int column) const { return panel->model()->workflowCell(idx, column); }
    void checkAll(std::initializer_list<int> indexes)
    {
        UnprovDevicesModel* model = panel->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            // Rows need not follow the device index, so the index is read from column 1; the check
            // box is in column 0. Rows that are not listed keep their state.
            const int idx = model->index(row, 1).data().toInt();
            if (std::find(indexes.begin(), indexes.end(), idx) != indexes.end())
                model->setData(model->index(row, 0), int(Qt::Checked), Qt::CheckStateRole);
        }
    }
    // Devices 1..n scanned, checked, Lighting chosen, Add Selected clicked.
    void startRun(int devices)
    {
        for (int i = 1; i <= devices; ++i) rig.scan(device(i));
        // One call per device checks them in the order 1 to n, even if the table lists them in
        // another order. A single call would follow the rows.
        for (int i = 1; i <= devices; ++i) checkAll({i});
        combo()->setCurrentIndex(1);
        // Leaves startRun but not the test, so later failures may just follow from this one.
        ASSERT_TRUE(addButton()->isEnabled());
        addButton()->click();
    }
    // The first recovery record's write as the wrapper reports it.
    void recordWritten(int unicast, bool ok) { emit rig.w().provisionRecoveryWriteFinished(unicast, 0, ok, false); }

    PanelRig rig;
    // The area's network key index is 2, and 5 is the key index used for Lighting. The keys stand
    // before the panel so that they are in place when it is built.
    AreaKeys keys{true, 0x0002, 0x0005};
    std::unique_ptr<ScanPanel> panel =
        std::make_unique<ScanPanel>(rig.harness.wrapper.get(), &rig.com, &rig.prov, &rig.recovery, nullptr);
};

// The panels share the wrapper and the controllers. Opening the second one empties the first as
// well, so the old scan is dropped for both and not just hidden in the new table.
TEST_F(ScanPanelTest, OpeningClearsThePreviousScan)
{
    rig.scan(device(1));
    ASSERT_EQ(panel->model()->rowCount(), 1);
    ScanPanel second(rig.harness.wrapper.get(), &rig.com, &rig.prov, &rig.recovery, nullptr);
    EXPECT_EQ(second.model()->rowCount(), 0);
    EXPECT_EQ(panel->model()->rowCount(), 0);
}

TEST_F(ScanPanelTest, FormAndComboItems)
{
    ASSERT_EQ(combo()->count(), 4);
    const QStringList items{"Select application...", "Lighting", "HVAC", "Access Control"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(combo()->itemText(i), items[i]);
        // Position and data agree, with 0 for no choice; the tests that pick an application by
        // position depend on it.
        EXPECT_EQ(combo()->itemData(i).toInt(), i);
    }
    EXPECT_EQ(find<QLabel>("labelApplication")->text(), "Application:");
    EXPECT_EQ(find<QPushButton>("btnScanStart")->text(), "Scan");
    EXPECT_EQ(find<QPushButton>("btnScanStop")->text(), "Stop scan");
    EXPECT_EQ(addButton()->text(), "Add Selected");
    EXPECT_TRUE(find<QTableView>("tableScanResults")->isColumnHidden(5));
}

// Adds the conditions one at a time: a checked row alone is not enough, and a waiting queue takes
// the button away again.
TEST_F(ScanPanelTest, AddSelectedNeedsCheckedRowsAnApplicationAndAnIdleQueue)
{
    rig.scan(device(1));
    EXPECT_FALSE(addButton()->isEnabled());
    checkAll({1});
    EXPECT_FALSE(addButton()->isEnabled());
    combo()->setCurrentIndex(2);
    EXPECT_TRUE(addButton()->isEnabled());
    // Holds the queue before it starts, so the device stays waiting and the queue counts as busy
    // without any provisioning.
    rig.prov.setStartPaused(true);
    rig.prov.enqueueSelected({rig.row(1)});
    EXPECT_FALSE(addButton()->isEnabled());
}

TEST_F(ScanPanelTest, ScanButtonsFollowConnectionAndScanState)
{
    auto* scan = find<QPushButton>("btnScanStart");
    auto* stop = find<QPushButton>("btnScanStop");
    EXPECT_TRUE(scan->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    // The click merely sends the request. The buttons change when the wrapper reports the scan as
    // running.
    scan->click();
    EXPECT_EQ(rig.calls.slotNames(), QStringList{"scanStart"});
    emit rig.w().scanStateChanged(true);
    EXPECT_FALSE(scan->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(status(), "Scanning...");
    // The scan is still marked as running when the port closes; without a connection neither
    // button may be used.
    rig.com.setStateForTesting(ComPortController::Idle, false);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(scan->isEnabled());
}

TEST_F(ScanPanelTest, WithoutAConnectionTheGuardSaysSo)
{
    rig.com.setStateForTesting(ComPortController::Idle, false);
    EXPECT_FALSE(panel->ensureConnected());
    ASSERT_EQ(rig.dialogs.asked().size(), 1);
    EXPECT_EQ(rig.dialogs.asked()[0].kind, ui::DialogRequest::Kind::Warning);
    EXPECT_EQ(rig.dialogs.titles(), QStringList{"Connection required"});
    EXPECT_EQ(rig.dialogs.texts(), QStringList{"Please connect first."});
    // GATT needs no port, so the same closed port now passes and no second warning is shown.
    rig.w().setUseGatt(true);
    EXPECT_TRUE(panel->ensureConnected());
    EXPECT_EQ(rig.dialogs.asked().size(), 1);
}

// Calls addSelected directly, because the button is disabled without an application. The two
// refusals differ in kind: a missing choice is a warning, a missing key is an error. Neither
// starts a run or clears the check marks.
TEST_F(ScanPanelTest, AddSelectedRefusesWithoutApplicationOrAppKey)
{
    rig.scan(device(1));
    checkAll({1});
    panel->addSelected();  // "Select application..." chosen
    EXPECT_EQ(rig.dialogs.titles(), QStringList{"Add Selected"});
    EXPECT_EQ(rig.dialogs.texts(), QStringList{"Select the application for the selected device or devices."});
    EXPECT_EQ(rig.dialogs.asked()[0].kind, ui::DialogRequest::Kind::Warning);
    EXPECT_EQ(panel->model()->checkedDevices().size(), 1);
    EXPECT_FALSE(panel->isRunning());

    combo()->setCurrentIndex(2);  // HVAC has no key in this area
    panel->addSelected();
    EXPECT_EQ(rig.dialogs.texts().last(), "The HVAC application key is unavailable for this area.");
    EXPECT_EQ(rig.dialogs.asked().last().kind, ui::DialogRequest::Kind::Critical);
    EXPECT_EQ(rig.calls.count("provisionSelectedDevice"), 0);
    EXPECT_FALSE(panel->isRunning());
    EXPECT_TRUE(addButton()->isEnabled());
}

TEST_F(ScanPanelTest, PipelinedRunProvisionsOneNodeAfterTheOther)
{
    // Must exist before the run starts, since the lines checked below are written during the
    // click.
    hosttest::DebugCapture debug;
    startRun(2);
    EXPECT_TRUE(panel->isRunning());
    EXPECT_FALSE(addButton()->isEnabled());
    EXPECT_EQ(rig.prov.netKeyIndex(), 2);
    EXPECT_EQ(debug.startingWith("[SCAN][ADD_SELECTED] application=").value(0),
              "[SCAN][ADD_SELECTED] application=Lighting appKeyIndex=0x0005 netKeyIndex=0x0002");
    // Both devices are logged when the run is set up, though just the first one has started;
    // left=1 in the status line is the other.
    EXPECT_EQ(debug.startingWith("[SCAN][ADD_SELECTED] provisioning").size(), 2);
    EXPECT_EQ(rig.provisioned(), (QList<int>{1}));
    EXPECT_EQ(cell(1, 6).state, int(WorkflowState::Running));
    EXPECT_EQ(cell(1, 6).text, "Start");
    EXPECT_EQ(status(), "Provisioning idx=1 (left=1)");

    rig.result("ProvDone WAIT", 1);
    EXPECT_EQ(cell(1, 6).state, int(WorkflowState::Running));
    EXPECT_EQ(cell(1, 6).text, "ProvDone WAIT");

    rig.result("ProvDone OK", 1, 0x0010);
    EXPECT_EQ(cell(1, 6).state, int(WorkflowState::Done));
    EXPECT_EQ(cell(1, 6).text, "");
    // Success pauses the queue while a failure does not: a provisioned node still has to be saved
    // and configured before the next device may start.
    EXPECT_TRUE(rig.prov.isPaused());
    rig.delays.advance(1000);  // the node's workflow holds the queue
    EXPECT_EQ(rig.provisioned(), (QList<int>{1}));

    recordWritten(0x0010, true);
    // The saved record alone does not release the queue. The composition request and the key
    // follow, on the same 300 ms and 2000 ms waits as in a recovery.
    EXPECT_EQ(rig.provisioned(), (QList<int>{1}));  // pre-configuration first
    rig.delays.advance(300);
    commissioningtest::emitCfgReport(rig.w(), {CfgOp::CompositionGet, CfgPhase::Done, 0x0010});
    rig.delays.advance(2000);
    // The node refuses the key: its row ends without configuration and the queue goes on.
    commissioningtest::emitCfgReport(rig.w(), {CfgOp::AppKeyAdd, CfgPhase::Fail, 0x0010, 0, 0, 0, 0x04});
    EXPECT_EQ(cell(1, 8).state, int(WorkflowState::Failed));
    EXPECT_EQ(rig.provisioned(), (QList<int>{1, 2}));

    // A failed device releases the queue at once; its next start waits the 250 ms.
    rig.result("ProvDone TIMEOUT", 2);
    EXPECT_EQ(cell(2, 6).state, int(WorkflowState::Failed));
    EXPECT_FALSE(rig.prov.isPaused());
    // The queue looks for its next device after this pause. It finds none, and the run ends: the
    // choice and the check marks are reset while the results stay visible.
    rig.delays.advance(250);
    EXPECT_FALSE(panel->isRunning());
    EXPECT_EQ(combo()->currentIndex(), 0);
    EXPECT_TRUE(panel->model()->checkedDevices().isEmpty());
    EXPECT_EQ(cell(1, 6).state, int(WorkflowState::Done));  // the statuses stay
}

// Without a stored record the node could not be resumed later, so its row ends here, with no
// pre-configuration, and the second device starts at once.
TEST_F(ScanPanelTest, FailedFirstRecordSaveEndsTheRowAndReleasesTheQueue)
{
    startRun(2);
    rig.result("ProvDone OK", 1, 0x0010);
    recordWritten(0x0010, false);
    EXPECT_EQ(cell(1, 7).state, int(WorkflowState::Failed));
    EXPECT_EQ(cell(1, 7).text, "Recovery save failed");
    EXPECT_EQ(rig.provisioned(), (QList<int>{1, 2}));
    // Reports of other stages, deletions and unknown nodes are not the first record.
    recordWritten(0x0010, false);
    emit rig.w().provisionRecoveryWriteFinished(0x0011, 1, false, false);
    EXPECT_EQ(cell(2, 7).state, int(WorkflowState::Idle));
}

// A report that never comes must not block the queue. One millisecond before the limit nothing has
// moved; at the limit the row fails just like a refused save.
TEST_F(ScanPanelTest, UnreportedFirstRecordTimesOut)
{
    startRun(2);
    rig.result("ProvDone OK", 1, 0x0010);
    rig.delays.advance(ScanPanel::kRecoverySaveTimeoutMs - 1);
    EXPECT_EQ(rig.provisioned(), (QList<int>{1}));
    rig.delays.advance(1);
    EXPECT_EQ(cell(1, 7).text, "Recovery save failed");
    EXPECT_EQ(rig.provisioned(), (QList<int>{1, 2}));
    // A late report changes nothing.
    recordWritten(0x0010, true);
    EXPECT_EQ(rig.provisioned(), (QList<int>{1, 2}));
}

TEST_F(ScanPanelTest, RefusalsShareOneNonModalBox)
{
    // Only this device has a name, so its messages say Kitchen while the others go by their MAC
    // address.
    rig.scan(scanned(1, uuidFor(1), macFor(1), false, -50, "Kitchen"));
    rig.scan(scanned(2, uuidFor(2), macFor(2)));
    rig.scan(scanned(3, uuidFor(3), macFor(3)));
    checkAll({1, 2, 3});
    combo()->setCurrentIndex(1);
    addButton()->click();

    // The area name goes into the cell and the message into the box, with the spaces around it
    // removed.
    rig.blocked(1, "device_owned_by_other_area", "Hall", "  In use elsewhere.  ");
    ASSERT_TRUE(panel->blockedBox());
    QMessageBox* box = panel->blockedBox();
    EXPECT_EQ(box->windowTitle(), "Provisioning blocked");
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Kitchen: In use elsewhere.");
    EXPECT_EQ(box->informativeText(), "Provisioning will continue with the remaining selected devices.");
    EXPECT_EQ(cell(1, 6).state, int(WorkflowState::Failed));
    EXPECT_EQ(cell(1, 6).text, QString::fromUtf8("Already in \u201CHall\u201D"));

    rig.delays.advance(250);  // the refused device moved the queue on
    EXPECT_EQ(rig.provisioned(), (QList<int>{1, 2}));
    rig.blocked(2, "ownership_check_failed", "", "");
    // The second refusal reuses the open box. Its text changes from a single sentence to a list
    // with one bullet per device, and an empty message is replaced by a standard sentence.
    EXPECT_EQ(panel->blockedBox(), box);
    EXPECT_EQ(cell(2, 6).text, "Ownership check failed");
    const QString text = box->text();
    EXPECT_TRUE(text.startsWith("Some devices could not be provisioned:\n\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("\u2022 Kitchen: In use elsewhere.")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("\u2022 %1: Provisioning was blocked before it started.").arg(macFor(2))));
    EXPECT_EQ(text.count(QChar(0x2022)), 2);
    EXPECT_TRUE(rig.dialogs.asked().isEmpty());  // no modal box

    // Each refused cell says why; the status line names the last failure and counts the failed steps once.
    EXPECT_EQ(cell(1, 6).reason, "In use elsewhere.");
    EXPECT_EQ(cell(2, 6).reason, "Provisioning was blocked before it started.");
    rig.delays.advance(250);
    rig.result("ProvDone TIMEOUT", 3, 0);
    rig.delays.advance(250);
    EXPECT_EQ(cell(3, 6).reason, "Provisioning timed out: the device stopped answering.");
    // Three devices failed in one step each, which gives the count of 3. The text in front belongs
    // to the last failure alone.
    EXPECT_EQ(status(), macFor(3) + ": Provisioning failed: Provisioning timed out: the device stopped answering. "
                                    "(3 steps failed; the tool tip of each failed step says why.)");
}

TEST_F(ScanPanelTest, RefusedDeviceWithoutNameMacOrUuidIsLabelledByIndex)
{
    startRun(1);
    // Index 7 was not scanned, so there is nothing to look up and the index is the last way to
    // name the device.
    rig.blocked(7, "ownership_check_failed", "", "no");
    ASSERT_TRUE(panel->blockedBox());
    EXPECT_EQ(panel->blockedBox()->text(), "Device 7: no");
}

TEST_F(ScanPanelTest, CancelStopsEverythingAndSaysCanceled)
{
    startRun(2);
    // Clearing the call log also empties the list of started devices, so any entry found later was
    // made after the cancel.
    rig.calls.clear();
    panel->cancelAll();
    EXPECT_EQ(rig.calls.slotNames(), (QStringList{"scanStop", "provExit"}));
    EXPECT_EQ(status(), "Canceled.");
    EXPECT_FALSE(rig.prov.hasWork());
    EXPECT_FALSE(panel->isRunning());
    EXPECT_EQ(combo()->currentIndex(), 0);
    // A late result of the cancelled device starts nothing.
    rig.result("ProvDone OK", 1, 0x0010);
    // Waits as long as a record save may take: a late success must start neither the next device
    // nor the wait for a record.
    rig.delays.advance(ScanPanel::kRecoverySaveTimeoutMs);
    EXPECT_EQ(rig.provisioned(), QList<int>{});
}

// The wrapper's signal has the same effect as the panel's own cancel, so a run does not outlive
// the area it belongs to.
TEST_F(ScanPanelTest, AreaCancellationCancelsThePanel)
{
    startRun(1);
    emit rig.w().areaOperationsCancelled();
    EXPECT_FALSE(panel->isRunning());
    EXPECT_EQ(status(), "Canceled.");
}

TEST_F(ScanPanelTest, GattModeShowsTheNameColumn)
{
    auto* table = find<QTableView>("tableScanResults");
    // The mode is set on the wrapper before the port controller announces it, so that the panel
    // finds the new mode when it reacts.
    rig.w().setUseGatt(true);
    emit rig.com.useDongleChanged(false);
    EXPECT_FALSE(table->isColumnHidden(5));
    rig.w().setUseGatt(false);
    emit rig.com.useDongleChanged(true);
    EXPECT_TRUE(table->isColumnHidden(5));
}

}  // namespace

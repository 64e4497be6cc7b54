/*
 * Exercises the add-device dialog without a real mesh. Each test builds the dialog over the rig's
 * wrapper and controllers, then plays the outside world by hand: it feeds in scanned devices, sets
 * port states, emits wrapper signals and injects provisioning results. What comes out is read from
 * the widgets and the table model, from the calls and audit records the rig collected, and from
 * saved screenshots. Widgets are looked up by object name, so renaming one in the dialog breaks
 * these tests. A test has to call open() before it touches the dialog, the table or the panel.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <functional>

#include "support/PanelRig.h"
#include "ui/commissioning/AddDeviceDialog.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/ScanResultsView.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "uisupport/Screenshot.h"

using namespace commtest;

namespace {

// The rig is declared before the dialog, so it is destroyed after it: the controllers whose
// addresses the dialog was given outlive it. The panel pointer owns nothing, as the panel is a
// child of the dialog.
class AddDeviceDialogTest : public ::testing::Test {
protected:
    void open()
    {
        // On a second call the new dialog is built before reset() deletes the old one, so both
        // exist for a moment. The panel pointer is looked up again right after, because the old
        // one went with its dialog.
        dialog.reset(buildAddDeviceDialog(rig.harness.wrapper.get(), &rig.com, &rig.prov, &rig.recovery, nullptr));
        panel = dialog->findChild<ScanPanel*>();
    }
    // These helpers search the current dialog on every call, so they stay right after another
    // open(). They need an open dialog.
    QLabel* statusText() const { return dialog->findChild<QLabel*>("connectionStatusText"); }
    QTableView* table() const { return dialog->findChild<QTableView*>("tableScanResults"); }
    QAbstractItemModel* model() const { return table()->model(); }

    PanelRig rig;
    AreaKeys keys{true, 0, 0};
    std::unique_ptr<QDialog> dialog;
    ScanPanel* panel = nullptr;
};

TEST_F(AddDeviceDialogTest, DialogFrame)
{
    open();
    EXPECT_EQ(dialog->objectName(), "addDeviceDialog");
    EXPECT_EQ(dialog->windowTitle(), "Add Device Into Network");
    EXPECT_EQ(dialog->size(), QSize(1220, 760));
    EXPECT_EQ(dialog->minimumSize(), QSize(1180, 600));
    ASSERT_TRUE(panel);
    EXPECT_EQ(dialog->findChild<QPushButton*>("btnDialogClose")->text(), "Close");
    EXPECT_EQ(dialog->findChild<QPushButton*>("btnScanStart")->property("dialogRole").toString(), "primary");
    EXPECT_EQ(dialog->findChild<QPushButton*>("btnProvisionSelected")->property("dialogRole").toString(), "primary");
    // An invalid variant means the property was never set, which is stricter than an empty role.
    EXPECT_FALSE(dialog->findChild<QPushButton*>("btnScanStop")->property("dialogRole").isValid());
}

TEST_F(AddDeviceDialogTest, ConnectionLineFollowsTheController)
{
    struct Case {
        int state;
        bool connected;
        QString port;
        QString text;
        QString colour;
    };
    // The colour follows the connected flag and not the state: Closing while still connected is
    // green although the text says "Disconnecting...", and Opening is red. An empty port name
    // drops the "on ..." part.
    const Case cases[] = {
        {ComPortController::Open, true, "COM7", "Connected on COM7", "#059467"},
        {ComPortController::Open, true, "", "Connected", "#059467"},
        {ComPortController::Opening, false, "COM7", "Connecting...", "#C62828"},
        {ComPortController::Closing, true, "COM7", "Disconnecting...", "#059467"},
        {ComPortController::Idle, false, "COM7", "Disconnected", "#C62828"},
    };
    open();
    // One dialog goes through all the cases, so each row also checks that the line leaves the text
    // and colour of the row before.
    for (const Case& c : cases) {
        rig.com.setSelectedPortName(c.port);
        rig.com.setStateForTesting(c.state, c.connected);
        EXPECT_EQ(statusText()->text(), c.text);
        EXPECT_TRUE(statusText()->styleSheet().contains("color: " + c.colour)) << c.text.toStdString();
    }
    rig.w().setUseGatt(true);
    // The signal carries the opposite sense of setUseGatt: GATT on is dongle false. The last case
    // left the port Idle, so "GATT mode" has to win over "Disconnected".
    emit rig.com.useDongleChanged(false);
    EXPECT_EQ(statusText()->text(), "GATT mode");
    EXPECT_EQ(statusText()->styleSheet(), "color: #1772E8; font-size: 13px; font-weight: 600;");
    rig.scan(scanned(0, "4F2A6C1B9D3E47A8B5C60718293A4B5C", "D4:3A:71:0C:5E:12", false, -52, "Meeting room light"));
    EXPECT_FALSE(table()->isColumnHidden(5));
    EXPECT_FALSE(uitest::saveScreenshot(dialog.get(), "add_device_dialog_gatt").isEmpty());
    // Without a wrapper and a controller the text falls back to a fixed label.
    EXPECT_EQ(connectionStatusText(nullptr, nullptr), "Com status");
}

// At its smallest the dialog still shows every column's header whole, with the
// Name column of GATT mode too, whichever mode it was opened in.
TEST_F(AddDeviceDialogTest, AtItsSmallestEveryHeaderIsWholeInBothModes)
{
    open();
    dialog->show();
    QHeaderView* header = table()->horizontalHeader();
    QFont font = header->font();
    font.setWeight(QFont::DemiBold);
    const QFontMetrics bold(font);  // the sections' text, with 8 px on each side
    const struct {
        const char* name;
        bool gatt;
    } modes[] = {{"dongle", false}, {"gatt", true}, {"dongle_again", false}};
    // The third pass goes back to the dongle, to show that a visit to GATT mode leaves no column
    // shown or squeezed.
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        rig.w().setUseGatt(mode.gatt);
        emit rig.com.useDongleChanged(!mode.gatt);
        dialog->resize(dialog->minimumSize());
        // Runs the event loop for a moment, so that the resize and the new layout have settled
        // before the sections are measured.
        QTest::qWait(20);
        EXPECT_EQ(table()->isColumnHidden(UnprovDevicesModel::NameColumn), !mode.gatt);
        // Starts at 1 because column 0 holds the check boxes.
        for (int column = 1; column < UnprovDevicesModel::ColumnCount; ++column) {
            if (table()->isColumnHidden(column)) continue;
            const QString text = model()->headerData(column, Qt::Horizontal).toString();
            // A header text 60 px wide, for example, needs a section of at least 76 px.
            EXPECT_GE(header->sectionSize(column), bold.horizontalAdvance(text) + 16) << text.toStdString();
        }
        EXPECT_LE(header->length(), table()->viewport()->width());  // nothing scrolled out of view either
        uitest::saveScreenshot(dialog.get(), QStringLiteral("add_device_dialog_smallest_%1").arg(mode.name));
    }
    // Switching modes must not have raised the minimum that the dialog opened with.
    EXPECT_EQ(dialog->minimumHeight(), 600);
}

TEST_F(AddDeviceDialogTest, CloseMidRunStopsTheScanAndExitsProvisioning)
{
    open();
    rig.scan(device(1));
    rig.scan(device(2));
    panel->model()->setAllChecked(true);
    dialog->findChild<QComboBox*>("comboApplication")->setCurrentIndex(1);
    dialog->findChild<QPushButton*>("btnProvisionSelected")->click();
    // Without work under way here, the check for no work after the close would prove nothing.
    ASSERT_TRUE(rig.prov.hasWork());
    // Drops the calls made by starting the run, so the list compared below holds only what the
    // close caused, in its exact order.
    rig.calls.clear();

    dialog->findChild<QPushButton*>("btnDialogClose")->click();
    EXPECT_FALSE(dialog->isVisible());
    // The status line's "Canceled." is the panel's (ScanPanelTest).
    EXPECT_EQ(rig.calls.slotNames(), (QStringList{"scanStop", "provExit"}));
    EXPECT_FALSE(rig.prov.hasWork());
    // Closing in the middle of a run asks the user nothing.
    EXPECT_TRUE(rig.dialogs.asked().isEmpty());
}

// However the dialog closes, and whether it scanned or not, the Activity Log
// reads one "Stop looking for new devices".
TEST_F(AddDeviceDialogTest, OneCloseRecordsOneScanStop)
{
    const std::function<void(QDialog&)> closes[] = {
        [](QDialog& d) { d.findChild<QPushButton*>("btnDialogClose")->click(); },
        [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](QDialog& d) { d.close(); },
    };
    // The passes without a scan come first: the port state set for a scanned pass stays on the
    // shared rig and is not reset.
    for (bool scanned : {false, true}) {
        for (const auto& close : closes) {
            open();
            dialog->show();
            if (scanned) {
                rig.com.setStateForTesting(ComPortController::Open, true);
                dialog->findChild<QPushButton*>("btnScanStart")->click();
                emit rig.w().scanStateChanged(true);
            }
            QCoreApplication::processEvents();
            // Events are processed before the clear, so that late records of the opening or the
            // scan start are not counted, and again after the close, so that its own records are
            // in before the count.
            rig.harness.audits.clear();
            close(*dialog);
            QCoreApplication::processEvents();
            EXPECT_FALSE(dialog->isVisible());
            int stops = 0;
            for (const QJsonObject& r : rig.harness.audits)
                stops += r.value("action").toString() == "scan_stop" ? 1 : 0;
            // The pointer difference is the position in closes: 0 is the button, 1 Escape, 2
            // close().
            EXPECT_EQ(stops, 1) << "scanned=" << scanned << " close #" << (&close - closes);
        }
    }
}

// Five scanned devices: one already in the network, one whose provisioning
// failed, one done, one in progress, one waiting.
void fillTable(PanelRig& rig, ScanPanel* panel)
{
    // The fourth argument marks a device as already in the network; only row 0 has it. The
    // workflow states are not set here: each caller adds its own.
    rig.scan(scanned(0, "4F2A6C1B9D3E47A8B5C60718293A4B5C", "D4:3A:71:0C:5E:12", true, -48, "Desk lamp"));
    rig.scan(scanned(1, "A1B2C3D4E5F60718293A4B5C6D7E8F90", "D4:3A:71:0C:5E:13", false, -55, "Hall light"));
    rig.scan(scanned(2, "0F1E2D3C4B5A69788796A5B4C3D2E1F0", "D4:3A:71:0C:5E:14", false, -63, "Stair light"));
    rig.scan(scanned(3, "7788990011AABBCCDDEEFF0011223344", "D4:3A:71:0C:5E:15", false, -71, "Porch sensor"));
    rig.scan(scanned(4, "13579BDF2468ACE013579BDF2468ACE0", "D4:3A:71:0C:5E:16", false, -80, "Garage switch"));
    emit rig.w().scanStateChanged(true);
    UnprovDevicesModel* model = panel->model();
    // Row 0 is left out because its box cannot be ticked.
    for (int row = 1; row < 5; ++row) model->setData(model->index(row, 0), int(Qt::Checked), Qt::CheckStateRole);
}

TEST_F(AddDeviceDialogTest, ScreenshotWhileScanning)
{
    open();
    fillTable(rig, panel);
    UnprovDevicesModel* model = panel->model();
    model->setData(model->index(1, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    // Device index and row are the same number here, since fillTable adds devices 0 to 4 in order.
    // With rows 1 and 2 unticked, rows 3 and 4 stay ticked for the picture.
    model->setWorkflowCell(2, 6, int(WorkflowState::Failed), "", 0, 0, 0);
    model->setData(model->index(2, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    dialog->findChild<QComboBox*>("comboApplication")->setCurrentIndex(1);
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(uitest::saveScreenshot(dialog.get(), "add_device_dialog_scanning").isEmpty());
}

TEST_F(AddDeviceDialogTest, ScreenshotDuringARun)
{
    open();
    fillTable(rig, panel);
    dialog->findChild<QComboBox*>("comboApplication")->setCurrentIndex(1);
    dialog->findChild<QPushButton*>("btnProvisionSelected")->click();
    // The ticked devices are answered in turn: 1 succeeds and has its recovery write confirmed, 2
    // fails, 3 is left in progress and 4 gets no result, so one picture shows all these states.
    rig.result("ProvDone OK", 1, 0x0010);
    emit rig.w().provisionRecoveryWriteFinished(0x0010, 0, true, false);
    rig.result("ProvDone ERROR", 2);
    rig.delays.advance(250);
    rig.result("ProvDone WAIT", 3);
    UnprovDevicesModel* model = panel->model();
    // The later stages of the first node, as its workflow writes them.
    model->setWorkflowCell(1, 7, int(WorkflowState::Done), "", 0, 0, 0);
    model->setWorkflowCell(1, 8, int(WorkflowState::Done), "", 0, 0, 0);
    model->setWorkflowCell(1, 9, int(WorkflowState::Running), "", 3, 7, 1);
    // The callback is empty because nothing clicks the retry; it only has to be drawn.
    panel->delegate()->setRetryAction(model->index(2, 7), 1, [] {});
    EXPECT_FALSE(uitest::saveScreenshot(dialog.get(), "add_device_dialog_run").isEmpty());
}

// initStyleOption is protected in Qt's delegate; the using declaration makes it public so the test
// can call it directly.
struct OpenDelegate : WorkflowStatusDelegate {
    using WorkflowStatusDelegate::WorkflowStatusDelegate;
    using WorkflowStatusDelegate::initStyleOption;
};

// UUIDs of one maker share their start: the table elides them in the middle and keeps the whole
// UUID in the tool tip; a device of the open network says why it cannot be ticked.
TEST_F(AddDeviceDialogTest, UuidsKeepTheirDistinctEndsAndADeviceOfThisNetworkSaysWhyItCannotBeChosen)
{
    open();
    // The two UUIDs differ only in their last digit, so cutting them at the end would make the
    // rows look alike.
    rig.scan(scanned(0, "7461767269782D73696D2D6E6F646501", "C0:7A:1B:5A:00:10", true, -48, "Desk lamp"));
    rig.scan(scanned(1, "7461767269782D73696D2D6E6F646502", "C0:7A:1B:5A:00:11", false, -55, "Hall light"));
    UnprovDevicesModel* model = panel->model();
    QTableView* view = table();
    // Too narrow for 32 digits, so the screenshot shows the elided text.
    view->setColumnWidth(UnprovDevicesModel::UuidColumn, 150);
    dialog->show();
    QCoreApplication::processEvents();

    for (int row = 0; row < 2; ++row) {
        const QModelIndex uuid = model->index(row, UnprovDevicesModel::UuidColumn);
        EXPECT_EQ(model->data(uuid, Qt::ToolTipRole).toString(), model->data(uuid, Qt::DisplayRole).toString());
        QStyleOptionViewItem option;
        // Starts from the view's own elide mode, as in real painting, so the check below sees what
        // the delegate makes of it.
        option.textElideMode = view->textElideMode();
        OpenDelegate(view).initStyleOption(&option, uuid);
        EXPECT_EQ(option.textElideMode, Qt::ElideMiddle);
    }
    const QModelIndex own = model->index(0, UnprovDevicesModel::CheckColumn);
    EXPECT_FALSE(model->flags(own) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(model->data(own, Qt::ToolTipRole).toString(),
              "Already in this network: the device is a node of the open network.");
    EXPECT_EQ(model->data(model->index(0, UnprovDevicesModel::ProvisioningColumn)).toString(), "In this network");
    // A device that can still be added has no tool tip on its box, and its provisioning cell stays
    // empty.
    EXPECT_TRUE(model->data(model->index(1, UnprovDevicesModel::CheckColumn), Qt::ToolTipRole).isNull());
    EXPECT_TRUE(model->data(model->index(1, UnprovDevicesModel::ProvisioningColumn)).toString().isEmpty());
    EXPECT_FALSE(uitest::saveScreenshot(dialog.get(), "add_device_dialog_uuids").isEmpty());
}

}  // namespace

// The dialog after a run in which rows failed: the failed cells carry their
// Retry widgets; the picture an installer sees.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include "support/WorkflowRig.h"
#include "ui/commissioning/AddDeviceDialog.h"
#include "uisupport/Screenshot.h"

using namespace commtest;
using commissioningtest::makeNode;

namespace {

using Col = UnprovDevicesModel::Column;

struct DialogRun : WorkflowRig {
    DialogRun() {
        panel.reset();  // the dialog's own panel is the one under test
        dialog.reset(buildAddDeviceDialog(&rig.w(), &rig.com, &rig.prov, &rig.recovery, nullptr));
        dialog->resize(1220, 600);
        dialog->show();
        dialogPanel = dialog->findChild<ScanPanel*>();
        panel.reset(dialogPanel);  // the rig's helpers act on the dialog's panel
    }
    ~DialogRun() { (void)panel.release(); }  // owned by the dialog
    std::unique_ptr<QDialog> dialog;
    ScanPanel* dialogPanel = nullptr;
};

}  // namespace

TEST(WorkflowDialog, failed_rows_offer_retry) {
    DialogRun t;
    t.snapshot({makeNode(0x10, {{{0x1000, {0}}, {0x1300, {0}}}, {{0x1007, {0}}}}),
                makeNode(0x20, {{{0x1000}, {0x1300, {0}}}, {{0x1007, {0}}}}),
                makeNode(0x30, {{{0x1100, {0}}}})});
    t.startRun(3);
    t.provisioned(1, 0x10);
    t.preconfigure(0x10);
    t.rig.delays.advance(0);
    t.generic(GenericUiEvent::Done, 0x11);
    t.rig.delays.advance(250);

    t.provisioned(2, 0x20);
    t.preconfigure(0x20);
    t.rig.delays.advance(200);
    t.cfg(CfgOp::ModelAppBind, CfgPhase::Fail, 0x20, 0x20, 0x1000, 0x02);
    t.rig.delays.advance(200);
    t.generic(GenericUiEvent::Done, 0x21);
    t.rig.delays.advance(250);

    t.provisioned(3, 0x30);
    t.preconfigure(0x30);
    t.rig.delays.advance(9000);  // the sensor never answers
    t.rig.delays.advance(250);
    t.rig.result("ProvDone OK", 3, 0x30);  // nothing: the run is over
    ASSERT_FALSE(t.panel->isRunning());

    EXPECT_EQ(t.cell(2, Col::ConfigurationColumn).state, int(WorkflowState::DoneWithFailures));
    EXPECT_EQ(t.cell(3, Col::SettingsColumn).state, int(WorkflowState::Failed));
    ASSERT_NE(t.cellWidget(2, Col::ConfigurationColumn), nullptr);
    ASSERT_NE(t.cellWidget(3, Col::SettingsColumn), nullptr);
    EXPECT_EQ(t.cellWidget(1, Col::ConfigurationColumn), nullptr);
    for (QWidget* w : {t.cellWidget(2, Col::ConfigurationColumn), t.cellWidget(3, Col::SettingsColumn)})
        EXPECT_TRUE(w->findChild<QPushButton*>()->isEnabled());
    uitest::saveScreenshot(t.dialog.get(), "add_device_dialog_failed_row_retry");
}

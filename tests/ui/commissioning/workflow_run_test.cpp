// The per-row workflow of the add-device panel: each provisioned node runs
// pre-configuration, configuration and settings before the next device is
// provisioned; the rows' cells and Retry controls follow.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>

#include "host/support/DebugCapture.h"
#include "host/support/WrapperHarness.h"
#include "support/WorkflowRig.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/ScanResultsView.h"
#include "ui/commissioning/UIPreConfigController.h"

using namespace commtest;
using commissioningtest::makeNode;

namespace {

using Col = UnprovDevicesModel::Column;
// Cells hold their state as a plain int, so the enum value is converted once for the comparisons.
constexpr int kDone = int(WorkflowState::Done);

// The rig is a base class so that test bodies can call its helpers directly. Each test gets a new
// fixture object, and with it a new panel and clock.
class Workflow : public ::testing::Test, public WorkflowRig {
protected:
    // A light at `unicast` whose models all hold AppKey 0: OnOff, then the
    // Power OnOff Setup Server on its second element.
    static UiNodeDetails boundLight(quint16 unicast) {
        // Element addresses count up from the unicast address: for 0x10 the second element is
        // 0x11. Model 0x0000, the Configuration Server, works with the device key, so its missing
        // AppKey does not make the node count as unbound.
        return makeNode(unicast, {{{0x0000}, {0x1000, {0}}, {0x1300, {0}}}, {{0x1007, {0}}}});
    }
};

}  // namespace

TEST_F(Workflow, two_devices_run_strictly_one_after_the_other) {
    // Created before the run so that a start of the runner at any point would be counted.
    QSignalSpy runnerStarted(panel->profileRunner(), &ProfileRunner::started);
    snapshot({boundLight(0x10), boundLight(0x20)});
    startRun(2);
    provisioned(1, 0x10);
    preconfigure(0x10);
    // All bound: configuration is Done without the runner, settings go out at once.
    rig.delays.advance(0);
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).state, kDone);
    EXPECT_EQ(runnerStarted.count(), 0);
    ASSERT_EQ(audits("generic_onpowerup_set_unack").size(), 1);
    // The setting goes to the element that holds the Power OnOff Setup Server, 0x10 + 1, and not
    // to the node's first address.
    EXPECT_EQ(audits("generic_onpowerup_set_unack")[0].value("dst").toString(), "0X0011");
    EXPECT_EQ(cell(1, Col::SettingsColumn).text, "On PowerUp");
    EXPECT_EQ(rig.provisioned(), (QList<int>{1}));  // the second device waits for the whole row

    generic(GenericUiEvent::Done, 0x11);
    for (int column : {Col::ProvisioningColumn, Col::CompositionColumn, Col::AppKeyColumn, Col::ConfigurationColumn,
                       Col::SettingsColumn})
        EXPECT_EQ(cell(1, column).state, kDone) << column;
    // The row is complete, but the next device waits for a delayed step; these 250 ms on the test
    // clock let it run.
    rig.delays.advance(250);
    EXPECT_EQ(rig.provisioned(), (QList<int>{1, 2}));
    EXPECT_EQ(cell(2, Col::CompositionColumn).state, int(WorkflowState::Idle));

    provisioned(2, 0x20);
    preconfigure(0x20);
    rig.delays.advance(0);
    generic(GenericUiEvent::Done, 0x21);
    rig.delays.advance(250);
    EXPECT_FALSE(panel->isRunning());
    EXPECT_EQ(cell(2, Col::SettingsColumn).state, kDone);
    // Two nodes, two keys: one from each pre-configuration and none from configuration.
    EXPECT_EQ(rig.calls.count("cfgAppKeyAdd"), 2);
}

TEST_F(Workflow, a_node_given_the_key_by_pre_configuration_gets_no_second_appkey_add) {
    // The snapshot does not list the key yet; one model is unbound.
    snapshot({makeNode(0x10, {{{0x0000}, {0x1000}}}, {})});
    startRun(1);
    provisioned(1, 0x10);
    preconfigure(0x10);
    EXPECT_EQ(rig.calls.count("cfgAppKeyAdd"), 1);
    // The runner's first task is sent after a pause, which this step covers.
    rig.delays.advance(200);
    ASSERT_EQ(rig.calls.count("cfgModelAppBind"), 1);
    // The snapshot still shows no key on the node. If configuration planned from the snapshot
    // alone, it would send the key again and this count would be 2.
    EXPECT_EQ(rig.calls.count("cfgAppKeyAdd"), 1);
    // Only 0x1000 needs a bind; 0x0000 adds no task, so the counter starts at 0/1.
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).total, 1);
    EXPECT_EQ(status(), "Config idx=1 0/1");
    cfg(CfgOp::ModelAppBind, CfgPhase::Done, 0x10, 0x10, 0x1000);
    rig.delays.advance(200);
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).state, kDone);
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).done, 1);
    EXPECT_FALSE(panel->isRunning());  // neither a light nor a sensor: no settings
}

TEST_F(Workflow, a_refused_key_ends_the_row_before_configuration) {
    startRun(2);
    provisioned(1, 0x10);
    preconfigure(0x10, false);
    // No snapshot is given in this test, since the row must end before its models are looked at.
    EXPECT_EQ(cell(1, Col::AppKeyColumn).state, int(WorkflowState::Failed));
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).state, int(WorkflowState::Idle));
    rig.delays.advance(250);
    // A failed row does not stop the run: device 2 still gets its turn.
    EXPECT_EQ(rig.provisioned(), (QList<int>{1, 2}));
}

TEST_F(Workflow, failed_tasks_offer_a_retry_that_reruns_only_them) {
    // Two models lack the key, 0x1000 and 0x1300, which makes two bind tasks. One will fail and
    // the other succeed.
    snapshot({makeNode(0x10, {{{0x0000}, {0x1000}, {0x1300}}})});
    startRun(1);
    provisioned(1, 0x10);
    preconfigure(0x10);
    rig.delays.advance(200);
    cfg(CfgOp::ModelAppBind, CfgPhase::Fail, 0x10, 0x10, 0x1000, 0x02);
    // The runner carries on after a failed task, so the bind of 0x1300 still goes out and can be
    // answered below.
    rig.delays.advance(200);
    cfg(CfgOp::ModelAppBind, CfgPhase::Done, 0x10, 0x10, 0x1300);
    rig.delays.advance(200);
    const WorkflowCell config = cell(1, Col::ConfigurationColumn);
    EXPECT_EQ(config.state, int(WorkflowState::DoneWithFailures));
    EXPECT_EQ(config.done, 1);
    EXPECT_EQ(config.failed, 1);
    // The recovery controls of the row take the cell while the row runs on.
    EXPECT_EQ(cellWidget(1, Col::ConfigurationColumn), nullptr);
    // The light's settings end the run; the Retry widget comes back enabled.
    generic(GenericUiEvent::Done, 0x10);
    // This light has a single element, so its settings answer came from 0x10. The pause then
    // closes the run, and Retry is usable only after that.
    rig.delays.advance(250);
    ASSERT_FALSE(panel->isRunning());
    QWidget* retry = cellWidget(1, Col::ConfigurationColumn);
    ASSERT_NE(retry, nullptr);
    QPushButton* button = retry->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), "Retry failed config tasks");
    ASSERT_TRUE(button->isEnabled());
    QStringList texts;
    for (QLabel* label : retry->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    // One of two tasks is done and one failed. The widget shows these as separate labels, compared
    // in child order after empty ones are skipped.
    EXPECT_EQ(texts, (QStringList{"1/2", ", 1 failed"}));
    // Forgets the calls of the first run, so that what follows is the retry's own traffic.
    rig.calls.clear();
    button->click();
    rig.delays.advance(200);
    QStringList sent = rig.calls.slotNames();
    // Selecting the node is not a task, so it is left out of the comparison.
    sent.removeAll("cfgSelectNode");
    EXPECT_EQ(sent, QStringList{"cfgModelAppBind"});
    // Only 0x1000 is bound again; 0x1300 succeeded the first time and must not be repeated.
    EXPECT_EQ(rig.calls.callsOf("cfgModelAppBind")[0].args, (QVariantList{0x10, 0x1000u, 0}));
    cfg(CfgOp::ModelAppBind, CfgPhase::Done, 0x10, 0x10, 0x1000);
    rig.delays.advance(200);
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).state, kDone);
    EXPECT_EQ(cellWidget(1, Col::ConfigurationColumn), nullptr);
    EXPECT_EQ(audits("generic_onpowerup_set_unack").size(), 1);  // a retry runs no settings step
}

TEST_F(Workflow, cancel_clears_the_run_and_no_delayed_step_follows) {
    startRun(1);
    provisioned(1, 0x10);
    // Stops inside the pause before the composition request, so that a delayed step is pending
    // when the run is cancelled.
    rig.delays.advance(100);
    panel->cancelAll();
    // Moves far past that pause; a step that survived the cancel would fire now and show up as a
    // call.
    rig.delays.advance(10000);
    EXPECT_EQ(rig.calls.count("cfgCompositionGet"), 0);
    EXPECT_FALSE(panel->isRunning());
    EXPECT_FALSE(panel->preConfigController()->isBusy());
}

namespace {

// The node's recovery record is kept by the real host.
class WorkflowRecords : public Workflow {
protected:
    // The node is stored before the area opens so that the host has it when the record is saved.
    // The host's work is drained before the record is counted. A failed ASSERT leaves only this
    // helper, not the calling test.
    void holdRecord(ProvisionRecoveryStage stage) {
        rig.harness.storeNodes({stored});
        rig.harness.openArea();
        rig.w().saveProvisionRecovery(wrappertest::recoveryFor(stored, stage));
        rig.harness.drain();
        ASSERT_EQ(rig.w().provisionRecoveries().size(), 1u);
    }
    // Drains first so that saves still under way are seen. The address is fixed, so tests that use
    // this must provision their device as 0x10.
    ProvisionRecoveryRecord record() {
        rig.harness.drain();
        const auto [r, found] = rig.recovery.recordFor(0x10);
        EXPECT_TRUE(found);
        return r;
    }
    // A member rather than a local, so a test can change the node before holdRecord stores it.
    NodeRecord stored = wrappertest::makeNode(0x10);
};

}  // namespace

TEST_F(WorkflowRecords, failed_tasks_are_recorded_and_the_retry_hands_the_node_to_recovery) {
    holdRecord(ProvisionRecoveryStage::Composition);
    snapshot({makeNode(0x10, {{{0x0000}, {0x1000}}})});
    startRun(1);
    provisioned(1, 0x10);
    preconfigure(0x10);
    // The answered composition and key requests have moved the record on from Composition, before
    // any configuration task is sent.
    EXPECT_EQ(record().stage, ProvisionRecoveryStage::Configuration);
    rig.delays.advance(200);
    cfg(CfgOp::ModelAppBind, CfgPhase::Fail, 0x10, 0x10, 0x1000, 0x02);
    rig.delays.advance(200);
    const ProvisionRecoveryRecord r = record();
    EXPECT_EQ(r.stage, ProvisionRecoveryStage::Configuration);
    // The text gives the number of failed tasks, then the failed task with its node, element and
    // the meaning of status 0x02.
    EXPECT_EQ(r.lastError, "1 configuration task(s) failed. Bind: Generic OnOff Server (node=0X0010 elem=0X0010) "
                           "refused by the node: Invalid Model (0x02).");
    // The node is neither light nor sensor, so no settings step keeps the run alive after the last
    // task.
    ASSERT_FALSE(panel->isRunning());

    // The record's Retry takes the cell: the delegate draws it.
    QCoreApplication::sendPostedEvents();
    // The delegate is asked by model index, so the row is found through the device index in column
    // 1.
    QModelIndex configCell;
    for (int row = 0; row < panel->model()->rowCount(); ++row)
        if (panel->model()->index(row, 1).data().toInt() == 1) configCell = panel->model()->index(row, Col::ConfigurationColumn);
    EXPECT_TRUE(panel->delegate()->hasRetry(configCell));
    QSignalSpy started(&rig.recovery, &ProvisionRecoveryController::stageStarted);
    panel->retryFailedConfig(1);  // what the row's Retry button calls
    // With a stored record the retry goes to the recovery controller, which becomes busy with the
    // node's Configuration stage.
    EXPECT_TRUE(rig.recovery.isBusy());
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started[0][1].value<ProvisionRecoveryStage>(), ProvisionRecoveryStage::Configuration);
}

TEST_F(WorkflowRecords, settings_silence_is_recorded_as_settings_failed) {
    hosttest::DebugCapture debug;
    holdRecord(ProvisionRecoveryStage::Settings);
    // The sensor's only model already holds the key, so configuration has no tasks and the row
    // goes straight to settings.
    snapshot({makeNode(0x10, {{{0x1100, {0}}}})});
    startRun(1);
    provisioned(1, 0x10);
    preconfigure(0x10);
    rig.delays.advance(0);
    // Nothing answers the sensor request, so the 9 s limit runs out and must be reported once.
    rig.delays.advance(9000);
    EXPECT_EQ(debug.startingWith("[SCAN][SETTINGS] timeout").size(), 1);
    const ProvisionRecoveryRecord r = record();
    EXPECT_EQ(r.stage, ProvisionRecoveryStage::Settings);
    EXPECT_EQ(r.lastError, "No answer from the node within 9 s (sensor sensitivity).");
}

TEST_F(WorkflowRecords, no_models_after_twenty_polls_is_a_failed_configuration_that_keeps_its_record) {
    hosttest::DebugCapture debug;
    // Has to come before holdRecord, which hands this node to the host.
    stored.elements[0].models.clear();  // the node lists its element, and no model
    holdRecord(ProvisionRecoveryStage::Composition);
    startRun(2);
    provisioned(1, 0x10);
    preconfigure(0x10);
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).text, "Waiting for composition");
    // The models are polled every 250 ms: after 19 waits, 4750 ms, the row is still running, and
    // the twentieth, at 5000 ms, fails it.
    rig.delays.advance(19 * 250);
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).state, int(WorkflowState::Running));
    // The node's models arrive in time for nobody: the twentieth wait is the last.
    rig.delays.advance(250);
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).state, int(WorkflowState::Failed));
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).text, "No models");
    rig.delays.advance(250);
    // The settings step needs a configured node, so it must neither start nor touch its cell. The
    // run still moves on to device 2.
    EXPECT_TRUE(debug.startingWith("[SCAN][WORKFLOW] row_settings_start").isEmpty());
    EXPECT_EQ(cell(1, Col::SettingsColumn).state, int(WorkflowState::Idle));
    EXPECT_EQ(rig.provisioned(), (QList<int>{1, 2}));
    const ProvisionRecoveryRecord r = record();
    // The record stays at Configuration with a reason, which is what lets the row offer a retry.
    EXPECT_EQ(r.stage, ProvisionRecoveryStage::Configuration);
    EXPECT_EQ(r.lastError, "No models were available for configuration.");
    QCoreApplication::sendPostedEvents();
    QModelIndex configCell;
    for (int row = 0; row < panel->model()->rowCount(); ++row)
        if (panel->model()->index(row, 1).data().toInt() == 1) configCell = panel->model()->index(row, Col::ConfigurationColumn);
    EXPECT_TRUE(panel->delegate()->hasRetry(configCell));
}

TEST_F(WorkflowRecords, a_first_record_stored_after_its_time_out_says_why_the_row_stopped) {
    holdRecord(ProvisionRecoveryStage::Composition);
    startRun(1);
    // Reports the provisioning alone. The rig's provisioned() would also report the record as
    // written, and here that report has to be late.
    rig.result(QStringLiteral("ProvDone OK"), 1, 0x10);
    rig.delays.advance(ScanPanel::kRecoverySaveTimeoutMs);
    EXPECT_EQ(cell(1, Col::CompositionColumn).state, int(WorkflowState::Failed));
    EXPECT_EQ(cell(1, Col::CompositionColumn).text, "Recovery save failed");
    // Without a record reported as saved, the row stops before it sends the node any request.
    EXPECT_EQ(rig.calls.count("cfgCompositionGet"), 0);
    // The write report comes in after the row has failed. The record then exists, and must tell
    // why its row stopped.
    emit rig.w().provisionRecoveryWriteFinished(0x10, 0, true, false);
    const ProvisionRecoveryRecord r = record();
    EXPECT_EQ(r.stage, ProvisionRecoveryStage::Composition);
    EXPECT_EQ(r.lastError, "The recovery record was saved too late.");
}

TEST_F(Workflow, a_proxy_that_never_opens_for_configuration_fails_the_row) {
    rig.w().setUseGatt(true);
    snapshot({makeNode(0x10, {{{0x0000}, {0x1000}}})});
    startRun(1);
    provisioned(1, 0x10);
    // Pre-configuration over the proxy.
    emit rig.w().ioStateChanged(true);
    rig.delays.advance(300);
    cfg(CfgOp::CompositionGet, CfgPhase::Done, 0x10);
    rig.delays.advance(500);
    cfg(CfgOp::GattProxyGet, CfgPhase::Done, 0x10, 0, 0, 1);
    rig.delays.advance(2000);
    cfg(CfgOp::AppKeyAdd, CfgPhase::Done, 0x10);
    rig.delays.advance(1000);  // the fresh snapshot's wait
    // One opening for pre-configuration and one for configuration. Only the first is answered with
    // ioStateChanged, so the second is left waiting.
    ASSERT_EQ(rig.calls.count("openGattProxy"), 2);
    EXPECT_TRUE(panel->isRunning());
    // The run must not hang on a proxy that stays silent, so this moves the clock past the wait
    // for it.
    rig.delays.advance(30000);  // no answer from the proxy
    // The planned bind counts as failed although it was never sent, so the cell reads as finished
    // with failures.
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).state, int(WorkflowState::DoneWithFailures));
    EXPECT_EQ(rig.calls.count("cfgModelAppBind"), 0);
    rig.delays.advance(250);
    EXPECT_FALSE(panel->isRunning());
}

// The radio ended the scan before the run: its reason stands for that scan,
// and what the run left on the status line is the run's own outcome.
TEST(WorkflowAfterAnEndedScan, the_status_line_tells_the_run_not_the_scan_the_radio_ended) {
    // The good run expects an empty status line: the reason of the ended scan must not return once
    // the run is over. The failed run expects the device's MAC, the step and the cause.
    const struct {
        const char* name;
        std::function<void(WorkflowRig&)> run;
        QString status;
    } cases[] = {
        {"fails", [](WorkflowRig& r) { r.rig.result(QStringLiteral("ProvDone TIMEOUT"), 1, 0); },
         macFor(1) + ": Provisioning failed: Provisioning timed out: the device stopped answering."},
        {"goes_well",
         [](WorkflowRig& r) {
             r.provisioned(1, 0x10);
             r.preconfigure(0x10);
             r.rig.delays.advance(0);
             r.generic(GenericUiEvent::Done, 0x11);
         },
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so neither the status line nor the scanned devices carry over.
        WorkflowRig r;
        r.snapshot({makeNode(0x10, {{{0x0000}, {0x1000, {0}}, {0x1300, {0}}}, {{0x1007, {0}}}})});
        UiEvent scan;
        scan.kind = UiEventKind::ScanStarted;
        // Plays the wrapper's scan events through the test peer. The same event object is used for
        // start and stop, with a message only for the stop.
        MeshHostWrapperTestPeer::provUi(r.rig.w(), scan);
        r.rig.scan(device(1));
        scan.kind = UiEventKind::ScanStopped;
        scan.message = "Bluetooth is turned off.";
        MeshHostWrapperTestPeer::provUi(r.rig.w(), scan);
        // Makes sure the scan's reason is on the line first; otherwise the empty line expected
        // after a good run would prove nothing.
        ASSERT_EQ(r.status().toStdString(), "Scan stopped: Bluetooth is turned off.");

        r.startRun(1);
        c.run(r);
        // Lets the step after the row run, so the text is read once the run has ended.
        r.rig.delays.advance(250);
        ASSERT_FALSE(r.panel->isRunning());
        const QLabel* label = r.panel->findChild<QLabel*>(QStringLiteral("labelStatus"));
        EXPECT_EQ(label->text().toStdString(), c.status.toStdString());
        // The tooltip must follow the label, also when the line is cleared, or it would keep the
        // old scan message.
        EXPECT_EQ(label->toolTip().toStdString(), c.status.toStdString());
    }
}

// A node whose commissioning stopped: the tree's Retry cell, its spinner
// while the recovery runs, the runs that keep it waiting, and the outcomes
// of recovery and configuration in the panel's status line. The record is
// stored by the real host; then its worker stops and the test answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "access/CfgController.h"
#include "host/support/WrapperHarness.h"
#include "ui/commissioning/support/ManualDelays.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/common/ComPortController.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperCallLog.h"

using namespace treetest;
using Peer = MeshHostWrapperTestPeer;
using Stage = ProvisionRecoveryStage;

namespace {

// These tests drive a real panel over a wrapper whose host has been stopped, so nothing answers
// except what a test emits itself. The fixture stores two nodes but a recovery record for only
// one, which leaves the other as the control case. Requests go out through the wrapper and are
// counted, time moves only when a test advances the delays, and answers come back as emitted
// wrapper signals. Checks then read the tree's cell widgets and the panel's status and summary
// signals.
constexpr quint16 kNode = 5;
constexpr quint16 kOther = 9;

class RecoveryCell : public ::testing::Test {
protected:
    RecoveryCell()
    {
        // The order matters from here on: the record needs its node in the store, and it is saved
        // and drained while the host still runs.
        h.storeNodes({stored, wrappertest::makeNode(kOther)});
        h.openArea();
        ProvisionRecoveryRecord r = wrappertest::recoveryFor(stored, Stage::AppKey);
        r.lastError = "AppKey Add failed.";
        h.wrapper->saveProvisionRecovery(r);
        h.drain();
        h.wrapper->meshHost()->stop();
        // Events posted up to the stop are delivered before the running flag is set again, so none
        // of them can arrive later and undo it.
        QCoreApplication::sendPostedEvents();
        Peer::setBackendRunning(*h.wrapper, true);
        com.setStateForTesting(ComPortController::Open, true);
        // The snapshot is applied before the panel is built, so both node rows come from data the
        // store already holds.
        UiBusEvent e;
        e.kind = UiBusEvent::NodesSnapshot;
        e.value = QVariant::fromValue(QList<UiNodeDetails>{ctlLight(kNode, QStringLiteral("Desk 1")),
                                                           ctlLight(kOther, QStringLiteral("Desk 2"))});
        h.wrapper->uiStore()->apply(e);
        panel = std::make_unique<ProvPanel>(h.wrapper.get(), &com, &rc, nullptr);
        panel->resize(380, 360);
        panel->show();
        QCoreApplication::sendPostedEvents();
    }

    QTreeView* view() const { return panel->findChild<QTreeView*>(QStringLiteral("treeViewNodes")); }
    // The widget over a node row's second column.
    QWidget* cellOf(int unicast) const
    {
        const QModelIndex row = panel->findNodeRow(unicast);
        for (const QPointer<QWidget>& w : panel->rowWidgetsForTesting()) {
            if (!w) continue;
            const auto index = w->property("actionIndex").value<QPersistentModelIndex>();
            if (index.isValid() && index.column() == 1 && index.row() == row.row() && !index.parent().isValid())
                return w;
        }
        return nullptr;
    }
    // Null means either that the row has no cell widget or that its cell holds something else,
    // such as the spinner.
    QPushButton* retryOf(int unicast) const
    {
        QWidget* cell = cellOf(unicast);
        return cell ? cell->findChild<QPushButton*>(QStringLiteral("recoveryRetry")) : nullptr;
    }
    // Posted events are delivered first, then the event loop runs once for whatever they started.
    void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Declaration order is a rule here: com and rc are built from h's wrapper, and panel, which is
    // given raw pointers to all three, comes last so that it is destroyed first.
    NodeRecord stored = wrappertest::makeNode(kNode);
    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    commissioningtest::ManualDelays delays;
    uitest::WrapperCallLog calls;
    uitest::DialogScript dialogs;
    ProvisionRecoveryController rc{h.wrapper.get(), &com};
    std::unique_ptr<ProvPanel> panel;
};

}  // namespace

TEST_F(RecoveryCell, a_stopped_node_offers_retry_then_shows_the_spinner_and_the_outcome)
{
    QSignalSpy status(panel.get(), &ProvPanel::operationStatusChanged);
    const QModelIndex row = panel->findNodeRow(kNode);
    ASSERT_TRUE(row.isValid());
    // A row with a cell in its second column must not span its first column across the view; the
    // row without a record still does.
    EXPECT_FALSE(view()->isFirstColumnSpanned(row.row(), QModelIndex()));
    EXPECT_TRUE(view()->isFirstColumnSpanned(panel->findNodeRow(kOther).row(), QModelIndex()));
    QPushButton* retry = retryOf(kNode);
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "Retry");
    // The text joins the record's stage and its lastError: "AppKey" and "AppKey Add failed." give
    // "Retry AppKey: AppKey Add failed."
    EXPECT_EQ(retry->toolTip(), "Retry AppKey: AppKey Add failed.");
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_EQ(retryOf(kOther), nullptr);
    uitest::saveScreenshot(panel.get(), QStringLiteral("tree_recovery_retry"));

    QTest::mouseClick(retry, Qt::LeftButton);
    settle();
    ASSERT_TRUE(rc.isBusy());
    EXPECT_EQ(calls.count("cfgSelectNode"), 1);
    // The cell is looked up afresh after the click, because the run replaces its contents and the
    // earlier button pointer may no longer be valid.
    ASSERT_EQ(retryOf(kNode), nullptr);
    auto* spinner = cellOf(kNode) ? cellOf(kNode)->findChild<SpinnerWidget*>() : nullptr;
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->toolTip(), "Retrying AppKey");
    EXPECT_TRUE(spinner->isVisibleTo(cellOf(kNode)));
    // The arguments are the text, whether work is in progress and whether it failed: true, false
    // during the run, and false, true after the refusal below.
    EXPECT_EQ(status.last(), (QVariantList{"Retrying AppKey of 0x0005...", true, false}));
    uitest::saveScreenshot(panel.get(), QStringLiteral("tree_recovery_spinner"));

    // The key is refused: the stage fails with its reason, and Retry is back.
    delays.advance(UIPreConfigController::kAppKeyAddDelayMs);
    ASSERT_EQ(calls.count("cfgAppKeyAdd"), 1);
    // The refusal takes two signals: this event carries status 0x04, which becomes the reason
    // "Invalid NetKey Index (0x04)", and the write-finished signal then ends the stage.
    CfgUiEvent ev;
    ev.op = CfgOp::AppKeyAdd;
    ev.phase = CfgPhase::Fail;
    ev.unicast = kNode;
    ev.status = 0x04;
    emit h.wrapper->cfgUiEventReceived(ev);
    emit h.wrapper->provisionRecoveryWriteFinished(kNode, int(Stage::AppKey), true, false);
    settle();
    EXPECT_FALSE(rc.isBusy());
    const QString reason = QStringLiteral("AppKey Add refused by the node: Invalid NetKey Index (0x04).");
    EXPECT_EQ(status.last(), (QVariantList{"AppKey of 0x0005 failed: " + reason, false, true}));
    ASSERT_NE(retryOf(kNode), nullptr);
    EXPECT_TRUE(retryOf(kNode)->isEnabled());
}

TEST_F(RecoveryCell, retry_and_model_requests_wait_for_a_run_that_selects_another_node)
{
    UIPreConfigController* pre = panel->configController()->preConfigController();
    // The run is on the other node, yet it must disable this node's Retry as well.
    pre->enqueueNode(kOther, false);
    ASSERT_TRUE(pre->isBusy());
    ASSERT_NE(retryOf(kNode), nullptr);
    EXPECT_FALSE(retryOf(kNode)->isEnabled());
    // A disabled button ignores the click, so no recovery may start, neither now nor after the
    // cancel.
    QTest::mouseClick(retryOf(kNode), Qt::LeftButton);
    settle();
    EXPECT_FALSE(rc.isBusy());
    pre->cancel();
    settle();
    EXPECT_TRUE(retryOf(kNode)->isEnabled());

    // While the recovery runs, the tree's configuration requests wait.
    rc.retry(kNode);
    settle();
    ASSERT_TRUE(rc.isBusy());
    // The refusal is also shown to the user, in exactly one dialog.
    EXPECT_FALSE(panel->ensureFreeForConfig());
    EXPECT_EQ(dialogs.titles(), QStringList{"Commissioning in progress"});
}

TEST_F(RecoveryCell, configuration_outcomes_reach_the_status_line_and_the_summary)
{
    QSignalSpy status(panel.get(), &ProvPanel::operationStatusChanged);
    QSignalSpy summary(panel.get(), &ProvPanel::operationSummaryChanged);
    UIConfigController* config = panel->configController();
    ConfigMenuTarget target;
    target.nodeUnicast = kNode;
    target.elementAddress = kNode;
    target.modelId = 0x1000;
    target.appKeyIndex = 0;
    config->subscribeModel(target, 0xC001, [] { return true; });
    ASSERT_EQ(calls.count("cfgModelSubAdd"), 1);
    // The event repeats the request's node, element, model and group address, so that it can be
    // matched to the subscription just sent.
    CfgUiEvent ev;
    ev.op = CfgOp::SubAdd;
    ev.phase = CfgPhase::Fail;
    ev.unicast = kNode;
    ev.elementAddress = kNode;
    ev.modelId = 0x1000;
    ev.address = 0xC001;
    ev.status = 0x01;  // Invalid Address
    emit h.wrapper->cfgUiEventReceived(ev);
    ASSERT_FALSE(status.isEmpty());
    EXPECT_TRUE(status.last()[0].toString().startsWith(QStringLiteral("SubAdd \u2717 failed"))) << status.last()[0].toString().toStdString();
    EXPECT_EQ(status.last()[2].toBool(), true);

    // The tree's own pre-configuration: a refused key says why.
    config->preConfigController()->enqueueNode(kNode, true);
    delays.advance(UIPreConfigController::kAppKeyAddDelayMs);
    ASSERT_EQ(calls.count("cfgAppKeyAdd"), 1);
    CfgUiEvent key;
    key.op = CfgOp::AppKeyAdd;
    // The phase is Done, but the non-zero status 0x05 must still be reported as a failure with its
    // reason.
    key.phase = CfgPhase::Done;
    key.unicast = kNode;
    key.status = 0x05;
    emit h.wrapper->cfgUiEventReceived(key);
    EXPECT_EQ(status.last()[0].toString(),
              "0X0005: KEYADD FAILED: AppKey Add refused by the node: Insufficient Resources (0x05).");
    EXPECT_EQ(status.last()[2].toBool(), true);

    // The signal is emitted directly, so this checks only that the panel passes it on once, with
    // the first count and the failure list in their places.
    emit config->assignSummaryChanged(3, 1, {"a", "b", "c"}, {"d - timed out"});
    ASSERT_EQ(summary.count(), 1);
    EXPECT_EQ(summary[0][0].toInt(), 3);
    EXPECT_EQ(summary[0][3].toStringList(), QStringList{"d - timed out"});
}

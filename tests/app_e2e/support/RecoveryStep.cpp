#include "support/RecoveryStep.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "host/MeshHostWrapper.h"
#include "support/InstallerRun.h"
#include "support/InstallerSteps.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "ui/common/ComPortController.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "ui/tree/ProvPanel.h"

namespace apptest {

namespace {

bool hasRecord(ApplicationRun& run, uint16_t unicast)
{
    for (const ProvisionRecoveryRecord& r : run.wrapper()->provisionRecoveries())
        if (r.unicast == unicast) return true;
    return false;
}

// The tree's Retry of the node row, when it shows one.
QPushButton* treeRetryOf(ApplicationRun& run, uint16_t unicast)
{
    ProvPanel* tree = run.window()->sidePanel()->provPanel();
    const QModelIndex row = tree->findNodeRow(unicast);
    if (!row.isValid()) return nullptr;
    tree->findChild<QTreeView*>()->scrollTo(row);
    for (const QPointer<QWidget>& w : tree->rowWidgetsForTesting()) {
        const auto index = w ? w->property("actionIndex").value<QPersistentModelIndex>() : QPersistentModelIndex();
        if (!index.isValid() || index.parent().isValid() || index.row() != row.row()) continue;
        if (auto* b = w->findChild<QPushButton*>(QStringLiteral("recoveryRetry")); b && b->isVisible()) return b;
    }
    return nullptr;
}

void connectDongle(ApplicationRun& run)
{
    auto* connect = run.window()->sidePanel()->comPanel()->findChild<QPushButton*>(QStringLiteral("pushButton"));
    ASSERT_NE(connect, nullptr);
    ASSERT_TRUE(waitFor([connect] { return connect->isEnabled(); }));
    if (!run.com()->connected()) QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&run] { return run.com()->connected() && run.wrapper()->hasNetKeys(); }));
}

}  // namespace

void finishStoppedLightAfterRestart(ApplicationRun& run, SimulatedSite& site, size_t node, uint8_t tag)
{
    using Col = UnprovDevicesModel::Column;
    connectDongle(run);  // the scan listens through the dongle
    if (::testing::Test::HasFatalFailure()) return;
    // AppKey Add is the first segmented message the light is sent: it hears none.
    site.onNodes([&] {
        sim::SimPduFault deaf;
        deaf.direction = sim::SimPduFault::Direction::Incoming;
        deaf.kind = sim::SimPduFault::Kind::Segment;
        deaf.count = -1;
        site.node(node).addFault(deaf);
        return 0;
    });
    QPushButton* add = run.window()->sidePanel()->form()->btnAddDevice;
    int appKeyState = -1;
    const bool shown = withModalDialog([add] { QTest::mouseClick(add, Qt::LeftButton); },
                                       [&](QDialog* dialog) {
                                           std::function<int(uint8_t)> rowOf;
                                           addSelectedAndWait(dialog, {tag}, rowOf);
                                           if (::testing::Test::HasFatalFailure()) return;
                                           UnprovDevicesModel* model = dialog->findChild<ScanPanel*>()->model();
                                           appKeyState = model->index(rowOf(tag), Col::AppKeyColumn)
                                                             .data(UnprovDevicesModel::WorkflowStateRole)
                                                             .toInt();
                                           saveStepScreenshot(dialog, QStringLiteral("add_device_stopped_at_appkey"));
                                           if (auto* close = dialog->findChild<QPushButton*>(QStringLiteral("btnDialogClose")))
                                               QTest::mouseClick(close, Qt::LeftButton);
                                       },
                                       kCommissionWait);
    ASSERT_TRUE(shown) << "\"Add Device Into Network\" did not open";
    ASSERT_EQ(appKeyState, int(WorkflowState::Failed)) << "the light's AppKey stage did not stop";
    const uint16_t unicast = site.onNodes([&] { return site.node(node).primaryAddress(); });
    ASSERT_NE(unicast, 0);
    ASSERT_TRUE(waitFor([&] { return hasRecord(run, unicast); })) << "the stopped light has no recovery record";

    ASSERT_TRUE(run.quit());
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(waitFor([&] { return hasRecord(run, unicast); })) << "the record did not survive the restart";
    connectDongle(run);
    if (::testing::Test::HasFatalFailure()) return;
    site.onNodes([&] {
        site.node(node).clearFaults();
        return 0;
    });
    QPushButton* retry = nullptr;
    ASSERT_TRUE(waitFor([&] { return (retry = treeRetryOf(run, unicast)) && retry->isEnabled(); }))
        << "the tree offers no Retry for the stopped light";
    EXPECT_TRUE(retry->toolTip().startsWith(QStringLiteral("Retry AppKey"))) << retry->toolTip().toStdString();
    saveStepScreenshot(run.window(), QStringLiteral("tree_retry"));
    // Rebuilds replace the button: it is looked up again and clicked as the button takes a click.
    retry = treeRetryOf(run, unicast);
    ASSERT_NE(retry, nullptr);
    retry->click();
    // The record goes only once the Settings stage has ended well.
    EXPECT_TRUE(waitFor([&] { return !hasRecord(run, unicast); }, kCommissionWait))
        << "the Retry did not finish the light";
    EXPECT_TRUE(everyModelBound(site, node));
    EXPECT_EQ(treeRetryOf(run, unicast), nullptr);
}

}  // namespace apptest

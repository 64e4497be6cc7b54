// Linking mode's row controls: link buttons on channel and sensor rows, the
// failure mark and "Re-configure" of a failed linkage, the spinner and the
// label note while it is configured; and no state queries during an assign run.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include "host/support/WrapperHarness.h"
#include "storage/support/TempExecutableDir.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/ComPortController.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/ReadyLink.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using namespace treetest;

namespace {

// Exercises the buttons, marks and spinner that linking mode puts on tree rows, with one light and
// one sensor behind a port made ready for the test. Controls are found by accessible name or
// tooltip and matched to a row through the model index stored on their container. A linkage is
// followed from commit to failure and into a second run, with the channel label and controls
// checked at each stage. Another test compares the counts of audited commands to show that state
// queries pause during an assign run.
class LinkWidgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeLinkReady(h, com);
        UiBusEvent e;
        e.kind = UiBusEvent::NodesSnapshot;
        e.value = QVariant::fromValue(QList<UiNodeDetails>{ctlLight(0x0002, QStringLiteral("Desk")),
                                                           sensor(0x0010, QStringLiteral("Hall"))});
        h.wrapper->uiStore()->apply(e);
        panel.resize(380, 300);
    }
    // The named buttons of every row control, shown or not.
    QList<QWidget*> controls(const QString& name)
    {
        QList<QWidget*> out;
        // Row widgets can be deleted on a rebuild, leaving a null pointer behind, hence the test
        // before use. The search covers what is inside the row widget, not the widget itself.
        for (const QPointer<QWidget>& w : panel.rowWidgetsForTesting())
            if (w)
                for (QWidget* b : w->findChildren<QWidget*>())
                    if (b->accessibleName() == name || b->toolTip() == name) out.append(b);
        return out;
    }
    // Counts since the start of the test, so a caller interested in one step has to compare it
    // with an earlier count.
    int commandCount(const QString& action)
    {
        int n = 0;
        for (const QJsonObject& r : h.audits)
            if (r.value(QStringLiteral("action")).toString() == action) ++n;
        return n;
    }
    // The named control on the light's channel row.
    QWidget* onChannel(const QString& name)
    {
        // First child of the first node. This is the channel row in the channel view; in the
        // element view it would be the AppKeys folder.
        const QModelIndex row = panel.treeModelForTesting()->index(0, 0, panel.treeModelForTesting()->index(0, 0));
        for (QWidget* w : controls(name)) {
            QWidget* c = w;
            // The named widget may sit inside a container, so this climbs until a parent holds an
            // index: actionIndex for buttons, progressIndex for the spinner.
            while (c && !c->property("actionIndex").isValid() && !c->property("progressIndex").isValid())
                c = c->parentWidget();
            const QVariant index = c ? (c->property("actionIndex").isValid() ? c->property("actionIndex")
                                                                              : c->property("progressIndex"))
                                     : QVariant();
            // The controls belong to another column, so the index is moved to column 0 before
            // comparing. An index whose row is gone is invalid and matches nothing.
            if (QModelIndex(index.value<QPersistentModelIndex>()).siblingAtColumn(0) == row) return w;
        }
        return nullptr;
    }
    QString channelText() { return panel.treeModelForTesting()->item(0)->child(0)->text(); }

    testsupport::TempExecutableDir exe;
    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    // Takes pointers to the wrapper and the port controller, so both are declared above it and
    // outlive it.
    ProvPanel panel{h.wrapper.get(), &com, nullptr, nullptr};
};

}  // namespace

TEST_F(LinkWidgets, linking_mode_gives_channel_and_sensor_rows_a_link_button_in_place_of_their_controls) {
    panel.findChild<QCheckBox*>(QStringLiteral("checkBoxLinkageMode"))->setChecked(true);
    QStringList rows;
    for (QWidget* w : controls(QStringLiteral("Link with map device")))
        rows << QModelIndex(w->parentWidget()->property("actionIndex").value<QPersistentModelIndex>()).siblingAtColumn(0).data().toString();
    // The sensor's node row and its channel row both take links.
    EXPECT_EQ(rows, QStringList({QStringLiteral("Channel 1"), QStringLiteral("SEN, 1 Ch, C0:FF:EE:00:00:10"),
                                 QStringLiteral("Channel 1")}));
    EXPECT_TRUE(controls(QStringLiteral("Open Controls")).isEmpty());
    EXPECT_TRUE(controls(QStringLiteral("Open Sensor Status")).isEmpty());
    // The light's row keeps a toggle (its state not reported yet); the sensor's has none.
    EXPECT_EQ(controls(QStringLiteral("State unknown: click to read and switch it")).size(), 1);
    // isHidden() is used because the panel is not shown in this test, where isVisible() would be
    // false for every control.
    for (QWidget* w : controls(QStringLiteral("Last configure failed"))) EXPECT_TRUE(w->isHidden());
    for (QWidget* w : controls(QStringLiteral("Re-configure"))) EXPECT_TRUE(w->isHidden());

    // In the element view a sensor element takes no link of its own: its node row has it.
    panel.setAdvancedMode(true);
    rows.clear();
    for (QWidget* w : controls(QStringLiteral("Link with map device")))
        rows << QModelIndex(w->parentWidget()->property("actionIndex").value<QPersistentModelIndex>()).siblingAtColumn(0).data().toString();
    // Both light elements take links, but the sensor's own element is missing from the list. Its
    // node label also includes the name "Hall", which the channel view leaves out.
    EXPECT_EQ(rows, QStringList({QStringLiteral("Elem 0x0002 (5m) (srv)"), QStringLiteral("Elem 0x0003 (1m) (srv)"),
                                 QStringLiteral("SEN, 1 Ch, Hall, C0:FF:EE:00:00:10")}));
}

TEST_F(LinkWidgets, a_failed_linkage_offers_re_configure_which_runs_its_input_again) {
    panel.findChild<QCheckBox*>(QStringLiteral("checkBoxLinkageMode"))->setChecked(true);
    // isVisible() is true just when all parents are shown too, so the checks below need the panel
    // on screen.
    panel.show();
    const QString key = QStringLiteral("element:2");
    // The plain label leaves out the progress note, so it can serve as the expected text before,
    // during and after a run.
    const QString label = panel.treeModelForTesting()->item(0)->child(0)->data(tree::PlainLabelRole).toString();
    ConfigInputTable input;
    input[0x0002][0x0002].subscriptions = {0xC001};
    panel.linkage()->commitLinkChange(key, input, LinkSaveStep());
    // The note appears at once on commit, before any progress is known, and so reads 0/0.
    EXPECT_EQ(channelText(), label + QStringLiteral("    0/0"));
    EXPECT_EQ(controls(QStringLiteral("Configuring linkage")).size(), 1);
    // The port closes before the run starts: it fails.
    uitest::DialogScript dialogs;
    // Queued ahead of the failure, so that a message box raised by it is answered and does not
    // block the test.
    dialogs.answer(QMessageBox::Ok);
    com.setStateForTesting(ComPortController::Idle, false);
    // The controller's state and the wrapper's open flag are separate, so both are closed here and
    // both are opened again before the second run.
    MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, false);
    // The failure arrives through the event loop, so it has to be pumped until the key is listed
    // as failed.
    ASSERT_TRUE(uitest::pumpUntil([&] { return panel.linkage()->failedKeys().contains(key); }));
    com.setStateForTesting(ComPortController::Open, true);
    MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, true);

    EXPECT_EQ(channelText(), label);
    // Checked for null first, since the next lines use the pointer directly.
    ASSERT_NE(onChannel(QStringLiteral("Re-configure")), nullptr);
    EXPECT_TRUE(onChannel(QStringLiteral("Re-configure"))->isVisible());
    EXPECT_TRUE(onChannel(QStringLiteral("Last configure failed"))->isVisible());
    EXPECT_TRUE(onChannel(QStringLiteral("Link with map device"))->isEnabled());
    EXPECT_TRUE(controls(QStringLiteral("Configuring linkage")).isEmpty());
    EXPECT_FALSE(uitest::saveScreenshot(&panel, QStringLiteral("tree_link_failed")).isEmpty());

    // Runs the failed input again without a new commit; the key is active as soon as click()
    // returns.
    static_cast<QPushButton*>(onChannel(QStringLiteral("Re-configure")))->click();
    EXPECT_TRUE(panel.linkage()->activeKeys().contains(key));
    EXPECT_FALSE(onChannel(QStringLiteral("Re-configure"))->isVisible());
    EXPECT_FALSE(onChannel(QStringLiteral("Last configure failed"))->isVisible());
    // Disabled while its linkage is being configured, whereas after the failure it was enabled for
    // another try.
    EXPECT_FALSE(onChannel(QStringLiteral("Link with map device"))->isEnabled());
    // Emits the controller's signal by hand, so 1 of 3 reaches the label as "1/3" without waiting
    // for real progress.
    emit panel.findChild<UIConfigController*>()->assignProgressChanged(1, 3);
    EXPECT_EQ(channelText(), label + QStringLiteral("    1/3"));
    QWidget* spinner = onChannel(QStringLiteral("Configuring linkage"));
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(uitest::saveScreenshot(&panel, QStringLiteral("tree_link_configuring")).isEmpty());
}

TEST_F(LinkWidgets, no_state_queries_while_an_assign_run_is_active) {
    auto* config = panel.findChild<UIConfigController*>();
    ConfigInputTable plan;
    plan[0x0002][0x0002].subscriptions = {0xC001};
    config->startAssign(plan, [] { return true; }, 0, 0);
    // Without an active run the unchanged counts below would prove nothing.
    ASSERT_TRUE(config->isAssignActive());
    // Taken after the start, because queries may already have gone out while the fixture was set
    // up.
    const int before = commandCount("generic_onoff_get");
    panel.rebuildTopologyTree(true);
    panel.refreshNodeStates();
    // Gives queries that were merely queued or delayed a chance to go out and be counted.
    uitest::pumpFor(std::chrono::milliseconds(40));
    EXPECT_EQ(commandCount("generic_onoff_get"), before);
    EXPECT_EQ(commandCount("sensor_descriptor_get"), 0);

    config->cancelAll();
    // Cancelling may take effect later, so the loop runs until the controller reports that it is
    // idle.
    ASSERT_TRUE(uitest::pumpUntil([&] { return !config->isAssignActive(); }));
    panel.rebuildTopologyTree(true);
    // The same rebuild now does send queries, which shows that the active run was what held them
    // back.
    EXPECT_GT(commandCount("generic_onoff_get"), before);
}

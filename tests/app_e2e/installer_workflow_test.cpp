// An installer's day with the application, step by step against the
// simulated dongle and three simulated devices (a two-element CTL light, a
// switch and a sensor): a first start, a network, the connection, the
// commissioning, the floor plan, control, the Activity Log, a protected
// backup round trip, a firmware update, and a restart that finds it all again.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "host/MeshHostWrapper.h"
#include "sim/SimComposition.h"
#include "storage/DataFolders.h"
#include "support/ControlFailureStep.h"
#include "support/InstallerRun.h"
#include "support/InstallerSteps.h"
#include "support/RecoveryStep.h"
#include "ui/app/LogsPanel.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "ui/common/ComPortController.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "ui/map/Canvas.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/Screenshot.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

constexpr uint8_t kLightTag = 0x31;
constexpr uint8_t kSwitchTag = 0x32;
constexpr uint8_t kSensorTag = 0x33;
constexpr uint8_t kStoppedLightTag = 0x34;

class InstallerWorkflow : public WorkflowStep {
protected:
    static void SetUpTestSuite()
    {
        beginRun(QStringLiteral("app_e2e"));
        light = site->addNode(sim::SimComposition::ctlLight(2), kLightTag);
        button = site->addNode(sim::SimComposition::switchNode(), kSwitchTag);
        sensor = site->addNode(sim::SimComposition::sensor(), kSensorTag);
        stoppedLight = site->addNode(sim::SimComposition::ctlLight(2), kStoppedLightTag);
        startApplication();
    }
    static void TearDownTestSuite() { endRun(); }

    static inline size_t light = 0, button = 0, sensor = 0, stoppedLight = 0;
    static inline uint16_t lightAddress = 0, switchAddress = 0, sensorAddress = 0;
    static inline QString networkName = QStringLiteral("Warehouse North");
    static inline int networkId = -1;
};

TEST_F(InstallerWorkflow, step_01_first_start_shows_an_empty_project_and_creates_a_network)
{
    WORKFLOW_STEP(1, "first start, create a network");
    ProjectsManager* projects = run->projects();
    ASSERT_NE(projects, nullptr);
    EXPECT_EQ(projects->projects().size(), 1);
    EXPECT_EQ(run->areas()->currentArea().id, -1) << "no network is open at a first start";
    EXPECT_TRUE(run->areas()->projectAreas().isEmpty());
    EXPECT_EQ(run->window()->sidePanel()->form()->label->text(), QStringLiteral("0 Devices in Network"));
    saveStepScreenshot(run->window(), QStringLiteral("first_start"));

    const NewNetworkOutcome outcome = openNewNetwork(*run, networkName);
    ASSERT_FALSE(HasFailure());
    networkId = run->areas()->currentArea().id;
    EXPECT_EQ(run->areas()->currentArea().name, networkName);
    EXPECT_EQ(run->window()->form().selectedAreaLabel->text(), networkName);
    EXPECT_FALSE(run->window()->form().graphicsView->canvas->floorPlan.isNull());
    done(QStringLiteral("network_created"));
    skipWhenMadeWithoutTheDialog(outcome);
}

TEST_F(InstallerWorkflow, step_02_connects_to_the_dongle_through_the_connection_panel)
{
    WORKFLOW_STEP(2, "connect to the dongle", {1});
    ComPanel* card = run->window()->sidePanel()->comPanel();
    ASSERT_NE(card, nullptr);
    auto* ports = card->findChild<QComboBox*>(QStringLiteral("comboBox"));
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(ports->currentText(), site->portPath()) << "the argument's port is selected";
    auto* connect = card->findChild<QPushButton*>(QStringLiteral("pushButton"));
    ASSERT_NE(connect, nullptr);
    ASSERT_TRUE(waitFor([connect] { return connect->isEnabled(); }));
    QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_TRUE(waitFor([] { return run->com()->connected() && run->wrapper()->hasNetKeys(); }));
    EXPECT_FALSE(site->dongle.hostFrames().empty()) << "the dongle hears the host";
    EXPECT_EQ(connect->text(), QStringLiteral("Disconnect"));
    done(QStringLiteral("connected"));
}

TEST_F(InstallerWorkflow, step_03_adds_three_devices_and_watches_them_commission_to_done)
{
    WORKFLOW_STEP(3, "add three devices", {2});
    QPushButton* add = run->window()->sidePanel()->form()->btnAddDevice;
    ASSERT_TRUE(add->isEnabled());
    const bool shown = withModalDialog([add] { QTest::mouseClick(add, Qt::LeftButton); },
                                       [](QDialog* dialog) { commissionAll(dialog, {kLightTag, kSwitchTag, kSensorTag}); },
                                       kCommissionWait);
    ASSERT_TRUE(shown) << "\"Add Device Into Network\" did not open";

    lightAddress = site->onNodes([] { return site->node(light).primaryAddress(); });
    switchAddress = site->onNodes([] { return site->node(button).primaryAddress(); });
    sensorAddress = site->onNodes([] { return site->node(sensor).primaryAddress(); });
    ASSERT_NE(lightAddress, 0);
    ASSERT_NE(switchAddress, 0);
    ASSERT_NE(sensorAddress, 0);
    for (size_t node : {light, button, sensor}) EXPECT_TRUE(everyModelBound(*site, node)) << "node " << node;
    QLabel* count = run->window()->sidePanel()->form()->label;
    ASSERT_TRUE(waitFor([count] { return count->text() == QStringLiteral("3 Devices in Network"); }));
    EXPECT_EQ(treeNodeRows(*run), 3);
    done(QStringLiteral("commissioned"));
}

TEST_F(InstallerWorkflow, step_04_places_the_devices_draws_a_group_and_links_the_switch)
{
    WORKFLOW_STEP(4, "floor plan, group, link", {3});
    placeDevicesAndGroup(*run, *site, {light, lightAddress}, {button, switchAddress});
    if (HasFailure()) return;
    done(QStringLiteral("placed_and_grouped"));
}

TEST_F(InstallerWorkflow, step_05_switches_and_dims_the_light_and_reads_the_sensor)
{
    WORKFLOW_STEP(5, "control the light, read the sensor", {3});
    const uint8_t before = site->onNodes([] { return site->node(light).element(0).onOff; });
    // The switch presses of step 4 went over the group: the installer refreshes the
    // node states first, so the toggle shows what the light is.
    QPushButton* refresh = run->window()->sidePanel()->form()->btnRefreshNodeStates;
    QTest::mouseClick(refresh, Qt::LeftButton);
    waitFor([&] { return !refresh->isVisible(); }, std::chrono::milliseconds(2000));  // may end at once
    QPushButton* toggle = nullptr;
    EXPECT_TRUE(waitFor([&] {
        if (!refresh->isVisible()) return false;  // the refresh is still running
        toggle = treeToggleOf(*run, lightAddress);
        return toggle && toggle->property("onState").toBool() == (before != 0);
    })) << "the tree's toggle did not learn the light's state";
    QCoreApplication::processEvents();  // a rebuild the last status asked for
    toggle = treeToggleOf(*run, lightAddress);
    ASSERT_NE(toggle, nullptr) << "the light's row has no toggle";
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(site->waitNodes([&] { return site->node(light).element(0).onOff == (before ? 0 : 1); }))
        << "the tree's toggle did not switch the light";

    // The command dialog: on, then a lightness drag.
    dimThroughCommandDialog(*run, *site, light, lightAddress);
    if (HasFailure()) return;

    done(QStringLiteral("controlled"));
    readSensorWindow(*run, *site, sensor, sensorAddress);
}

TEST_F(InstallerWorkflow, step_06_activity_log_lists_the_commands_without_key_material)
{
    WORKFLOW_STEP(6, "Activity Log", {5});
    QStringList actions;
    QStringList stored;
    QString everything;
    const bool shown = withActivityLog(*run, [&](LogsPanel* panel) {
        // At first the installer's own actions and their results, in words.
        readLogTable(panel->table(), actions, everything);
        saveStepScreenshot(panel, QStringLiteral("activity_log"));
        for (int r = 0; r < panel->table()->rowCount(); ++r) {
            const QString kind = panel->table()->item(r, 1)->text();
            EXPECT_TRUE(kind == QLatin1String("Action") || kind == QLatin1String("Result")) << kind.toStdString();
        }
        // One click shows every record as stored; the choice is put back for the later steps.
        QTest::mouseClick(panel->technicalDetails(), Qt::LeftButton);
        readLogTable(panel->table(), stored, everything);
        saveStepScreenshot(panel, QStringLiteral("activity_log_technical"));
        panel->technicalDetails()->setChecked(false);
    });
    ASSERT_TRUE(shown) << "the Activity Log did not open";
    // The tree's toggle and the dialog's On, then its brightness drag (a CTL light's brightness is a CTL Set).
    for (const char* action : {"Switch on", "Set brightness and colour temperature"})
        EXPECT_TRUE(actions.contains(QLatin1String(action)))
            << action << " is not in the log: " << actions.join(QStringLiteral(", ")).toStdString();
    for (const char* technical : {"log_line", "generic_onoff_set", "light_ctl_set"}) {
        EXPECT_FALSE(actions.contains(QLatin1String(technical))) << technical << " is in the everyday view";
        EXPECT_TRUE(stored.contains(QLatin1String(technical)))
            << technical << " is not among the technical details: " << stored.join(QStringLiteral(", ")).toStdString();
    }
    for (const QString& secret : keyMaterialTexts(*site, {light, button, sensor})) EXPECT_FALSE(everything.contains(secret, Qt::CaseInsensitive)) << secret.toStdString();
    done(QStringLiteral("after_activity_log"));
}

TEST_F(InstallerWorkflow, step_12_a_silent_light_s_toggle_is_shown_as_failed)
{
    WORKFLOW_STEP(12, "a light that does not answer", {5});
    silentLightToggleFails(*run, *site, light, lightAddress);
    if (HasFailure()) return;
    done(QStringLiteral("silent_light_toggle_failed"));
}

TEST_F(InstallerWorkflow, step_07_protected_backup_round_trip)
{
    WORKFLOW_STEP(7, "protected backup round trip", {3});
    backupRoundTrip(*run, *site);
    if (HasFailure() || IsSkipped()) return;
    done(QStringLiteral("restored"));
}

TEST_F(InstallerWorkflow, step_08_firmware_update_of_the_light)
{
    WORKFLOW_STEP(8, "firmware update", {3});
    updateFirmware(*run, *site, light, lightAddress);
    if (HasFailure()) return;
    done(QStringLiteral("firmware_updated"));
}

TEST_F(InstallerWorkflow, step_09_a_restart_opens_the_last_project_and_network_as_they_were)
{
    WORKFLOW_STEP(9, "quit and start again", {3});
    const QList<UiNodeDetails> nodesBefore = run->wrapper()->nodesSnapshot();
    const int mapDevicesBefore = int(run->window()->form().graphicsView->canvas->collectMapNodes().size());
    const int groupAreasBefore = int(run->window()->form().graphicsView->canvas->groupShapes.size());
    const int groupRowsBefore = run->window()->form().groupsListWidget->count();
    ASSERT_TRUE(run->quit());
    ASSERT_TRUE(run->start());
    ASSERT_TRUE(waitFor([] { return run->areas()->currentArea().id == networkId; })) << "the last network is not open";
    EXPECT_EQ(run->areas()->currentArea().name, networkName);
    EXPECT_EQ(run->window()->form().selectedAreaLabel->text(), networkName);
    ASSERT_TRUE(waitFor([] { return run->wrapper()->nodesSnapshot().size() == 3; }));
    QList<int> before, after;
    for (const UiNodeDetails& n : nodesBefore) before.append(n.unicast);
    for (const UiNodeDetails& n : run->wrapper()->nodesSnapshot()) after.append(n.unicast);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    QLabel* count = run->window()->sidePanel()->form()->label;
    EXPECT_TRUE(waitFor([count] { return count->text() == QStringLiteral("3 Devices in Network"); }));
    EXPECT_EQ(treeNodeRows(*run), 3);
    EXPECT_FALSE(run->window()->form().graphicsView->canvas->floorPlan.isNull());
    EXPECT_EQ(int(run->window()->form().graphicsView->canvas->collectMapNodes().size()), mapDevicesBefore);
    EXPECT_EQ(int(run->window()->form().graphicsView->canvas->groupShapes.size()), groupAreasBefore);
    EXPECT_EQ(run->window()->form().groupsListWidget->count(), groupRowsBefore);
    done(QStringLiteral("restarted"));
}

TEST_F(InstallerWorkflow, step_10_a_light_stopped_at_its_key_is_finished_from_the_tree_after_a_restart)
{
    WORKFLOW_STEP(10, "finish a stopped light after a restart", {9});
    finishStoppedLightAfterRestart(*run, *site, stoppedLight, kStoppedLightTag);
    if (HasFailure()) return;
    done(QStringLiteral("stopped_light_finished"));
}

}  // namespace

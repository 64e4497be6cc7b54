// The same work over the computer's own Bluetooth LE (the simulated
// backend) without a dongle: one light commissioned by PB-GATT and then
// switched through the GATT proxy from the tree.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/AreasManager.h"
#include "host/MeshHostWrapper.h"
#include "sim/SimComposition.h"
#include "support/InstallerRun.h"
#include "support/InstallerSteps.h"
#include "ui/common/ComPortController.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "uisupport/Screenshot.h"

using namespace apptest;

namespace {

constexpr uint8_t kLightTag = 0x41;

class BluetoothWorkflow : public WorkflowStep {
protected:
    static void SetUpTestSuite()
    {
        beginRun(QStringLiteral("app_e2e_ble"));
        light = site->addNode(sim::SimComposition::ctlLight(2), kLightTag, true);
        startApplication();
    }
    static void TearDownTestSuite() { endRun(); }

    static inline size_t light = 0;
    static inline uint16_t lightAddress = 0;
};

TEST_F(BluetoothWorkflow, step_01_a_network_on_the_computers_bluetooth)
{
    WORKFLOW_STEP(1, "network, Bluetooth LE bearer");
    const NewNetworkOutcome outcome = openNewNetwork(*run, QStringLiteral("Office Bluetooth"));
    ASSERT_FALSE(HasFailure());
    auto* useDongle = run->window()->sidePanel()->comPanel()->findChild<QCheckBox*>(QStringLiteral("useDongleCheckBox"));
    ASSERT_NE(useDongle, nullptr);
    ASSERT_TRUE(useDongle->isChecked());
    QTest::mouseClick(useDongle, Qt::LeftButton, {}, QPoint(8, useDongle->height() / 2));
    ASSERT_TRUE(waitFor([] { return !run->com()->useDongle(); })) << "unticking \"Use Dongle\" kept the dongle";
    done(QStringLiteral("network"));
    skipWhenMadeWithoutTheDialog(outcome);
}

TEST_F(BluetoothWorkflow, step_02_commissions_one_light_by_pb_gatt)
{
    WORKFLOW_STEP(2, "commission by PB-GATT", {1});
    QPushButton* add = run->window()->sidePanel()->form()->btnAddDevice;
    const bool shown = withModalDialog([add] { QTest::mouseClick(add, Qt::LeftButton); },
                                       [](QDialog* dialog) { commissionAll(dialog, {kLightTag}); }, kCommissionWait);
    ASSERT_TRUE(shown) << "\"Add Device Into Network\" did not open";
    EXPECT_TRUE(run->wrapper()->isGattMode());
    lightAddress = site->onNodes([] { return site->node(light).primaryAddress(); });
    ASSERT_NE(lightAddress, 0);
    EXPECT_TRUE(everyModelBound(*site, light));
    QLabel* count = run->window()->sidePanel()->form()->label;
    ASSERT_TRUE(waitFor([count] { return count->text() == QStringLiteral("1 Devices in Network"); }));
    done(QStringLiteral("commissioned"));
}

TEST_F(BluetoothWorkflow, step_03_switches_the_light_through_the_gatt_proxy)
{
    WORKFLOW_STEP(3, "control through the GATT proxy", {2});
    ASSERT_TRUE(waitFor([] { return run->com()->connected(); })) << "no proxy connection";
    const uint8_t before = site->onNodes([] { return site->node(light).element(0).onOff; });
    QPushButton* toggle = treeToggleOf(*run, lightAddress);
    ASSERT_NE(toggle, nullptr) << "the light's row has no toggle";
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(site->waitNodes([&] { return site->node(light).element(0).onOff == (before ? 0 : 1); }))
        << "the toggle did not reach the light through the proxy";
    // A rebuild of the tree replaces its row widgets: look the toggle up again.
    EXPECT_TRUE(waitFor([&] {
        QPushButton* now = treeToggleOf(*run, lightAddress);
        return now && now->property("onState").toBool() == !before;
    })) << "the tree does not show the light's new state";
    done(QStringLiteral("controlled"));
}

}  // namespace

#include "support/ControlFailureStep.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "support/InstallerRun.h"
#include "support/InstallerSteps.h"
#include "ui/app/LogsPanel.h"

namespace apptest {

void silentLightToggleFails(ApplicationRun& run, SimulatedSite& site, size_t node, uint16_t unicast)
{
    const bool wasOn = site.onNodes([&] { return site.node(node).element(0).onOff != 0; });
    QPushButton* toggle = treeToggleOf(run, unicast);
    ASSERT_NE(toggle, nullptr) << "the light's row has no toggle";
    ASSERT_TRUE(waitFor([&] { return toggle->property("onState").toBool() == wasOn; }))
        << "the toggle does not show the light's state";
    // Silent: the light hears nothing, so it neither switches nor answers nor publishes.
    site.onNodes([&] {
        site.node(node).addFault({.direction = sim::SimPduFault::Direction::Incoming, .count = -1});
        return true;
    });
    QTest::mouseClick(toggle, Qt::LeftButton);
    // The light's retries run out in a few seconds; the row is looked up again each time.
    EXPECT_TRUE(waitFor([&] {
        toggle = treeToggleOf(run, unicast);
        return toggle && toggle->property("failed").toBool();
    }, std::chrono::seconds(20))) << "the toggle never showed the failure";
    if (toggle) {
        EXPECT_EQ(toggle->property("onState").toBool(), wasOn) << "the toggle kept the request, not the light's state";
        EXPECT_TRUE(toggle->toolTip().startsWith(QStringLiteral("Switching failed: no answer from the device")))
            << toggle->toolTip().toStdString();
        saveStepScreenshot(toggle->window(), QStringLiteral("silent_light_toggle"));
    }
    EXPECT_EQ(site.onNodes([&] { return site.node(node).element(0).onOff != 0; }), wasOn);
    site.onNodes([&] {
        site.node(node).clearFaults();
        return true;
    });
    // The Activity Log's first view tells the same failure with its reason.
    const QString failure = QStringLiteral("Failed: no answer from the device, device 0x%1")
                                .arg(QString::number(unicast, 16).rightJustified(4, QLatin1Char('0')).toUpper());
    QString newest;
    EXPECT_TRUE(withActivityLog(run, [&](LogsPanel* panel) {
        for (int r = 0; r < panel->table()->rowCount() && newest.isEmpty(); ++r) {
            if (panel->table()->item(r, 3)->text().startsWith(QStringLiteral("Failed"))) {
                newest = panel->table()->item(r, 2)->text() + QStringLiteral(" | ") + panel->table()->item(r, 3)->text();
            }
        }
        saveStepScreenshot(panel, QStringLiteral("activity_log_failure"));
    }));
    const QString expected = (wasOn ? QStringLiteral("Switch off | ") : QStringLiteral("Switch on | ")) + failure;
    EXPECT_EQ(newest, expected);
}

}  // namespace apptest

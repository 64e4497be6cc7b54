// What the Activity Log tells of the connection, from the side panel's own
// audit trail against the simulated dongle: a network switch that closes and
// reopens the port, then the dongle pulled out.
#include <gtest/gtest.h>

#include <QTableWidget>
#include <QStringList>

#include "app/AuditPlainWords.h"
#include "app/AuditQueries.h"
#include "app/AuditTrailRecorder.h"
#include "app/AuditTrailWriter.h"
#include "host/MeshHostWrapper.h"
#include "storage/DataFolders.h"
#include "sim/SimDongle.h"
#include "sim/SimMesh.h"
#include "support/MainWindowFixture.h"
#include "ui/common/ComPortController.h"
#include "ui/main/MainProvWindow.h"
#include "ui/app/LogsPanel.h"
#include "ui/main/Startup.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

QStringList logWarnings;
void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) logWarnings << text;
}

QStringList everydayRows(const QString& basePath) {
    AuditPageQuery q{QDate::currentDate(), {}, {}, {}, {}, 300, 0};
    q.everyday = true;
    QStringList rows;
    const AuditPage page = queryAuditPage(basePath, q);
    for (auto it = page.records.crbegin(); it != page.records.crend(); ++it) {
        const AuditPlainRow row = auditPlainRow(*it);
        rows << row.kind + " | " + row.action + " | " + row.details;
    }
    return rows;
}

TEST(ActivityLogConnection, a_network_switch_and_a_pulled_dongle_read_as_they_happened)
{
    sim::SimDongle dongle;
    sim::SimEventLoop loop(sim::SimEventLoop::Mode::Threaded);
    sim::SimMesh mesh(loop);
    mesh.connect(dongle);
    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    auto window = maintest::startedMainWindow();
    MainProvWindow* side = window->sidePanel();
    currentAreaId = 0;
    side->openMeshProject(0);
    ASSERT_TRUE(maintest::pumpUntil([&] { return side->meshHostWrapper()->isBackendRunning(); }));
    const QString path = QString::fromStdString(dongle.slavePath());
    startup::addPortPathsFromArguments(*window, {"tavrix", path});
    ComPortController* com = side->comPortController();
    ASSERT_TRUE(com->openSelectedPort());
    ASSERT_TRUE(maintest::pumpUntil([com] { return com->connected(); }));

    ASSERT_TRUE(side->prepareAreaTransition(false));
    ASSERT_TRUE(maintest::pumpUntil([com] { return com->state() == ComPortController::Idle; }));
    side->openMeshProject(0);
    ASSERT_TRUE(maintest::pumpUntil([com] { return com->connected(); }));

    logWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    dongle.unplug();
    const bool lost = maintest::pumpUntil([com] { return !com->connected() && com->state() == ComPortController::Idle; });
    qInstallMessageHandler(previous);
    ASSERT_TRUE(lost);

    const QString base = side->auditTrailRecorder()->writer()->basePath();
    // Each connection opened and closed once; the switch's second stop, with
    // nothing open, and the wrapper's own close of the lost line are no rows.
    const QStringList expected{
        "Action | Connect to the dongle | " + path,
        "Result | Connection | Connected",
        "Result | Connection | Disconnected",
        "Action | Connect to the dongle | " + path,
        "Result | Connection | Connected",
        "Result | Connection | Lost: dongle disconnected from " + path,
    };
    EXPECT_EQ(everydayRows(base).join("\n").toStdString(), expected.join("\n").toStdString());
    EXPECT_TRUE(logWarnings.contains("[IO] Dongle disconnected from " + path)) << logWarnings.join("\n").toStdString();

    LogsPanel panel(base);
    panel.resize(1100, 480);
    panel.show();
    EXPECT_EQ(panel.table()->item(0, 3)->text().toStdString(), ("Lost: dongle disconnected from " + path).toStdString());
    // In red like a failure, unlike the rows below it.
    EXPECT_NE(panel.table()->item(0, 3)->foreground().color(), panel.table()->item(1, 3)->foreground().color());
    uitest::saveScreenshot(&panel, "activity_log_dongle_lost");
}

}  // namespace

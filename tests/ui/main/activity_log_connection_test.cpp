// What the Activity Log tells of the connection, from the side panel's own
// audit trail against the simulated dongle: a network switch that closes and
// reopens the port, then the dongle pulled out.
#include <gtest/gtest.h>

#include <QJsonDocument>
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

// The application started, with network 0 open and its backend running.
struct StartedApplication {
    StartedApplication()
    {
        currentAreaId = 0;
        side->openMeshProject(0);
        running = maintest::pumpUntil([this] { return side->meshHostWrapper()->isBackendRunning(); });
    }
    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    std::unique_ptr<DORNAX> window = maintest::startedMainWindow();
    MainProvWindow* side = window->sidePanel();
    bool running = false;
};

TEST(ActivityLogConnection, a_network_switch_and_a_pulled_dongle_read_as_they_happened)
{
    sim::SimDongle dongle;
    sim::SimEventLoop loop(sim::SimEventLoop::Mode::Threaded);
    sim::SimMesh mesh(loop);
    mesh.connect(dongle);
    StartedApplication app;
    ASSERT_TRUE(app.running);
    DORNAX* window = app.window.get();
    MainProvWindow* side = app.side;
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

// Each row names the port it used, in any later run: a number above the fixed
// ports names a path of one run only, so a row of an earlier run that kept
// only its number reads by that number, never as the path the number has now.
TEST(ActivityLogConnection, each_row_names_the_port_it_used_and_an_older_row_only_its_number)
{
    sim::SimDongle first;
    sim::SimDongle second;
    sim::SimEventLoop loop(sim::SimEventLoop::Mode::Threaded);
    sim::SimMesh mesh(loop);
    mesh.connect(first);
    StartedApplication app;
    ASSERT_TRUE(app.running);
    MainProvWindow* side = app.side;
    const QString firstPath = QString::fromStdString(first.slavePath());
    const QString secondPath = QString::fromStdString(second.slavePath());
    ASSERT_NE(firstPath, secondPath);
    const int secondNumber = static_cast<int>(second.portNumber());

    // An earlier run's rows, which kept the number only: this run gave it to the second path.
    AuditTrailRecorder* recorder = side->auditTrailRecorder();
    recorder->submit({{"kind", "command"}, {"action", "open_port"}, {"details", QJsonObject{{"com", secondNumber}}}});
    recorder->submit(
        {{"kind", "error"}, {"action", "dongle_disconnected"}, {"details", QJsonObject{{"com", secondNumber}}}});

    startup::addPortPathsFromArguments(*app.window, {"tavrix", firstPath, secondPath});
    ComPortController* com = side->comPortController();
    com->setSelectedPortName(firstPath);
    ASSERT_TRUE(com->openSelectedPort());
    ASSERT_TRUE(maintest::pumpUntil([com] { return com->connected(); }));
    first.unplug();
    ASSERT_TRUE(maintest::pumpUntil([com] { return !com->connected() && com->state() == ComPortController::Idle; }));
    com->setSelectedPortName(secondPath);
    ASSERT_TRUE(com->openSelectedPort());
    ASSERT_TRUE(maintest::pumpUntil([com] { return com->connected(); }));

    const QString base = recorder->writer()->basePath();
    const QString older = QString::number(secondNumber);
    const QStringList expected{
        "Action | Connect to the dongle | port " + older,
        "Result | Connection | Lost: dongle disconnected from port " + older,
        "Action | Connect to the dongle | " + firstPath,
        "Result | Connection | Connected",
        "Result | Connection | Lost: dongle disconnected from " + firstPath,
        "Action | Connect to the dongle | " + secondPath,
        "Result | Connection | Connected",
    };
    EXPECT_EQ(everydayRows(base).join("\n").toStdString(), expected.join("\n").toStdString());
    LogsPanel panel(base);
    panel.resize(1100, 480);
    panel.show();
    uitest::saveScreenshot(&panel, "activity_log_port_paths");

    // What a later run reads: the path as it was, with the number kept for what reads it.
    AuditPageQuery q{QDate::currentDate(), {}, {}, {}, {}, 300, 0};
    QStringList ports;
    const AuditPage page = queryAuditPage(base, q);
    for (auto it = page.records.crbegin(); it != page.records.crend(); ++it) {
        const QString action = it->value("action").toString();
        if (action == "open_port" || action == "dongle_disconnected")
            ports << QJsonDocument(it->value("details").toObject()).toJson(QJsonDocument::Compact);
    }
    const QString onFirst = QStringLiteral(R"({"com":%1,"path":"%2"})").arg(first.portNumber()).arg(firstPath);
    const QString onSecond = QStringLiteral(R"({"com":%1,"path":"%2"})").arg(secondNumber).arg(secondPath);
    EXPECT_EQ(ports.mid(2), (QStringList{onFirst, onFirst, onSecond}));
}

}  // namespace

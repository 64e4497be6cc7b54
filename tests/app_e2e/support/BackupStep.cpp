// Step 7: a protected backup exported through "&Export Project", the project
// removed through "Remove Project", and the backup imported through "&Import
// Project", each by typing into and pressing the real dialogs.
#include "support/InstallerSteps.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "host/MeshHostWrapper.h"
#include "support/InstallerRun.h"
#include "ui/main/MainProvWindow.h"
#include "ui/map/Canvas.h"

namespace apptest {

namespace {

// Types into the dialog's named field and presses its named button.
void typeAndPress(QDialog* dialog, const QList<QPair<const char*, QString>>& fields, const char* button)
{
    for (const auto& [name, text] : fields) {
        auto* edit = dialog->findChild<QLineEdit*>(QLatin1String(name));
        ASSERT_NE(edit, nullptr) << name;
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    auto* press = dialog->findChild<QPushButton*>(QLatin1String(button));
    ASSERT_NE(press, nullptr) << button;
    ASSERT_TRUE(press->isEnabled()) << button;
    QTest::mouseClick(press, Qt::LeftButton);
}

}  // namespace

namespace {

// The titles and texts of the boxes a step showed, for its failure message.
std::string boxesShown(const QList<ui::DialogRequest>& asked)
{
    std::string out;
    for (const ui::DialogRequest& r : asked) out += "[" + r.title.toStdString() + ": " + r.text.toStdString() + "] ";
    return out;
}

}  // namespace

void backupRoundTrip(ApplicationRun& run, SimulatedSite&)
{
    const QString password = QStringLiteral("site 44 secret");
    const QString backup = run.folder() + QStringLiteral("/warehouse-backup");
    const QString projectName = run.projects()->currentProject().name;
    const AreaRecord network = run.areas()->currentArea();
    const qsizetype askedBefore = run.dialogs.asked().size();
    QList<int> nodesBefore;
    for (const UiNodeDetails& n : run.wrapper()->nodesSnapshot()) nodesBefore.append(n.unicast);
    std::sort(nodesBefore.begin(), nodesBefore.end());

    auto* exportAction = run.window()->findChild<QAction*>(QStringLiteral("exportDataAction"));
    ASSERT_NE(exportAction, nullptr);
    run.dialogs.answerValue(backup);          // "Export Data", where to
    run.dialogs.answer(QMessageBox::Ok);      // "Data exported successfully."
    ASSERT_TRUE(withModalDialog([exportAction] { exportAction->trigger(); }, [&](QDialog* d) {
        typeAndPress(d, {{"passwordField", password}, {"confirmPasswordField", password}}, "exportButton");
    })) << "the export dialog did not open";
    const QString file = backup + QStringLiteral(".zip");
    ASSERT_TRUE(waitFor([&] { return QFile::exists(file); })) << "no backup file";
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_FALSE(written.read(4) == QByteArray("PK\x03\x04", 4)) << "the backup is a plain zip archive";

    auto* removeAction = run.window()->findChild<QAction*>(QStringLiteral("deleteProjectAction"));
    ASSERT_NE(removeAction, nullptr);
    ASSERT_TRUE(withModalDialog([removeAction] { removeAction->trigger(); }, [](QDialog* d) {
        typeAndPress(d, {{"confirmField", QStringLiteral("REMOVE")}}, "confirmButton");
    })) << "the remove dialog did not open";
    ASSERT_TRUE(waitFor([&run] { return run.projects()->availableProjects().isEmpty(); })) << "the project stayed";
    EXPECT_EQ(treeNodeRows(run), 0);
    saveStepScreenshot(run.window(), QStringLiteral("project_removed"));

    auto* importAction = run.window()->findChild<QAction*>(QStringLiteral("importDataAction"));
    ASSERT_NE(importAction, nullptr);
    run.dialogs.answerValue(file);            // which backup
    run.dialogs.answerValue(password);        // its password
    run.dialogs.answer(QMessageBox::Ok);      // "Data imported successfully."
    ASSERT_TRUE(withModalDialog([importAction] { importAction->trigger(); }, [](QDialog* d) {
        auto* import = d->findChild<QPushButton*>(QStringLiteral("importButton"));
        ASSERT_NE(import, nullptr);
        QTest::mouseClick(import, Qt::LeftButton);
    })) << "the import dialog did not open";

    ASSERT_TRUE(waitFor([&run] { return run.projects()->availableProjects().size() == 1; }))
        << "nothing imported; the boxes shown: " << boxesShown(run.dialogs.asked().mid(askedBefore));
    EXPECT_EQ(run.projects()->currentProject().name, projectName);
    ASSERT_TRUE(waitFor([&] { return run.areas()->currentArea().id == network.id; })) << "the network did not open";
    EXPECT_EQ(run.areas()->currentArea().name, network.name);
    EXPECT_FALSE(run.window()->form().graphicsView->canvas->floorPlan.isNull());
    ASSERT_TRUE(waitFor([&run] { return run.wrapper()->nodesSnapshot().size() == 3; })) << "the nodes did not come back";
    QList<int> nodesAfter;
    for (const UiNodeDetails& n : run.wrapper()->nodesSnapshot()) nodesAfter.append(n.unicast);
    std::sort(nodesAfter.begin(), nodesAfter.end());
    EXPECT_EQ(nodesAfter, nodesBefore);
    QLabel* count = run.window()->sidePanel()->form()->label;
    EXPECT_TRUE(waitFor([count] { return count->text() == QStringLiteral("3 Devices in Network"); }));
    for (const ui::DialogRequest& asked : run.dialogs.asked().mid(askedBefore))
        EXPECT_FALSE(asked.kind == ui::DialogRequest::Kind::Warning || asked.kind == ui::DialogRequest::Kind::Critical)
            << asked.title.toStdString() << ": " << asked.text.toStdString();
}

}  // namespace apptest

#include "support/MainWindowFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <QAction>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "platform/ExecutableDir.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "ui/main/MenuManager.h"
#include "ui/main/Startup.h"

namespace maintest {

IsolatedFolders::IsolatedFolders()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path() + QStringLiteral("/settings"));
    QSettings(QStringLiteral("DORNAX"), QStringLiteral("App")).clear();
    platform::setExecutableDirForTesting(dir_.path().toStdString());
    // As at process start: project 0's folder, no area open.
    setCurrentProjectIndex(0);
    setProjectFolderName(0);
    currentAreaId = -1;
    reloadDatabaseConfigForTesting();
}

IsolatedFolders::~IsolatedFolders()
{
    platform::setExecutableDirForTesting("");
    reloadDatabaseConfigForTesting();
}

bool pumpUntil(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 10000);
}

QString floorPlanFile(const QString& folder)
{
    QImage plan(800, 500, QImage::Format_RGB32);
    plan.fill(QColor(QStringLiteral("#F1F5F9")));
    QPainter p(&plan);
    p.setPen(QPen(QColor(QStringLiteral("#475569")), 6));
    p.drawRect(20, 20, 760, 460);
    p.drawLine(400, 20, 400, 300);
    p.drawLine(20, 300, 600, 300);
    p.end();
    const QString path = QDir(folder).filePath(QStringLiteral("plan.png"));
    plan.save(path);
    return path;
}

std::unique_ptr<DORNAX> startedMainWindow()
{
    std::unique_ptr<DORNAX> window = startup::createMainWindow();

    window->show();
    DORNAX* w = window.get();
    // A window still starting makes every later check fail for another reason.
    if (!pumpUntil([w] { return w->startupFinished(); })) ADD_FAILURE() << "The main window did not finish starting.";
    return window;
}

void StartedWindowTest::SetUp()
{
    window = startedMainWindow();
    menus = window->findChild<MenuManager*>();
    areas = qobject_cast<AreasManager*>(window->managers().areas);
    projects = window->findChild<ProjectsManager*>();
    ASSERT_TRUE(menus && areas && projects);
}

void StartedWindowTest::TearDown() { MenuManager::setDialogRunnerForTesting({}); }

QAction* StartedWindowTest::action(const char* objectName) const
{
    return window->findChild<QAction*>(QLatin1String(objectName));
}

}  // namespace maintest

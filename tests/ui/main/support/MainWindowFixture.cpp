#include "support/MainWindowFixture.h"

#include <QTest>

#include "platform/ExecutableDir.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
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

std::unique_ptr<DORNAX> startedMainWindow()
{
    std::unique_ptr<DORNAX> window = startup::createMainWindow();

    window->show();
    DORNAX* w = window.get();
    pumpUntil([w] { return w->startupFinished(); });
    return window;
}

}  // namespace maintest

#include "support/MainWindowFixture.h"

#include <QDir>
#include <QImage>
#include <QPainter>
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

QString floorPlanFile(const QString& folder, QSize size)
{
    QImage plan(size, QImage::Format_RGB32);
    plan.fill(QColor(QStringLiteral("#F1F5F9")));
    QPainter p(&plan);
    p.setPen(QPen(QColor(QStringLiteral("#475569")), 6));
    const int w = size.width(), h = size.height();
    p.drawRect(3, 3, w - 6, h - 6);
    p.drawLine(w / 2, 3, w / 2, h * 3 / 5);
    p.drawLine(3, h * 3 / 5, w * 3 / 4, h * 3 / 5);
    p.end();
    const QString path = QDir(folder).filePath(QStringLiteral("plan_%1x%2.png").arg(w).arg(h));
    plan.save(path);
    return path;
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

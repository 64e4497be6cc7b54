#include "support/MainWindowFixture.h"

#include <QTest>

#include "ui/main/Startup.h"

namespace maintest {

IsolatedSettings::IsolatedSettings()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    QSettings(QStringLiteral("DORNAX"), QStringLiteral("App")).clear();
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

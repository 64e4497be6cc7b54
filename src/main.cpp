// The Tavrix application: the main window and its event loop. Everything
// that takes time or asks the user runs once the window is visible.
#include <QApplication>

#include "platform/LogFile.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Startup.h"

int main(int argc, char** argv)
{
    const std::unique_ptr<platform::LogFileLimit> logLimit = startup::keepTerminalQuiet(argc, argv);
    startup::reportStartOnTerminal(true);
    QApplication app(argc, argv);
    startup::reportStartOnTerminal(false);
    std::unique_ptr<DORNAX> window = startup::startApplication(app, QCoreApplication::arguments());
    const int code = app.exec();
    window.reset();  // stores the geometry and the groups
    return code;
}

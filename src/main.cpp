// The Tavrix application: the main window and its event loop. Everything
// that takes time or asks the user runs once the window is visible.
#include <QApplication>

#include "ui/main/MainWindow.h"
#include "ui/main/Startup.h"

int main(int argc, char** argv)
{
    startup::keepTerminalQuiet(argc, argv);
    QApplication app(argc, argv);
    std::unique_ptr<DORNAX> window = startup::startApplication(app, QCoreApplication::arguments());
    const int code = app.exec();
    window.reset();  // stores the geometry and the groups
    return code;
}

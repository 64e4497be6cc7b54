#pragma once
// What main does around the main window: the application's look, the
// window's size and place, its names and icon.
#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <memory>

class DORNAX;
class QApplication;
class QWidget;

namespace platform {
class LogFileLimit;
}

namespace startup {

// The light look, the application style sheet and the tooltip colours.
void applyApplicationLook(QApplication& app);

// The available area capped at 1280 x 720.
QSize defaultWindowSize(const QRect& available);

// Minimum 780 x 550 and the default size; then the stored geometry, or when
// there is none the default size centred on the available area.
void placeWindow(QWidget& window, const QRect& available, const QByteArray& storedGeometry);

// Builds the main window and gives it its size, place, style, names and
// icon, as the application starts it (not yet shown).
std::unique_ptr<DORNAX> createMainWindow();

// Serial device paths given as arguments ("/dev/pts/5", a simulated
// dongle's pseudo-terminal) join the connection card's port list; the
// last one is selected. Other arguments are left to Qt.
void addPortPathsFromArguments(DORNAX& window, const QStringList& arguments);

// Everything main does before the event loop: the look, the window with
// the ports of the arguments, shown. The end-to-end run starts it here too.
std::unique_ptr<DORNAX> startApplication(QApplication& app, const QStringList& arguments);

// Before anything is written: the trace lines go to "tavrix.log" beside the executable, and the
// terminal keeps only a line that says so, unless "--verbose" is among the arguments. The log is
// kept within its size while the returned object lives (null when the terminal keeps the log).
std::unique_ptr<platform::LogFileLimit> keepTerminalQuiet(int argc, char** argv);

// The exit code of a start whose window could not come up (no display, no platform plugin).
constexpr int kWindowCannotStart = 3;

// Around the construction of the application object: what Qt reports meanwhile reaches the
// terminal too, not only the log, and when Qt gives up the program says why and ends with
// kWindowCannotStart instead of aborting.
void reportStartOnTerminal(bool on);

}  // namespace startup

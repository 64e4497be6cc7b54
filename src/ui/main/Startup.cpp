#include "ui/main/Startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QStyleHints>
#include <QToolTip>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ExecutableDir.h"
#include "platform/LogFile.h"
#include "ui/common/Look.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindow.h"

namespace startup {

void applyApplicationLook(QApplication& app)
{
    // Qt 6.4 has no colour-scheme hint: the light scheme is Fusion with a
    // light palette, and the application style sheet, in one place.
    ui::applyLook(app);
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, Qt::black);
    tips.setColor(QPalette::ToolTipText, Qt::white);
    QToolTip::setPalette(tips);
}

QSize defaultWindowSize(const QRect& available)
{
    return {qMin(available.width(), 1280), qMin(available.height(), 720)};
}

void placeWindow(QWidget& window, const QRect& available, const QByteArray& storedGeometry)
{
    const QSize size = defaultWindowSize(available);
    window.setMinimumSize(780, 550);
    window.resize(size);
    if (storedGeometry.isEmpty()) {
        window.resize(size);
        QRect frame(QPoint(0, 0), window.size());
        frame.moveCenter(available.center());
        window.move(frame.topLeft());
    } else {
        window.restoreGeometry(storedGeometry);
    }
}

std::unique_ptr<DORNAX> createMainWindow()
{
    auto window = std::make_unique<DORNAX>();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
    QByteArray stored;
    {
        QSettings settings(QStringLiteral("DORNAX"), QStringLiteral("App"));
        stored = settings.value(QStringLiteral("App/geometry")).toByteArray();
    }
    placeWindow(*window, available, stored);
    window->setStyleSheet(QStringLiteral(
        "QMainWindow { background: #F8FAFC; }"
        "QToolBar#mainToolBar { background: #FFFFFF; border: none; border-bottom: 1px solid #E2E6EC; }"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrix"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dornax Pte Ltd"));
    window->setWindowTitle(QStringLiteral("Tavrix"));
    window->setWindowIcon(QIcon(QStringLiteral(":/DORNAX/assets") + QStringLiteral("/logo/tavrix-icon-48.png")));
    return window;
}

void addPortPathsFromArguments(DORNAX& window, const QStringList& arguments)
{
    ComPanel* card = window.sidePanel()->comPanel();
    if (!card) return;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(QLatin1String("/dev/"))) card->addPortPath(arguments[i]);
}

std::unique_ptr<platform::LogFileLimit> keepTerminalQuiet(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--verbose") == 0) return nullptr;
    const std::string path = platform::executableDir() + "/tavrix.log";
    std::string error;
    std::printf("Tavrix writes its log to %s (start it with --verbose to see the log here).\n", path.c_str());
    std::fflush(stdout);
    if (!platform::redirectStandardStreams(path, &error)) {
        std::fprintf(stderr, "Tavrix cannot write its log file (%s); the log stays here.\n", error.c_str());
        return nullptr;
    }
    return std::make_unique<platform::LogFileLimit>(path);
}

namespace {

QtMessageHandler logHandler = nullptr;

void startMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (logHandler) logHandler(type, context, text);
    if (type == QtDebugMsg) return;
    const std::string line = qFormatLogMessage(type, context, text).toStdString() + "\n";
    const bool redirected = platform::writeToTerminal(line);
    if (type != QtFatalMsg) return;
    const std::string end = "Tavrix cannot open its window (see above).\n";
    if (!redirected || !platform::writeToTerminal(end)) std::fputs(end.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kWindowCannotStart);
}

}  // namespace

void reportStartOnTerminal(bool on)
{
    if (on) {
        logHandler = qInstallMessageHandler(startMessage);
    } else {
        qInstallMessageHandler(logHandler);
        logHandler = nullptr;
    }
}

std::unique_ptr<DORNAX> startApplication(QApplication& app, const QStringList& arguments)
{
    applyApplicationLook(app);
    std::unique_ptr<DORNAX> window = createMainWindow();
    addPortPathsFromArguments(*window, arguments);
    window->show();
    return window;
}

}  // namespace startup

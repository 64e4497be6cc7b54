#include "support/QtPump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

void ensureQtApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "bearers_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    ensureQtApplication();
    QDeadlineTimer deadline(timeout.count());
    QTimer tick;  // wakes the blocking wait below now and then, to look at the deadline
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pumpPending() {
    ensureQtApplication();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

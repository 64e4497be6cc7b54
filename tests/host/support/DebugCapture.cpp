/*
 * Collects Qt messages by installing a process-wide handler while a DebugCapture lives. The
 * handler is a plain function, so the lines sit in one shared list that each new capture clears.
 */
#include "support/DebugCapture.h"

namespace hosttest {

namespace {

std::mutex& linesMutex() {
    static std::mutex m;
    return m;
}

QStringList& lines() {
    static QStringList l;
    return l;
}

void keep(QtMsgType, const QMessageLogContext&, const QString& text) {
    // Qt calls the handler on whichever thread logs, hence the lock.
    std::lock_guard lock(linesMutex());
    lines() << text;
}

}  // namespace

DebugCapture::DebugCapture() {
    std::lock_guard lock(linesMutex());
    lines().clear();
    previous_ = qInstallMessageHandler(&keep);
}

DebugCapture::~DebugCapture() { qInstallMessageHandler(previous_); }

QStringList DebugCapture::taken() const {
    std::lock_guard lock(linesMutex());
    return lines();
}

QStringList DebugCapture::startingWith(const QString& prefix) const {
    QStringList out;
    for (const QString& line : taken()) {
        if (line.startsWith(prefix)) out << line;
    }
    return out;
}

}  // namespace hosttest

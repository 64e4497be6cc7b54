/*
 * Routes Qt's log messages into one process-wide list by swapping in a message handler, and puts
 * the earlier handler back on destruction; a mutex guards the list because Qt calls the handler on
 * the logging thread.
 */
#include "support/QtLogLines.h"

#include <QtGlobal>

#include <mutex>

namespace {

std::mutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard lock(g_mutex);
    g_lines.append(text);
}

}  // namespace

QtLogLines::QtLogLines() {
    clear();
    g_previous = qInstallMessageHandler(collect);
}

QtLogLines::~QtLogLines() { qInstallMessageHandler(g_previous); }

QStringList QtLogLines::lines(const QString& needle) const {
    std::lock_guard lock(g_mutex);
    if (needle.isEmpty()) return g_lines;
    return g_lines.filter(needle);
}

void QtLogLines::clear() {
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

/*
 * Routes Qt's messages into a file-level list, since a message handler is a plain function without
 * an object. Captures must not overlap: a second one would clear the list and replace the saved
 * handler.
 */
#include "support/WarningCapture.h"

#include <QtGlobal>

namespace testsupport {
namespace {

QStringList g_lines;
QtMessageHandler g_previous = nullptr;

// Takes every message type, debug output as well as warnings.
void collect(QtMsgType, const QMessageLogContext&, const QString& text) { g_lines.append(text); }

}  // namespace

WarningCapture::WarningCapture() {
    g_lines.clear();
    g_previous = qInstallMessageHandler(collect);
}

WarningCapture::~WarningCapture() { qInstallMessageHandler(g_previous); }

const QStringList& WarningCapture::lines() const { return g_lines; }

bool WarningCapture::contains(const QString& text) const {
    for (const QString& line : g_lines) {
        if (line.contains(text)) return true;
    }
    return false;
}

void WarningCapture::clear() { g_lines.clear(); }

}  // namespace testsupport

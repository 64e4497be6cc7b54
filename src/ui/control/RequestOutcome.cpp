/*
 * Fills both texts in one pass, so "%2" inside `what` stays literal.
 */
#include "ui/control/RequestOutcome.h"

QString failedCommandText(const QString& what, const QString& reason) {
    return QStringLiteral("%1 failed: %2").arg(what, reason);
}

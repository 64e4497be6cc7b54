#pragma once
// How the control windows word the end of a request.
#include <QString>
#include <QtGlobal>

// Why a model request failed, for a status line or a tool tip.
QString requestFailureText(qint32 status);
// "<what> failed: <reason>", where the user looks after a failed command.
QString failedCommandText(const QString& what, const QString& reason);

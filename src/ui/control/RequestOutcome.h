#pragma once
// How the control windows word the end of a request.
#include <QString>
#include <QtGlobal>

#include "access/ModelRequestText.h"

// "<what> failed: <reason>", where the user looks after a failed command.
QString failedCommandText(const QString& what, const QString& reason);

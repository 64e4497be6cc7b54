#pragma once
// Why a model request failed, in words a user reads (a status line, a tool
// tip, the Activity Log).
#include <QString>
#include <QtGlobal>

QString requestFailureText(qint32 status);

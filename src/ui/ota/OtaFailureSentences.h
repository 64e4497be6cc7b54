#pragma once
// The engine's short failure texts as sentences for the user. The text is
// compared trimmed and in lower case; an unknown text is quoted as received.
#include <QString>

QString otaUploadFailureSentence(const QString& reason);
QString otaConnectionFailureSentence(const QString& text);

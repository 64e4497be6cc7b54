#pragma once
// The style sheets of the two control popups.
#include <QString>

QString commandDialogStyleSheet();
QString sensorPanelStyleSheet();

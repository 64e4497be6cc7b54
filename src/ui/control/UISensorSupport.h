#pragma once
// The texts of the control window's electrical rows: output voltage, the
// output current of one or more channels, their total and the power.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "access/SensorController.h"

namespace UISensorSupport {

// The electrical readings of one control target, one current channel per
// sensor element.
struct ElectricalTelemetryValues {
    int pendingVoltageReads = 0;
    QString voltageText;
    bool hasVoltage = false;
    quint64 voltageRaw = 0;  // 1/64 V
    int channelCount = 0;
    int pendingCurrentReads = 0;
    QList<QString> channelCurrentTexts;
    QList<bool> channelCurrentReceived;
    QList<quint64> channelCurrentRaw;  // 0.01 A
    QList<bool> channelCurrentHasValue;
    QString totalCurrentText;
};

// "12.5 V"; the raw bytes in hex without a scalar; "--" without either.
QString voltageText(const SensorUiEvent& ev);
// "2.25 A", the same way.
QString currentText(const SensorUiEvent& ev);
// Once no read is outstanding: the sum of every channel's current, or the one
// channel's text.
void updateTotalCurrentText(ElectricalTelemetryValues& values);
// "2.25 A (1.5+0.75)" for several channels, else the total text.
QString currentSummaryText(const ElectricalTelemetryValues& values);
// "51.75 W" when the voltage and every channel's current are known, else "--".
QString powerText(const ElectricalTelemetryValues& values);

}  // namespace UISensorSupport

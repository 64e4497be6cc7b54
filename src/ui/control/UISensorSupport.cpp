/*
 * Turns raw sensor readings into display texts and combines the channel currents into a total and
 * a power. Arithmetic is done on the raw integers, and the texts are used only where no scalar
 * exists. currentSummaryText reads the total text stored by updateTotalCurrentText, so that one
 * has to run first after a change.
 */
#include "ui/control/UISensorSupport.h"

#include <QStringList>

#include "mesh/Formatting.h"

namespace UISensorSupport {

namespace {

// The scalar wins over the raw bytes: a scalar of 800 with divisor 64 gives "12.5 V".
QString scaledReading(const SensorUiEvent& ev, double divisor, const char* unit) {
    if (ev.hasScalar) return QStringLiteral("%1 %2").arg(formatScaledValue(ev.scalar, divisor), QLatin1String(unit));
    if (ev.hasValue && !ev.raw.empty()) return bytesToHex(ev.raw, ' ');
    return QStringLiteral("--");
}

// Every channel has a scalar current, and the lists agree with the count.
bool allChannelCurrents(const ElectricalTelemetryValues& v) {
    // Without the count check, empty lists would pass as complete and yield a total of zero.
    if (v.channelCount <= 0 || v.channelCurrentHasValue.size() != v.channelCount ||
        v.channelCurrentRaw.size() != v.channelCount || v.channelCurrentReceived.size() != v.channelCount)
        return false;
    for (bool has : v.channelCurrentHasValue) {
        if (!has) return false;
    }
    return true;
}

// The sum stays in hundredths of an ampere; it is meaningful only once allChannelCurrents holds.
quint64 currentSum(const ElectricalTelemetryValues& v) {
    quint64 sum = 0;
    for (quint64 raw : v.channelCurrentRaw) sum += raw;
    return sum;
}

}  // namespace

QString voltageText(const SensorUiEvent& ev) { return scaledReading(ev, 64.0, "V"); }

QString currentText(const SensorUiEvent& ev) { return scaledReading(ev, 100.0, "A"); }

void updateTotalCurrentText(ElectricalTelemetryValues& v) {
    // The previous total stays in place while reads are outstanding, so no partial sum is shown.
    if (v.pendingCurrentReads > 0) return;
    if (v.channelCount <= 0) {
        v.totalCurrentText = QStringLiteral("--");
    } else if (allChannelCurrents(v)) {
        // Raw currents 150 and 75 add up to 225, shown as "2.25 A".
        v.totalCurrentText = QStringLiteral("%1 A").arg(formatScaledValue(currentSum(v), 100.0));
    } else if (v.channelCount == 1 && !v.channelCurrentTexts.isEmpty()) {
        // A single channel without a scalar still shows its own text, such as raw hex bytes.
        v.totalCurrentText = v.channelCurrentTexts.first();
    }
}

QString currentSummaryText(const ElectricalTelemetryValues& v) {
    if (v.channelCurrentTexts.size() < 2 || v.totalCurrentText == QStringLiteral("--")) return v.totalCurrentText;
    QStringList parts;
    for (qsizetype i = 0; i < v.channelCurrentTexts.size(); ++i) {
        // The lists are indexed by the text count, so their own sizes are checked before each
        // access.
        const bool scalar = i < v.channelCurrentHasValue.size() && i < v.channelCurrentRaw.size() &&
                            v.channelCurrentHasValue[i];
        if (scalar) {
            parts << formatScaledValue(v.channelCurrentRaw[i], 100.0);
        } else {
            QString text = v.channelCurrentTexts[i];
            // The unit is dropped because the total in front already carries it.
            if (text.endsWith(QStringLiteral(" A"))) text.chop(2);
            parts << text;
        }
    }
    return QStringLiteral("%1 (%2)").arg(v.totalCurrentText, parts.join(QLatin1Char('+')));
}

QString powerText(const ElectricalTelemetryValues& v) {
    if (!v.hasVoltage || !allChannelCurrents(v)) return QStringLiteral("--");
    // Raw current 225 is 2.25 A and raw voltage 1472 is 23 V, which gives 51.75 W.
    const double watts = (double(currentSum(v)) / 100.0) * (double(v.voltageRaw) / 64.0);
    // Three decimals, trailing zeros and point dropped, as every scaled value.
    QString text = QString::number(watts, 'f', 3);
    // Stopping at the point protects the zeros of the whole part: "50.000" becomes "50", not "5".
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.')))) {
        const bool point = text.endsWith(QLatin1Char('.'));
        text.chop(1);
        if (point) break;
    }
    return QStringLiteral("%1 W").arg(text);
}

}  // namespace UISensorSupport

/*
 * Words sensor readings as plain decimals, or as "Yes" and "No" for two property names.
 */
#include "ui/control/SensorValueText.h"

QString formatSensorNumber(double value) {
    QString text = QString::number(value, 'f', 6);
    if (!text.contains(QLatin1Char('.'))) return text;
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    // 20 is first "20.000000", then "20.", and here loses the point.
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

QString sensorBooleanText(const QString& propertyName, const QString& value) {
    if (propertyName != QLatin1String("presence_detected") && propertyName != QLatin1String("motion_sensed"))
        return {};
    // The match is exact, so "1.0" gives an empty result.
    if (value == QLatin1String("1")) return QStringLiteral("Yes");
    if (value == QLatin1String("0")) return QStringLiteral("No");
    return {};
}

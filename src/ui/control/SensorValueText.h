#pragma once
// Texts of sensor readings shared by the sensor windows, the control windows
// and the network tree.
#include <QString>

// Six decimals, trailing zeros and a trailing point dropped (23.5, 20).
QString formatSensorNumber(double value);
// "Yes" or "No" for a presence or motion reading of "1" or "0"; otherwise empty.
QString sensorBooleanText(const QString& propertyName, const QString& value);

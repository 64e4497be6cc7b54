#pragma once
// The texts of sensor readings (property titles, value texts, yes/no values)
// and the placement of a popup next to the widget that opened it.
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>

class QWidget;

namespace tree {

// The property name table's name, empty when it has none.
QString devicePropertyNameText(quint16 id);
// "present_ambient_pm2_5" -> "Present Ambient PM2 5"; "Unknown" for an empty name.
QString prettifyPropertyName(const QString& name);
QString sensorPropertyDisplayName(quint16 id, const QString& name);
// Fixed, 6 decimals, trailing zeros and a trailing point removed.
QString formatSensorNumber(double value);
// "Yes"/"No" for presence and motion values "1"/"0", else empty.
QString sensorBooleanText(const QString& name, const QString& value);
bool hasMotionProperty(const QList<quint16>& ids);

// One reading of a decoded Sensor Status ("propVal", "propName", "propId",
// "propResolution", "propUnit").
QString sensorValueText(const QJsonObject& value);
quint16 sensorPropertyIdFromJson(const QJsonObject& value);
QString sensorPropertyNameFromJson(const QJsonObject& value);

// Where a popup of `popupSize` goes next to an anchor whose top-right and
// bottom-right corners are `topRight` and `bottomRight` (global), on a screen
// whose available geometry is `available`: right edges aligned, 6 px above,
// else below, kept on the screen.
QPoint popupPositionNearAnchor(const QSize& popupSize, const QPoint& topRight, const QPoint& bottomRight,
                               const QRect& available);
// Moves the popup there; nothing when either widget is missing.
void positionPopupNearAnchor(QWidget* popup, QWidget* anchor);

}  // namespace tree

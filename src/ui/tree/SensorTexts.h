#pragma once
// The texts of sensor readings the tree shows; the number and yes/no texts
// and the popup placement are the control windows' own.
#include <QJsonObject>
#include <QList>
#include <QString>

#include "ui/control/PopupPlacement.h"
#include "ui/control/SensorValueText.h"

namespace tree {

// The property name table's name, empty when it has none.
QString devicePropertyNameText(quint16 id);
// "present_ambient_pm2_5" -> "Present Ambient PM2 5"; "Unknown" for an empty name.
QString prettifyPropertyName(const QString& name);
QString sensorPropertyDisplayName(quint16 id, const QString& name);
bool hasMotionProperty(const QList<quint16>& ids);

// One reading of a decoded Sensor Status ("propVal", "propName", "propId",
// "propResolution", "propUnit").
QString sensorValueText(const QJsonObject& value);
quint16 sensorPropertyIdFromJson(const QJsonObject& value);
QString sensorPropertyNameFromJson(const QJsonObject& value);

}  // namespace tree

#pragma once
// What the control windows read from a control target and a sensor
// descriptor: the element that takes brightness, which sensor window a
// descriptor gets, the motion-sensitivity codec, and the conversion of one
// observed Sensor Status entry into a sensor event.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "access/SensorController.h"
#include "access/StatusDecoders.h"
#include "ui/control/UICommandTarget.h"

namespace UILightingSupport {

// A dialog's initial lighting fetch: 1 while its Get is outstanding, 4 when idle or done.
struct LightingFetchState {
    int stage = 4;
};

}  // namespace UILightingSupport

namespace UISensorSupport {

// A dialog's electrical telemetry steps (0 descriptor, 1 voltage, 2 current,
// 3 none) and the sensor target they are at.
struct SensorFetchState {
    int stage = 3;
    int targetIndex = 0;
};

struct SensorTarget {
    quint16 elementAddress = 0;
    int appKeyIndex = -1;
};

}  // namespace UISensorSupport

quint16 levelElementOf(const UICommandTarget& target);
int levelAppKeyIndexOf(const UICommandTarget& target);
bool isSensorOnlyTarget(const UICommandTarget& target);

bool containsAnyProperty(const QList<quint16>& ids, const QList<quint16>& set);
bool hasAirQualityProperty(const QList<quint16>& ids);
bool hasMotionProperty(const QList<quint16>& ids);
// The property whose Sensor Gain the motion window sets.
quint16 pickMotionPropertyId(const QList<quint16>& ids);
// "presence_detected, 0X0123".
QString sensorPropertyNamesText(const QList<quint16>& ids);

// Motion sensitivity levels 0..15 and their Sensor Gain raw values.
quint32 sensitivityLevelToRaw(int level);
int sensitivityRawToLevel(quint32 raw);

// One entry of an observed Sensor Status as the sensor controller would have reported it.
SensorUiEvent sensorEventFromStatusEntry(quint16 element, const SensorValue& entry, SensorUiEvent::Op op);

// The property sets of the two sensor windows and the Light LC timing rows.
const QList<quint16>& airQualityPropertyIds();
const QList<quint16>& motionPropertyIds();
const QList<quint16>& lcTimingPropertyIds();

#include "ui/control/ControlTargetSupport.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

#include "mesh/Formatting.h"
#include "ui/control/AccessNames.h"

namespace {
constexpr int kMaxLevel = 15;
}

quint16 levelElementOf(const UICommandTarget& target) { return target.lightingElement(); }

int levelAppKeyIndexOf(const UICommandTarget& target) { return target.lightingAppKeyIndex(); }

bool isSensorOnlyTarget(const UICommandTarget& target) { return target.isSensorTarget(); }

const QList<quint16>& airQualityPropertyIds() {
    static const QList<quint16> ids{0x004F, 0x0076, 0x0077, 0x0078, 0x0100, 0x0101, 0x0102, 0x0103, 0x0105};
    return ids;
}

const QList<quint16>& motionPropertyIds() {
    static const QList<quint16> ids{0x0042, 0x0043, 0x004D, 0x0068, 0x0069, 0x00B8};
    return ids;
}

const QList<quint16>& lcTimingPropertyIds() {
    static const QList<quint16> ids{0x003A, 0x0037, 0x003C, 0x0036, 0x003B, 0x0038};
    return ids;
}

bool containsAnyProperty(const QList<quint16>& ids, const QList<quint16>& set) {
    return std::any_of(ids.begin(), ids.end(), [&](quint16 id) { return set.contains(id); });
}

bool hasAirQualityProperty(const QList<quint16>& ids) { return containsAnyProperty(ids, airQualityPropertyIds()); }

bool hasMotionProperty(const QList<quint16>& ids) { return containsAnyProperty(ids, motionPropertyIds()); }

quint16 pickMotionPropertyId(const QList<quint16>& ids) {
    static const quint16 priority[] = {0x004D, 0x0042, 0x0043, 0x00B8, 0x0068, 0x0069};
    for (quint16 id : priority) {
        if (ids.contains(id)) return id;
    }
    return ids.isEmpty() ? quint16(0) : ids.first();
}

QString sensorPropertyNamesText(const QList<quint16>& ids) {
    QStringList names;
    for (quint16 id : ids) names << devicePropertyName(id).value_or(formatHex16Text(id));
    return names.join(QStringLiteral(", "));
}

quint32 sensitivityLevelToRaw(int level) {
    const quint32 clamped = quint32(std::clamp(level, 0, kMaxLevel));
    return (clamped * 97750u + 46870u) / 22u;
}

int sensitivityRawToLevel(quint32 raw) {
    int best = 0;
    qint64 bestDistance = -1;
    for (int level = 0; level <= kMaxLevel; ++level) {
        const qint64 distance = std::llabs(qint64(sensitivityLevelToRaw(level)) - qint64(raw));
        if (bestDistance < 0 || distance < bestDistance) {  // strict: the lower level wins a tie
            best = level;
            bestDistance = distance;
        }
    }
    return best;
}

SensorUiEvent sensorEventFromStatusEntry(quint16 element, const SensorValue& entry, SensorUiEvent::Op op) {
    SensorUiEvent ev;
    ev.op = op;
    ev.phase = SensorUiEvent::Done;
    ev.src = element;
    ev.propertyId = entry.propertyId;
    ev.hasValue = true;
    ev.raw = entry.raw;
    if (!entry.raw.empty() && entry.raw.size() <= 4) {
        ev.hasScalar = true;
        for (std::size_t i = 0; i < entry.raw.size(); ++i) ev.scalar |= quint32(entry.raw[i]) << (8 * i);
    }
    return ev;
}

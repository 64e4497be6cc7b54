#pragma once
// Snapshot records of the floor map's devices, copied by value: what the
// network tree and commissioning read of the map without depending on it.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct MapChannelInfo {
    QString mapChannelId;
    QList<ushort> subscriptionGroups;  // resolved from the channel's group keys, no duplicates
    ushort publishGroup = 0;           // 0 when the channel does not publish to a group
    QString publishTargetChannelId;    // set when it publishes to another channel instead
    bool valid = true;                 // false when a group key did not resolve to an address
};

struct MapNodeInfo {
    QString mapNodeId;
    QString type;            // "LightServer", "LightEncoder", "Sensor", ...
    QString displayProfile;  // "Led", "Dimmer", "Switch", "SensorAirQuality", ...; may be empty
    QStringList lightModels; // "CTL", "HSL", ...
    int channelCount = 0;
    QList<MapChannelInfo> channels;  // in channel order
};

Q_DECLARE_METATYPE(MapChannelInfo)
Q_DECLARE_METATYPE(MapNodeInfo)

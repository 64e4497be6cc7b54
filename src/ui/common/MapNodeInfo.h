#pragma once
// Snapshot records of the floor map's devices, copied by value: what the
// network tree and commissioning read of the map without depending on it.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct MapChannelInfo {
    QString channelId;
    QList<ushort> subscriptionAddresses;  // resolved from the channel's group keys, no duplicates
    ushort publishAddress = 0;            // 0 when the channel publishes to no known group
    QString publishChannelId;             // set when it publishes to another channel instead
    bool resolved = true;                 // false when a group key did not resolve to an address
};

struct MapNodeInfo {
    QString mapNodeId;
    QString type;            // "LightServer", "LightEncoder", "Sensor", ...
    QString displayProfile;  // "Led", "Dimmer", "Switch", "SensorAirQuality", ...; may be empty
    QStringList lightModels; // "CTL", "HSL", ...
    int numberOfChannels = 0;
    QList<MapChannelInfo> channels;  // in channel order
};

Q_DECLARE_METATYPE(MapChannelInfo)
Q_DECLARE_METATYPE(MapNodeInfo)

#pragma once
// What the RSSI statistics dialog reads of the node snapshot: which nodes it
// lists, how it addresses them and how it names them.
#include <QList>
#include <QString>

#include "host/UiRecords.h"

struct RssiNodeEntry {
    QString label;       // "<type> <MAC as stored>"
    QString mac;         // trimmed, upper case
    quint16 unicast = 0;
    int appKeyIndex = -1;
    QString deviceType;  // "LED", "DIMMER", "SWITCH" or "SENSOR"
};

// "LED", "DIMMER", "SWITCH" or "SENSOR" from the node's models.
QString rssiDeviceType(const UiNodeDetails& node);
// The first (NetKey, AppKey) pair's AppKey, else the first AppKey bound to a
// model, else -1.
int rssiAppKeyIndex(const UiNodeDetails& node);
// One entry per node with a MAC text, in snapshot order.
QList<RssiNodeEntry> rssiNodeEntries(const QList<UiNodeDetails>& nodes);

#pragma once
// One decoded access message as the observed-traffic views, the controllers and
// the audit trail see it: self-contained, copied into queued signals.
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct SniffResp {
    quint64 orderNo = 0;   // 1 for the first record after startSniffing
    qint64 rxTimeMs = 0;   // milliseconds since the epoch
    QString timeText;      // local time, "yyyy-MM-dd HH:mm:ss"
    QString netKeyText;    // "0X0001"
    QString appKeyText;    // "0X0000", or "DevKey"
    QString macText;       // the source node's MAC, or "(unknown)"
    ushort srcAddr = 0;
    ushort dstAddr = 0;
    int rssi = 0;          // dBm; 0 when the message carried none
    quint32 opcode = 0;
    QString opcodeName;    // "SENSOR_STATUS", or "Unknown"
    QString valueHex;      // "01 00 0A"; empty without parameters
    QJsonValue value;      // decodeSniffValue of the parameters
};

Q_DECLARE_METATYPE(SniffResp)

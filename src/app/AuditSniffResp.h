#pragma once
// One access message that the network tree's sniffer decoded, as far as the
// audit trail reads it. The sniffer itself lives with the tree panel.
#include <QJsonValue>
#include <QMetaType>
#include <QString>

#include <cstdint>

struct SniffResp {
    quint64 seq = 0;         // counted up per decoded message
    QString rxTime;          // "yyyy-MM-dd HH:mm:ss"
    QString netKeyIndex;     // "0X" and four hex digits
    QString appKeyIndex;     // the same form, or "DevKey"
    QString mac;             // of the source node, or "(unknown)"
    uint16_t src = 0;
    uint16_t dst = 0;
    int opcode = 0;
    QString opcodeName;
    QString payloadHex;
    QJsonValue value;        // the decoded value
};

Q_DECLARE_METATYPE(SniffResp)

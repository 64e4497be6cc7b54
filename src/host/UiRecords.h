#pragma once
// The row records the user interface gets from the mesh host wrapper: copies
// of the stored network model, never pointers into it. Plain values of Qt's
// implicitly shared texts and lists; the node snapshot is built on the host
// worker and only read on the GUI thread.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <vector>

#include "storage/NetworkModelRecords.h"

struct UiNodeAppKey {
    quint16 netKeyIndex = 0;
    quint16 appKeyIndex = 0;
};

struct UiModelDetails {
    // SIG model up to 0xFFFF; vendor model: company id in the upper half.
    quint32 modelId = 0;
    QList<int> boundAppKeys;
    QList<quint32> subscribeAddr;
    quint32 publicationAddr = 0;  // 0: no publication
    quint8 publicationTtl = 3;
    quint8 publicationPeriod = 0;  // the raw period byte, not milliseconds
    quint8 publicationRetransmit = 0;
};

struct UiElementDetails {
    quint16 unicast = 0;
    QString side;
    QList<UiModelDetails> models;
};

struct UiNodeDetails {
    quint16 unicast = 0;
    QString name;
    QString side;
    QString mac;  // "AA:BB:CC:DD:EE:FF", most significant byte first; empty when none stored
    int numElements = 0;
    QList<quint16> netKeyIndexes;
    QList<UiNodeAppKey> appKeyIndexes;
    QList<UiElementDetails> elements;
};

// Which nodes a node snapshot changed against the one before it in the store.
struct UiNodeChanges {
    // The earlier snapshot is not known: compare every node.
    bool everyNode = true;
    // Added, changed or removed, in no particular order; read only without everyNode.
    QList<quint16> unicasts;
};

// The node snapshot as the host publishes it: the list is shared, never
// edited after it is made, and cheap to copy.
struct UiNodeSnapshot {
    QList<UiNodeDetails> nodes;
    UiNodeChanges changes;
};

// One row of the unprovisioned-device list.
struct UiUnprovDevice {
    QString uuid;
    QString name;
    QString mac;
    int rssi = 0;
    qint64 rxTime = 0;
    bool inDb = false;  // the UUID belongs to a node of the open area
    int index = -1;     // the scanner's found-device index
};

// A live Mesh Proxy advertiser.
struct UiGattProxyDevice {
    quint64 address = 0;  // 48-bit Bluetooth address
    QString name;
    QString addressText;  // the same form as UiNodeDetails::mac
    int rssi = -127;
    quint16 unicast = 0;  // the provisioned node behind it, 0 when none
    QString nodeName;
};

struct UiKeyRecord {
    quint16 index = 0;  // AppKey index, or NetKey index on a network-key row
    QString netKey;
    QString appKey;     // empty on a network-key row
    bool flag = false;
};

struct UiNetKeyRecord {
    quint16 netKeyIndex = 0;
    QString key;
};

struct UiAppKeyRecord {
    quint16 appKeyIndex = 0;
    quint16 netKeyIndex = 0;
    QString key;
};

struct UiAreaKeyMapRecord {
    int areaId = 0;
    int applicationId = 0;  // 1 "Lighting", 2 "HVAC", 3 "Access Control"
    quint16 appKeyIndex = 0;
    quint16 netKeyIndex = 0;
};

// One entry per node record, in the same order.
QList<UiNodeDetails> buildNodeDetails(const std::vector<NodeRecord>& nodes);
UiNodeDetails nodeDetails(const NodeRecord& node);

// Puts a vendor model's company id into the upper half. Nodes have been seen
// to report vendor ids with the halves swapped; `companyId` is the node's.
quint32 normaliseVendorModelId(quint32 modelId, quint16 companyId);

// 32 lower-case hexadecimal digits.
QString keyHex(const Key128& key);

// One map per group ("name", "isVirtual", "addr" and, for virtual groups, "uuid").
QVariantList groupsToVariantList(const std::vector<GroupRecord>& groups);

// The list types travel under their Qt 5 spelling too (see registerUiRecordMetaTypes).
Q_DECLARE_METATYPE(UiNodeDetails)
Q_DECLARE_METATYPE(UiNodeSnapshot)
Q_DECLARE_METATYPE(UiGattProxyDevice)
Q_DECLARE_METATYPE(UiKeyRecord)
Q_DECLARE_METATYPE(UiNetKeyRecord)
Q_DECLARE_METATYPE(UiAppKeyRecord)
Q_DECLARE_METATYPE(UiAreaKeyMapRecord)

// Registers the key records and their lists under the "QVector<...>" names
// that queued invocations by name spell; the wrapper registers the node and
// proxy lists itself. Idempotent.
void registerUiRecordListAliases();

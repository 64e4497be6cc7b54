#pragma once
// The rows of the keys dialog's two tables and of its CSV export, built once
// from a key snapshot and the area names so that what is shown and what is
// exported never differ.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "host/UiRecords.h"

struct KeysSnapshot {
    QList<UiNetKeyRecord> netKeys;
    QList<UiAppKeyRecord> appKeys;
    QList<UiAreaKeyMapRecord> areaKeys;
};

struct NetKeyRow {
    quint16 netKeyIndex = 0;
    QString key;           // upper case; empty when the snapshot has no such key
    bool mapped = false;   // the row comes from an area map row
    int areaId = 0;        // when mapped
    QString areaText;      // "%1 (%2)", the id alone, or empty for an unmapped key
};

struct AppKeyRow {
    quint16 appKeyIndex = 0;
    QString key;  // upper case
    quint16 netKeyIndex = 0;
    QString applications;  // "Lighting, Access Control"
};

// "0X000A": four hexadecimal digits, the whole text upper-cased.
QString keyIndexText(quint16 index);
// 1 "Lighting", 2 "HVAC", 3 "Access Control", anything else empty.
QString applicationName(int applicationId);

QList<NetKeyRow> netKeyRows(const KeysSnapshot& snapshot, const QHash<int, QString>& areaNames);
QList<AppKeyRow> appKeyRows(const KeysSnapshot& snapshot);

// The export's text: both sections, every field quoted, lines ending in "\n".
QString keysCsv(const QList<NetKeyRow>& netRows, const QList<AppKeyRow>& appRows);

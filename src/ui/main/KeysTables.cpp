/*
 * Joins the lists of a key snapshot by key index into table rows, and turns such rows into CSV
 * text. Network key rows are led by the area map, application key rows by the application keys.
 * Nothing is kept between calls, so the same snapshot and names give the same rows each time.
 */
#include "ui/main/KeysTables.h"

#include <QSet>

QString keyIndexText(quint16 index)
{
    // Pads to four digits in base 16; upper-casing comes last and reaches the prefix too: 10 gives
    // "0x000a", then "0X000A".
    return QStringLiteral("0x%1").arg(index, 4, 16, QLatin1Char('0')).toUpper();
}

QString applicationName(int applicationId)
{
    switch (applicationId) {
    case 1: return QStringLiteral("Lighting");
    case 2: return QStringLiteral("HVAC");
    case 3: return QStringLiteral("Access Control");
    default: return {};
    }
}

// Mapped rows come first in area map order, then the keys without a mapping. With keys 0 and 1 and
// two map rows for area 2 and key 0, the result is one row for area 2 and one unmapped row for key
// 1.
QList<NetKeyRow> netKeyRows(const KeysSnapshot& snapshot, const QHash<int, QString>& areaNames)
{
    QHash<quint16, QString> keyText;
    for (const UiNetKeyRecord& k : snapshot.netKeys)
        keyText.insert(k.netKeyIndex, k.key.toUpper());

    QList<NetKeyRow> rows;
    QSet<QString> pairs;
    QSet<quint16> mapped;
    for (const UiAreaKeyMapRecord& m : snapshot.areaKeys) {
        mapped.insert(m.netKeyIndex);
        // Map rows that differ only in their application repeat the same area and network key, and
        // one row is enough here. The colon keeps 1:23 apart from 12:3.
        const QString pair = QStringLiteral("%1:%2").arg(m.areaId).arg(m.netKeyIndex);
        if (pairs.contains(pair))
            continue;
        pairs.insert(pair);
        NetKeyRow row;
        row.netKeyIndex = m.netKeyIndex;
        // Gives an empty string when the map names a key that the snapshot lacks; the row is still
        // listed.
        row.key = keyText.value(m.netKeyIndex);
        row.mapped = true;
        row.areaId = m.areaId;
        const auto name = areaNames.constFind(m.areaId);
        row.areaText = name != areaNames.cend() ? QStringLiteral("%1 (%2)").arg(*name).arg(m.areaId)
                                                : QString::number(m.areaId);
        rows.append(row);
    }
    for (const UiNetKeyRecord& k : snapshot.netKeys) {
        if (mapped.contains(k.netKeyIndex))
            continue;
        NetKeyRow row;
        row.netKeyIndex = k.netKeyIndex;
        row.key = k.key.toUpper();
        rows.append(row);
    }
    return rows;
}

// Gives one row per application key. Both indices must match for a map row to add its application,
// so ids 1 and 3 yield "Lighting, Access Control".
QList<AppKeyRow> appKeyRows(const KeysSnapshot& snapshot)
{
    QList<AppKeyRow> rows;
    for (const UiAppKeyRecord& k : snapshot.appKeys) {
        AppKeyRow row;
        row.appKeyIndex = k.appKeyIndex;
        row.key = k.key.toUpper();
        row.netKeyIndex = k.netKeyIndex;
        QStringList names;
        for (const UiAreaKeyMapRecord& m : snapshot.areaKeys)
            if (m.appKeyIndex == k.appKeyIndex && m.netKeyIndex == k.netKeyIndex)
                names << applicationName(m.applicationId);
        row.applications = names.join(QStringLiteral(", "));
        rows.append(row);
    }
    return rows;
}

namespace {
// Inner quotes are doubled, so a"b becomes "a""b", and a comma inside a field does not split it.
// The loop works on copies, leaving `fields` as it was.
QString csvLine(const QStringList& fields)
{
    QStringList quoted;
    for (QString f : fields)
        quoted << QLatin1Char('"') + f.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
}
}  // namespace

// The empty last field of each data row fills the "Action" column. A blank line closes each
// section.
QString keysCsv(const QList<NetKeyRow>& netRows, const QList<AppKeyRow>& appRows)
{
    QString out;
    out += csvLine({QStringLiteral("NetKey, Area Mapping")});
    out += csvLine({QStringLiteral("NetKeyIndex"), QStringLiteral("NetKey"), QStringLiteral("Area"),
                    QStringLiteral("Action")});
    for (const NetKeyRow& r : netRows)
        out += csvLine({keyIndexText(r.netKeyIndex), r.key, r.areaText, QString()});
    out += QLatin1Char('\n');
    out += csvLine({QStringLiteral("AppKey, NetKey Mapping")});
    out += csvLine({QStringLiteral("AppKeyIndex"), QStringLiteral("AppKey"), QStringLiteral("NetKeyIndex"),
                    QStringLiteral("Application"), QStringLiteral("Action")});
    for (const AppKeyRow& r : appRows)
        out += csvLine({keyIndexText(r.appKeyIndex), r.key, keyIndexText(r.netKeyIndex), r.applications, QString()});
    out += QLatin1Char('\n');
    return out;
}

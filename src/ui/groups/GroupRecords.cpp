#include "ui/groups/GroupRecords.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QtDebug>

#include <algorithm>
#include <limits>

#include "storage/JsonFile.h"
#include "ui/map/GroupKeys.h"

namespace {

const QString kGroupFile = QStringLiteral("_group_data.json");
const QString kPrefix = QStringLiteral("group_");

QString keyFromId(const QJsonValue& id) {
    if (id.isString()) return normaliseGroupKey(id.toString());
    if (id.isDouble()) return groupKeyForIndex(id.toInt(-1));
    return {};
}

QString firstString(const QJsonObject& obj, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QJsonValue v = obj.value(QLatin1String(name));
        if (v.isString()) return v.toString();
    }
    return {};
}

}  // namespace

const QStringList& groupColorPalette() {
    static const QStringList palette{"#1772e8", "#0e8fa6", "#059467", "#5b8f29", "#b58900",
                                     "#d65f32", "#c7466f", "#b546a1", "#7548bd"};
    return palette;
}

int groupKeyNumber(const QString& key) {
    QStringView rest(key);
    if (key.startsWith(kPrefix)) rest = rest.mid(kPrefix.size());
    bool ok = false;
    const int n = rest.toInt(&ok, 10);
    return ok ? n : -1;
}

int parseApplicationId(const QJsonValue& value) {
    if (value.isDouble()) {
        const int n = value.toInt();
        return n >= 1 && n <= 3 ? n : 1;
    }
    const QString text = value.toVariant().toString().trimmed().toLower();
    if (text == QLatin1String("hvac") || text == QLatin1String("2")) return 2;
    if (text == QLatin1String("access_control") || text == QLatin1String("access control") ||
        text == QLatin1String("3")) {
        return 3;
    }
    return 1;
}

bool needsDefaultGroupColor(const QString& text) {
    if (text.trimmed().isEmpty()) return true;
    const QColor colour(text);
    return !colour.isValid() || colour == QColor(Qt::white);
}

bool parseGroupUiDocument(const QJsonDocument& document, std::vector<GroupUiRecord>& records) {
    if (!document.isObject()) return false;
    for (const QJsonValue& element : document.object().value(QStringLiteral("groups")).toArray()) {
        if (!element.isObject()) continue;
        const QJsonObject obj = element.toObject();
        GroupUiRecord r;
        r.key = keyFromId(obj.value(QStringLiteral("id")));
        r.name = firstString(obj, {"name", "label", "groupName", "group_name"});
        r.color = obj.value(QStringLiteral("color")).toString();
        r.icon = obj.value(QStringLiteral("icon")).toString();
        r.addrRef = static_cast<quint16>(obj.value(QStringLiteral("addrRef")).toInt(0));
        r.application = parseApplicationId(obj.value(QStringLiteral("application")));
        if (!r.key.isEmpty() && r.addrRef != 0) records.push_back(r);
    }
    return true;
}

QJsonDocument groupUiDocument(const std::vector<GroupUiRecord>& records) {
    QJsonArray groups;
    for (const GroupUiRecord& r : records) {
        groups.append(QJsonObject{{"id", r.key},
                                  {"name", r.name},
                                  {"color", r.color},
                                  {"icon", r.icon},
                                  {"addrRef", int(r.addrRef)},
                                  {"application", r.application <= 0 ? 1 : r.application}});
    }
    return QJsonDocument(QJsonObject{{"schemaVersion", 1}, {"groups", groups}});
}

GroupUiLoad loadGroupUiRecordsState(std::vector<GroupUiRecord>& records) {
    records.clear();
    JsonFile file(kGroupFile);
    if (!loadJsonFile(file)) {
        // No row is a fresh area only when the store itself could be read.
        const int row = mapRowIdForFileName(kGroupFile);
        QList<MapTableDocument> stored;
        if (row < 0 || !readMapTableDocuments(file, stored)) return GroupUiLoad::Failed;
        for (const MapTableDocument& d : stored) {
            if (d.id == row) return GroupUiLoad::Failed;  // a row that did not read
        }
        return GroupUiLoad::NoRow;
    }
    if (!file.document.isObject()) {
        qWarning() << "group_data payload is not a JSON object.";
        return GroupUiLoad::Failed;
    }
    parseGroupUiDocument(file.document, records);
    return GroupUiLoad::Loaded;
}

bool loadGroupUiRecords(std::vector<GroupUiRecord>& records) {
    return loadGroupUiRecordsState(records) == GroupUiLoad::Loaded;
}

bool saveGroupUiRecords(const std::vector<GroupUiRecord>& records) {
    JsonFile file(kGroupFile);
    file.document = groupUiDocument(records);
    return saveJsonFile(file);
}

UsedGroupIds collectUsedGroupIds() {
    UsedGroupIds used;
    QList<MapTableDocument> stored;
    if (!readMapTableDocuments(JsonFile(kGroupFile), stored)) return used;
    for (const MapTableDocument& d : stored) {
        std::vector<GroupUiRecord> records;
        parseGroupUiDocument(d.document, records);
        for (const GroupUiRecord& r : records) {
            const QString key = normaliseGroupKey(r.key);
            if (!key.isEmpty()) {
                used.keys.insert(key);
                const int n = groupKeyNumber(key);
                if (n >= 0) used.nextNumber = std::max(used.nextNumber, n + 1);
            }
            if (r.addrRef != 0) used.addresses.insert(r.addrRef);
        }
    }
    return used;
}

QString firstFreeGroupKey(const UsedGroupIds& used, int start) {
    for (qint64 n = start >= 2 ? start : 1; n <= std::numeric_limits<int>::max(); ++n) {
        const QString key = groupKeyForIndex(int(n));
        if (!used.keys.contains(key)) return key;
    }
    return {};
}

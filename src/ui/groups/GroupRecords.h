#pragma once
// The groups' own records: what the user interface keeps of each group
// (key, name, colour, icon, address, application) in the group UI store
// "_group_data.json", one document per area, and the identifiers that every
// area of the project already uses.
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

struct GroupUiRecord {
    QString key;
    QString name;
    QString color;  // QColor::name() form; empty when none
    QString icon;   // Base64 of PNG data; empty when none
    quint16 addrRef = 0;
    int application = 1;
};

struct UsedGroupIds {
    QSet<QString> keys;
    QSet<quint16> addresses;
    int nextNumber = 1;
};

// The default colours by position, in the create dialog's order.
const QStringList& groupColorPalette();

// The number of a key ("group_7" and "7" give 7); -1 when it has none.
int groupKeyNumber(const QString& key);
// 1 "Lighting", 2 "HVAC", 3 "Access Control"; anything else 1.
int parseApplicationId(const QJsonValue& value);
// Blank, unreadable or white colours get a palette colour.
bool needsDefaultGroupColor(const QString& text);

// Appends the records of a stored document; false when its root is not an object.
bool parseGroupUiDocument(const QJsonDocument& document, std::vector<GroupUiRecord>& records);
QJsonDocument groupUiDocument(const std::vector<GroupUiRecord>& records);

// The open area's records.
enum class GroupUiLoad {
    Loaded,   // the area's row was read
    NoRow,    // the store is readable and holds no row for the area
    Failed,   // the store or the row could not be read
};
GroupUiLoad loadGroupUiRecordsState(std::vector<GroupUiRecord>& records);
bool loadGroupUiRecords(std::vector<GroupUiRecord>& records);
bool saveGroupUiRecords(const std::vector<GroupUiRecord>& records);

// Every key and address stored by any area of the project.
UsedGroupIds collectUsedGroupIds();
QString firstFreeGroupKey(const UsedGroupIds& used, int start);

#pragma once
// Configuration input derived from the floor map: per node, per element, the
// group addresses to subscribe to and the address to publish to. Kept in the
// project data document "_config_input_map_data.json" of the open area.
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

struct ConfigInputEntry {
    QList<quint16> subscriptions;  // in the order given, no duplicates
    quint16 publication = 0;       // 0: no publication
};

// Element unicast address -> its input, for the elements of one node.
using ConfigInputMap = QMap<quint16, ConfigInputEntry>;
// Node primary address -> that node's map; no key is 0, no map is empty.
using ConfigInputTable = QMap<quint16, ConfigInputMap>;

// Replaces the table with the stored document; false (table unchanged) when it
// cannot be read or is not an object. Members that do not fit are skipped.
bool loadConfigInputMap(ConfigInputTable& table);
bool saveConfigInputMap(const ConfigInputTable& table);
// Sets (or, for an empty map, removes) the node's input and saves; node 0 is
// ignored. A failed save is not reported: the table keeps the change.
void storeConfigInputEntry(ConfigInputTable& table, quint16 nodeAddress, const ConfigInputMap& input);
void setConfigInputEntry(ConfigInputTable& table, quint16 nodeAddress, const ConfigInputMap& input);

// "0X" and four upper-case hexadecimal digits: 0X00A1.
QString formatInputMapAddress(quint16 address);
// A number from 1 to 65535, or a text in hexadecimal ("0x" prefix in either
// case) or decimal. Returns 0 when invalid, with `ok` telling which.
quint16 parseInputMapAddress(const QJsonValue& value, bool* ok);

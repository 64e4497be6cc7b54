/*
 * Converts the table of subscription and publication addresses to and from its JSON document.
 * Loading builds a separate table and hands it over at the end, dropping members that do not fit
 * on the way; saving writes the whole table each time. Both directions go through the address
 * functions here, which write one text form but read several.
 */
#include "storage/ConfigInputMap.h"

#include <QJsonArray>
#include <QJsonObject>

#include "storage/AddressText.h"
#include "storage/JsonFile.h"

namespace {

const QString kDocumentName = QStringLiteral("_config_input_map_data.json");

// A key or item that names a usable address: valid and not 0.
bool readAddress(const QJsonValue& value, quint16& out) {
    // Zero needs its own check, because it stands for "no address" and must not become a key or a
    // subscription.
    bool ok = false;
    out = parseInputMapAddress(value, &ok);
    return ok && out != 0;
}

// Tolerates missing members: without "subs" the list stays empty, and a missing, null or invalid
// "pub" gives 0. Repeated subscriptions keep their first position.
ConfigInputEntry readEntry(const QJsonObject& obj) {
    ConfigInputEntry entry;
    for (const QJsonValue& item : obj.value(QStringLiteral("subs")).toArray()) {
        quint16 address = 0;
        if (readAddress(item, address) && !entry.subscriptions.contains(address)) entry.subscriptions.append(address);
    }
    entry.publication = parseInputMapAddress(obj.value(QStringLiteral("pub")), nullptr);
    return entry;
}

}  // namespace

QString formatInputMapAddress(quint16 address) {
    // The upper-casing comes last and covers the prefix too: 161 becomes "0x00a1", then "0X00A1".
    // parseInputMapAddress therefore has to accept both cases of the prefix.
    return QStringLiteral("0x%1").arg(address, 4, 16, QLatin1Char('0')).toUpper();
}

quint16 parseInputMapAddress(const QJsonValue& value, bool* ok) {
    bool valid = false;
    quint16 result = 0;
    if (value.isDouble()) {
        // A number with a fraction, such as 1.5, makes toInt return the default 0, which the range
        // check then refuses.
        const int number = value.toInt(0);
        valid = number >= 1 && number <= 0xFFFF;
        if (valid) result = static_cast<quint16>(number);
    } else if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            valid = parseUInt16Digits(QStringView(text).mid(2), 16, result);
        } else {
            valid = parseUInt16Digits(text, 10, result);
        }
        // Clears whatever the digit parser left, so that an invalid text gives 0.
        if (!valid) result = 0;
    }
    if (ok) *ok = valid;
    return result;
}

bool loadConfigInputMap(ConfigInputTable& table) {
    JsonFile file(kDocumentName);
    if (!loadJsonFile(file) || !file.document.isObject()) return false;
    const QJsonObject root = file.document.object();
    // Filled apart from `table`, which stays as it was on the early return above.
    ConfigInputTable loaded;
    for (auto node = root.constBegin(); node != root.constEnd(); ++node) {
        quint16 nodeAddress = 0;
        // Keys are compared as numbers, not as text: "0X00A1" and "161" name the same node, and
        // the one visited later replaces the other.
        if (!readAddress(node.key(), nodeAddress) || !node.value().isObject()) continue;
        const QJsonObject elements = node.value().toObject();
        ConfigInputMap input;
        for (auto element = elements.constBegin(); element != elements.constEnd(); ++element) {
            quint16 elementAddress = 0;
            if (!readAddress(element.key(), elementAddress) || !element.value().isObject()) continue;
            input.insert(elementAddress, readEntry(element.value().toObject()));
        }
        // A node without a usable element is left out, which keeps empty maps out of the table.
        if (!input.isEmpty()) loaded.insert(nodeAddress, input);
    }
    table = loaded;
    return true;
}

bool saveConfigInputMap(const ConfigInputTable& table) {
    QJsonObject root;
    for (auto node = table.cbegin(); node != table.cend(); ++node) {
        QJsonObject elements;
        for (auto element = node.value().cbegin(); element != node.value().cend(); ++element) {
            QJsonArray subs;
            for (quint16 address : element.value().subscriptions) subs.append(formatInputMapAddress(address));
            // Publication 0 is written as null, which readEntry turns back into 0.
            const quint16 pub = element.value().publication;
            elements.insert(formatInputMapAddress(element.key()),
                            QJsonObject{{QStringLiteral("subs"), subs},
                                        {QStringLiteral("pub"), pub ? QJsonValue(formatInputMapAddress(pub))
                                                                    : QJsonValue(QJsonValue::Null)}});
        }
        root.insert(formatInputMapAddress(node.key()), elements);
    }
    JsonFile file(kDocumentName);
    file.document = QJsonDocument(root);
    return saveJsonFile(file);
}

// Changes memory only, so several nodes can be set before one saveConfigInputMap call;
// storeConfigInputEntry rewrites the document on each call.
void setConfigInputEntry(ConfigInputTable& table, quint16 nodeAddress, const ConfigInputMap& input) {
    if (nodeAddress == 0) return;
    if (input.isEmpty()) {
        table.remove(nodeAddress);
    } else {
        table.insert(nodeAddress, input);
    }
}

void storeConfigInputEntry(ConfigInputTable& table, quint16 nodeAddress, const ConfigInputMap& input) {
    if (nodeAddress == 0) return;
    setConfigInputEntry(table, nodeAddress, input);
    saveConfigInputMap(table);
}

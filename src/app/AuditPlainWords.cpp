/*
 * Turns stored audit records into short everyday words and builds the SQL conditions that pick and
 * search rows by those words. auditPlainRow() chooses a path by the record's kind, then joins a
 * phrase from one fixed table with words made from the details. The conditions read the same
 * table, so what is shown and what is found stay in step. Plain details are not stored, so an SQL
 * function works them out from the record's JSON. It shares a mutex-guarded cache with
 * rememberPlainDetails(), which holds one day file at a time and is emptied when another is named.
 */
#include "app/AuditPlainWords.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringMatcher>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "access/ModelRequestText.h"
#include "access/ModelTables.h"
#include "app/AuditText.h"
#include "platform/SerialPort.h"

namespace {

struct Phrase {
    const char* key;  // "<kind>/<action>" as stored
    const char* words;
};

// Everything the everyday view shows, by stored kind and action. Reads
// (gets, statistics requests) and the host's own steps are left out: they
// change nothing the user asked for.
constexpr std::array kPhrases = {
    Phrase{"command/open_port", "Connect to the dongle"},
    Phrase{"command/close_port", "Disconnect"},
    Phrase{"command/open_gatt_proxy", "Connect over Bluetooth"},
    Phrase{"command/open_gatt_proxy_by_address", "Connect over Bluetooth"},
    Phrase{"command/scan_gatt_proxy_devices", "Look for Bluetooth proxies"},
    Phrase{"command/set_bearer_gatt", "Reach the network over Bluetooth"},
    Phrase{"command/set_bearer_dongle", "Reach the network through the dongle"},
    Phrase{"command/scan_start", "Look for new devices"},
    Phrase{"command/scan_stop", "Stop looking for new devices"},
    Phrase{"command/provision_selected_device", "Add a device"},
    Phrase{"command/provision_by_index", "Add a device"},
    Phrase{"command/generic_onoff_set", "Switch on or off"},
    Phrase{"command/generic_onoff_set_unack", "Switch on or off"},
    Phrase{"command/generic_onpowerup_set", "Set what happens at power-up"},
    Phrase{"command/generic_onpowerup_set_unack", "Set what happens at power-up"},
    Phrase{"command/light_lightness_set", "Set the brightness"},
    Phrase{"command/light_lightness_range_set", "Set the brightness range"},
    Phrase{"command/light_ctl_set", "Set brightness and colour temperature"},
    Phrase{"command/light_ctl_temperature_set", "Set the colour temperature"},
    Phrase{"command/light_ctl_temperature_range_set", "Set the colour temperature range"},
    Phrase{"command/light_hsl_set", "Set the colour"},
    Phrase{"command/light_lc_property_set", "Change a light control setting"},
    Phrase{"command/sensor_setting_set", "Change a sensor setting"},
    Phrase{"command/vendor_clear_statistics_data", "Clear the RSSI statistics"},
    Phrase{"command/vendor_clear_all_statistics_data", "Clear the RSSI statistics"},
    Phrase{"command/vendor_enter_firmware_update_mode", "Start a firmware update"},
    Phrase{"config/db_add_net_key", "Add a network key"},
    Phrase{"config/db_remove_net_key", "Remove a network key"},
    Phrase{"config/db_add_app_key", "Add an application key"},
    Phrase{"config/db_remove_app_key", "Remove an application key"},
    Phrase{"config/app_key_add", "Give the device an application key"},
    Phrase{"config/app_key_delete", "Take an application key from the device"},
    Phrase{"config/db_add_group", "Create a group"},
    Phrase{"config/db_remove_group", "Delete a group"},
    Phrase{"config/db_remove_node", "Remove a device from the network"},
    Phrase{"config/composition_get", "Read the device's elements and models"},
    Phrase{"config/model_app_bind", "Bind a model to an application key"},
    Phrase{"config/model_app_unbind", "Unbind a model from an application key"},
    Phrase{"config/model_subscription_add", "Add a model to a group"},
    Phrase{"config/model_subscription_delete", "Remove a model from a group"},
    Phrase{"config/model_publication_set", "Set where a model publishes"},
    Phrase{"config/model_publication_clear", "Stop a model publishing"},
    Phrase{"config/batch_set_publication_ttl", "Set the publication TTL of every device"},
    Phrase{"config/gatt_proxy_set", "Switch the device's proxy feature"},
    Phrase{"config/node_reset", "Reset a device"},
    Phrase{"config/default_settings_save", "Save the default device settings"},
    Phrase{"error/dongle_disconnected", "Connection"},
    Phrase{"error/vendor_clear_statistics_data_rejected", "Clear the RSSI statistics"},
    Phrase{"error/vendor_clear_all_statistics_data_rejected", "Clear the RSSI statistics"},
    Phrase{"error/vendor_enter_firmware_update_mode_rejected", "Start a firmware update"},
    Phrase{"error/vendor_request_statistics_data_rejected", "Read the RSSI statistics"},
    Phrase{"result/vendor_clear_statistics_data", "Clear the RSSI statistics"},
    Phrase{"mesh_event/composition_get", "Read the device's elements and models"},
    Phrase{"mesh_event/app_key_add", "Give the device an application key"},
    Phrase{"mesh_event/app_key_update", "Update the device's application key"},
    Phrase{"mesh_event/app_key_delete", "Take an application key from the device"},
    Phrase{"mesh_event/model_app_bind", "Bind a model to an application key"},
    Phrase{"mesh_event/model_app_unbind", "Unbind a model from an application key"},
    Phrase{"mesh_event/subscription_add", "Add a model to a group"},
    Phrase{"mesh_event/subscription_delete", "Remove a model from a group"},
    Phrase{"mesh_event/subscription_delete_all", "Remove a model from every group"},
    Phrase{"mesh_event/publication_set", "Set where a model publishes"},
    Phrase{"mesh_event/gatt_proxy_set", "Switch the device's proxy feature"},
    Phrase{"mesh_event/node_reset", "Reset a device"},
    Phrase{"mesh_event/onoff_set", "Switch on or off"},
    Phrase{"mesh_event/onoff_set_unack", "Switch on or off"},
    Phrase{"mesh_event/onpowerup_set", "Set what happens at power-up"},
    Phrase{"mesh_event/lightness_set", "Set the brightness"},
    Phrase{"mesh_event/lightness_range_set", "Set the brightness range"},
    Phrase{"mesh_event/ctl_set", "Set brightness and colour temperature"},
    Phrase{"mesh_event/ctl_temperature_set", "Set the colour temperature"},
    Phrase{"mesh_event/ctl_temperature_range_set", "Set the colour temperature range"},
    Phrase{"mesh_event/hsl_set", "Set the colour"},
    Phrase{"system/io_opened", "Connection"},
    Phrase{"system/io_closed", "Connection"},
    Phrase{"system/prov_done", "Add a device"},
};

// The host's log lines that carry why a connection failed; the bus event
// of that failure carries no reason, so it stays technical.
constexpr std::array<const char*, 2> kConnectionFailureLines = {"[IO] Cannot open ",
                                                                 "[IO] GATT Mesh Proxy connect failed"};

// Both words are shown in the row and matched by plainKindFilterCondition(), so a change here
// reaches the filter too.
QString actionWord() { return QStringLiteral("Action"); }
QString resultWord() { return QStringLiteral("Result"); }

// Must give the same text as the SQL conditions, which join ifnull(kind, '') and
// ifnull(action_text, '') with a slash. A record without either field gives "/", which has no
// phrase.
QString keyOf(const QJsonObject& record) {
    return record.value(QStringLiteral("kind")).toString() + QLatin1Char('/') +
           record.value(QStringLiteral("action")).toString();
}

QString phraseOf(const QString& key) {
    // Looked up once per row shown or searched.
    static const QHash<QString, QString> byKey = [] {
        QHash<QString, QString> h;
        for (const Phrase& p : kPhrases) h.insert(QString::fromLatin1(p.key), QString::fromUtf8(p.words));
        return h;
    }();
    // An unknown key gives an empty string; the last branch of auditPlainRow() then shows the
    // stored action instead.
    return byKey.value(key);
}

// The SQL in plainKindFilterCondition() spells out the same two kinds; a third one has to be added
// in both places.
bool isActionKind(const QString& kind) {
    return kind == QLatin1String("command") || kind == QLatin1String("config");
}

QString text(const QJsonObject& o, const char* key) { return auditValueText(o, QLatin1String(key)); }

// Records keep addresses upper-cased as a whole ("0X0002"); people read "0x0002".
QString addressWords(const QString& address) {
    if (!address.startsWith(QLatin1String("0X"))) return address;
    return QStringLiteral("0x") + address.mid(2);
}

// A destination in words: a group address (0xC000 and up) or a device's.
QString targetWords(const QString& address) {
    if (address.isEmpty()) return {};
    bool ok = false;
    // Base 16 accepts the 0X prefix. "0XC001" is 49153, above the limit of 49152, and reads "group
    // 0xC001"; "0X0002" reads "device 0x0002". Text that is no number counts as a device and is
    // shown as it stands.
    const int value = address.toInt(&ok, 16);
    const bool group = ok && value >= 0xC000;
    return (group ? QStringLiteral("group %1") : QStringLiteral("device %1")).arg(addressWords(address));
}

// Scales the 16-bit range to whole percent: 65535 gives 100 and 32768 gives 50. A small value such
// as 300 is 0.46 and reads "0 %" although it is not zero. A value that is no number also reads "0
// %".
QString percentOf(const QJsonValue& lightness) {
    return QStringLiteral("%1 %").arg(qRound(lightness.toDouble() * 100.0 / 65535.0));
}

QString modelWords(const QJsonObject& d) {
    const QString id = text(d, "model_id");
    bool ok = false;
    const uint value = id.toUInt(&ok, 16);
    // Only IDs of 16 bits are looked up. A vendor model's ID has 32, and without the range check
    // the cast would drop the upper half: 0x12341000 would get the name of model 0x1000. An ID
    // with no name is shown as its number.
    const std::string* name = ok && value <= 0xFFFF ? sigModelName(static_cast<uint16_t>(value)) : nullptr;
    QString words = name ? QString::fromStdString(*name) : QStringLiteral("model %1").arg(id);
    const QString element = text(d, "element");
    if (!element.isEmpty()) words += QStringLiteral(" on element %1").arg(addressWords(element));
    return words;
}

// The port a record names: the path it kept. Without one, a number above the
// fixed ports named a path of its own run only: it reads as that number,
// never as the path this run gives it.
QString portWords(const QJsonObject& d) {
    const QString kept = text(d, "path");
    if (!kept.isEmpty()) return kept;
    // The default of -1 keeps a record without "com" apart from port 0, and the test below stops
    // it from being cast to a huge unsigned number.
    const int com = d.value(QStringLiteral("com")).toInt(-1);
    const std::string path = com >= 0 ? platform::fixedSerialPortPath(static_cast<unsigned>(com)) : std::string();
    return path.empty() ? QStringLiteral("port %1").arg(text(d, "com")) : QString::fromStdString(path);
}

// Leaves out empty parts, so callers can pass values that may be missing without getting a stray
// comma: an empty name and "MAC 12" give just "MAC 12".
QString joined(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts) {
        if (!p.isEmpty()) kept << p;
    }
    return kept.join(QStringLiteral(", "));
}

// What a command's details say, in words; `d` is the record's "details".
QString commandWords(const QString& action, const QJsonObject& d) {
    // Worked out ahead of the branches because several use it and the last line returns it. It is
    // empty when the record has no "dst". The branches run in order and the first match wins, so a
    // looser test such as contains("key") must not move above an exact name it would also catch.
    const QString dst = targetWords(text(d, "dst"));
    if (action == QLatin1String("open_port")) return portWords(d);
    if (action == QLatin1String("open_gatt_proxy")) return QStringLiteral("proxy %1").arg(addressWords(text(d, "unicast")));
    if (action == QLatin1String("open_gatt_proxy_by_address")) {
        return joined({text(d, "name"), text(d, "bluetooth_address")});
    }
    if (action.startsWith(QLatin1String("provision_"))) {
        const QString mac = text(d, "mac");
        return joined({text(d, "name"), mac.isEmpty() ? QString() : QStringLiteral("MAC %1").arg(mac)});
    }
    if (action == QLatin1String("light_lightness_set")) {
        return QStringLiteral("%1 to %2").arg(dst, percentOf(d.value(QStringLiteral("lightness"))));
    }
    if (action == QLatin1String("light_ctl_set")) {
        return QStringLiteral("%1 to %2, %3 K").arg(dst, percentOf(d.value(QStringLiteral("lightness"))),
                                                    text(d, "temperature"));
    }
    if (action == QLatin1String("light_ctl_temperature_set")) {
        return QStringLiteral("%1 to %2 K").arg(dst, text(d, "temperature"));
    }
    // Serves the lightness range and the colour temperature range alike, so the numbers are shown
    // as stored, without percent or kelvin.
    if (action.endsWith(QLatin1String("_range_set"))) {
        return QStringLiteral("%1 to %2 - %3").arg(dst, text(d, "min"), text(d, "max"));
    }
    if (action == QLatin1String("db_add_group")) return joined({text(d, "name"), addressWords(text(d, "addr"))});
    if (action == QLatin1String("db_remove_group")) return targetWords(text(d, "addr"));
    if (action == QLatin1String("db_remove_node")) return targetWords(text(d, "unicast"));
    // Takes in the key actions of the network, such as db_add_net_key, and of a device, such as
    // app_key_add. The application index is asked for first, so a record with both indexes reads
    // as an application key. The model_app_ actions have no "key" in their name and go on to the
    // next test.
    if (action.contains(QLatin1String("key"))) {
        const QString app = text(d, "app_key_index");
        return app.isEmpty() ? QStringLiteral("network key %1").arg(text(d, "net_key_index"))
                             : QStringLiteral("application key %1").arg(app);
    }
    if (action.startsWith(QLatin1String("model_app_"))) {
        return QStringLiteral("%1, application key %2").arg(modelWords(d), text(d, "app_key_index"));
    }
    if (action.startsWith(QLatin1String("model_subscription_"))) {
        return QStringLiteral("%1, %2").arg(modelWords(d), targetWords(text(d, "addr")));
    }
    if (action == QLatin1String("model_publication_set")) {
        return QStringLiteral("%1 to %2").arg(modelWords(d), targetWords(text(d, "pub_addr")));
    }
    if (action == QLatin1String("model_publication_clear")) return modelWords(d);
    if (action == QLatin1String("batch_set_publication_ttl")) return QStringLiteral("TTL %1").arg(text(d, "ttl"));
    if (action == QLatin1String("gatt_proxy_set")) {
        // Through QVariant a stored number 1 counts as on; QJsonValue::toBool() alone would give
        // false for anything but a JSON boolean.
        return d.value(QStringLiteral("proxy")).toVariant().toBool() ? QStringLiteral("on") : QStringLiteral("off");
    }
    // An action without a branch, including the refused vendor requests, shows its target alone,
    // or nothing when it has none.
    return dst;
}

// "Switch on" or "Switch off" for an OnOff Set that says which.
QString switchWords(const QString& action, const QJsonObject& values, const QString& phrase) {
    // The test fits the command names and the mesh event names, with or without "_unack", but not
    // "onpowerup_set". Commands pass their details as `values`, mesh events their "value" object.
    // Without an "on" entry the state is unknown, and the neutral phrase stays.
    if (!action.contains(QLatin1String("onoff_set")) || !values.contains(QStringLiteral("on"))) return phrase;
    return values.value(QStringLiteral("on")).toBool() ? QStringLiteral("Switch on") : QStringLiteral("Switch off");
}

QString configFailureText(int status) {
    // Taken out before configStatusText() is asked, because this code stands for silence and not
    // for a status the device sent.
    if (status == 0xFF) return QStringLiteral("no answer from the device");
    // The host refuses a request with this code too while another one runs.
    if (status == 0x0E) return QStringLiteral("the device or the host was busy (Temporarily Unable to Change State)");
    return QStringLiteral("the device answered \u201C%1\u201D")
        .arg(QString::fromStdString(configStatusText(static_cast<uint8_t>(status))));
}

AuditPlainRow meshResult(const QJsonObject& r, const QString& phrase) {
    const QString action = text(r, "action");
    const QJsonObject d = r.value(QStringLiteral("details")).toObject();
    const bool config = text(r, "event_type") == QLatin1String("config_event");
    // Whatever is not "failed" reads as "Done" below. That holds for the everyday view because
    // everydayAuditCondition() lets through only completed and failed mesh events; a record still
    // in its start phase would read as done too.
    const bool failed = text(r, "phase") == QLatin1String("failed");
    const int status = r.value(QStringLiteral("status")).toInt();
    QString target;
    if (config) {
        target = targetWords(text(r, "src"));
        // "bind" also matches "unbind". Mesh events name these actions without the "model_" prefix
        // that commands have, hence the tests on "subscription" and "publication" at the start.
        // These are the actions that concern one model, so it is named beside the device.
        if (action.contains(QLatin1String("bind")) || action.startsWith(QLatin1String("subscription")) ||
            action.startsWith(QLatin1String("publication"))) {
            target = joined({target, modelWords(d)});
        }
    } else {
        // Once a device answered, "src" is that device and "dst" is us.
        const QString src = text(r, "src");
        // An empty or zero source means that no device answered, so the row names the one that was
        // asked.
        target = targetWords(src.isEmpty() || src == QLatin1String("0X0000") ? text(r, "dst") : src);
    }
    QString outcome;
    if (failed) {
        // The status is a number from one of two sets, so the event type decides which text
        // function reads it. A missing status reads as 0.
        outcome = QStringLiteral("Failed: %1").arg(config ? configFailureText(status) : requestFailureText(status));
    } else {
        outcome = QStringLiteral("Done");
    }
    return {resultWord(), switchWords(action, r.value(QStringLiteral("value")).toObject(), phrase),
            joined({outcome, target})};
}

AuditPlainRow provResult(const QJsonObject& data, const QString& phrase) {
    const QString result = data.value(QStringLiteral("resultText")).toString();
    const QString message = data.value(QStringLiteral("failureMessage")).toString();
    const QString unicast = auditAddressText(data.value(QStringLiteral("unicast")).toInt());
    QString outcome;
    // A failure message wins over the result text, even one with "OK" in it. After that the text
    // is searched for "OK" and "TIMEOUT" in capitals, anywhere in it. Only success names the
    // device, as a failed attempt may have no address to show.
    if (!message.isEmpty()) {
        outcome = QStringLiteral("Failed: %1").arg(message);
    } else if (result.contains(QLatin1String("OK"))) {
        return {resultWord(), phrase, QStringLiteral("Done, device %1").arg(addressWords(unicast))};
    } else if (result.contains(QLatin1String("TIMEOUT"))) {
        outcome = QStringLiteral("Failed: the device stopped answering");
    } else {
        outcome = QStringLiteral("Failed: the device could not be added");
    }
    return {resultWord(), phrase, outcome};
}

AuditPlainRow systemResult(const QJsonObject& r, const QString& phrase) {
    const QString action = text(r, "action");
    const QJsonObject details = r.value(QStringLiteral("details")).toObject();
    const QJsonObject data = details.value(QStringLiteral("data")).toObject();
    // A log line has no phrase in the table, so its title is set here. It can be called failed
    // without a further look because the everyday condition admits only lines with one of the
    // kConnectionFailureLines texts.
    if (action == QLatin1String("log_line")) {
        const QString line = details.value(QStringLiteral("line")).toString();
        const qsizetype at = line.indexOf(QLatin1String("[IO] "));
        // The mark with its space is five characters long. In "x [IO] Cannot open A" it is found
        // at 2, so the text from 7 on, "Cannot open A", is kept. A line without the mark is shown
        // whole.
        const QString said = at < 0 ? line : line.mid(at + 5);
        return {resultWord(), QStringLiteral("Connection"), QStringLiteral("Failed: %1").arg(said)};
    }
    if (action == QLatin1String("io_opened")) return {resultWord(), phrase, QStringLiteral("Connected")};
    if (action == QLatin1String("io_closed")) return {resultWord(), phrase, QStringLiteral("Disconnected")};
    if (action == QLatin1String("prov_done")) return provResult(data, phrase);
    // The table's system actions and log_line are all handled above, so rows of the everyday view
    // do not get here.
    return {resultWord(), phrase, QStringLiteral("Failed")};
}

// 3 gives "?,?,?". Each mark needs one value in `bound`, in the same order.
QString placeholders(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

QString folded(const QString& s) { return s.trimmed().toLower(); }

}  // namespace

AuditPlainRow auditPlainRow(const QJsonObject& record) {
    const QString kind = text(record, "kind");
    const QString action = text(record, "action");
    const QString phrase = phraseOf(keyOf(record));
    const QJsonObject details = record.value(QStringLiteral("details")).toObject();
    if (kind == QLatin1String("mesh_event")) return meshResult(record, phrase);
    if (kind == QLatin1String("system")) return systemResult(record, phrase);
    // Must stand before the general error branch, which would report a lost connection as refused
    // values.
    if (kind == QLatin1String("error") && action == QLatin1String("dongle_disconnected")) {
        return {resultWord(), phrase, QStringLiteral("Lost: dongle disconnected from %1").arg(portWords(details))};
    }
    if (kind == QLatin1String("error")) {
        return {resultWord(), phrase,
                joined({QStringLiteral("Failed: the values were refused"), commandWords(action, details)})};
    }
    if (kind == QLatin1String("result")) return {resultWord(), phrase, QStringLiteral("Done")};
    // Commands and configs end here, as does a kind that no branch above knows. This is the one
    // place where a missing phrase is replaced by the stored action.
    const QString words = switchWords(action, details, phrase.isEmpty() ? action : phrase);
    const QString user = text(record, "user");
    return {isActionKind(kind) ? actionWord() : resultWord(), words,
            joined({commandWords(action, details), user.isEmpty() ? QString() : QStringLiteral("by %1").arg(user)})};
}

// The text starts with " AND", so it can only follow a condition the query already has. The ifnull
// around details_text matters for the tests against 0: with NULL they would be NULL instead of
// true, and a prov_done or io_closed row without details would drop out.
AuditSqlCondition everydayAuditCondition() {
    AuditSqlCondition c;
    for (const Phrase& p : kPhrases) c.bound << QString::fromLatin1(p.key);
    // A request's result is its completion or failure, never its start; a
    // provisioning's is its last report; a failed open is told by the log line that says why.
    c.sql = QStringLiteral(
                " AND (((ifnull(kind, '') || '/' || ifnull(action_text, '')) IN (%1)"
                " AND (kind <> 'mesh_event' OR instr(ifnull(details_text, ''), 'phase=completed') > 0"
                " OR instr(ifnull(details_text, ''), 'phase=failed') > 0)"
                " AND (action_text <> 'prov_done' OR instr(ifnull(details_text, ''), 'WAIT') = 0)"
                // A close with nothing open, or of a line that went away (its loss is a row of its own).
                " AND (action_text <> 'io_closed' OR (instr(ifnull(details_text, ''), '\"ok\":false') = 0"
                " AND instr(ifnull(details_text, ''), '\"cause\":') = 0)))"
                " OR (kind = 'system' AND action_text = 'log_line' AND (%2)))")
                .arg(placeholders(c.bound.size()),
                     QStringList(kConnectionFailureLines.size(),
                                 QStringLiteral("instr(ifnull(details_text, ''), ?) > 0"))
                         .join(QStringLiteral(" OR ")));
    // Added after the keys, because the marks of the log line tests come after those of the IN
    // list.
    for (const char* line : kConnectionFailureLines) c.bound << QString::fromLatin1(line);
    return c;
}

AuditSqlCondition plainKindFilterCondition(const QString& typed) {
    const QString t = folded(typed);
    // The stored kind is searched as well, so "mesh" finds mesh_event rows although the view never
    // shows that word. With nothing typed every test matches and no row is filtered out.
    AuditSqlCondition c{QStringLiteral(" AND (instr(lower(ifnull(kind, '')), lower(?)) > 0"), {typed.trimmed()}};
    // "act" is part of "action" and adds the commands and configs; "res" adds all other kinds
    // through the next test. A single "t" is in both words and so brings in both groups.
    if (actionWord().toLower().contains(t)) c.sql += QStringLiteral(" OR kind IN ('command', 'config')");
    if (resultWord().toLower().contains(t)) {
        c.sql += QStringLiteral(" OR kind NOT IN ('command', 'config')");
    }
    c.sql += QLatin1Char(')');
    return c;
}

AuditSqlCondition plainActionFilterCondition(const QString& typed) {
    const QString t = folded(typed);
    // The typed text is the first mark and so the first bound value; the matching keys follow it.
    AuditSqlCondition c{QStringLiteral(" AND (instr(lower(ifnull(action_text, '')), lower(?)) > 0"),
                        {typed.trimmed()}};
    QStringList keys;
    for (const Phrase& p : kPhrases) {
        const QString words = QString::fromUtf8(p.words).toLower();
        // "Switch on or off" stands for the rows that read "Switch on" and "Switch off".
        const bool switchRow = words == QLatin1String("switch on or off") &&
                               (QStringLiteral("switch on").contains(t) || QStringLiteral("switch off").contains(t));
        // "bright" picks each key whose phrase speaks of brightness. "switch off" is not a run of
        // letters in "switch on or off", so it matches through switchRow. A key does not tell on
        // from off, so the rows of both are found.
        if (words.contains(t) || switchRow) {
            keys << QString::fromLatin1(p.key);
        }
    }
    // When no phrase matches, the list is left out and the search rests on the stored action.
    if (!keys.isEmpty()) {
        c.sql += QStringLiteral(" OR (ifnull(kind, '') || '/' || ifnull(action_text, '')) IN (%1)")
                     .arg(placeholders(keys.size()));
        c.bound << keys;
    }
    // The connection failures told by a log line (the everyday condition keeps only those).
    if (QStringLiteral("connection").contains(t)) c.sql += QStringLiteral(" OR action_text = 'log_line'");
    c.sql += QLatin1Char(')');
    return c;
}

AuditSqlCondition plainDetailsFilterCondition(const QString& typed) {
    const QString t = typed.trimmed();
    // The text is bound twice, once for each mark. The query must run on a connection given to
    // addPlainWordsFunctions(), or SQLite reports an unknown function. The two halves can differ
    // on case: SQLite's own lower() by default folds ASCII letters only, while the function
    // compares by Qt's rules.
    return {QStringLiteral(" AND (instr(lower(ifnull(details_text, '')), lower(?)) > 0"
                           " OR audit_plain_details_has(id, record_json, ?))"),
            {t, t}};
}

namespace {

// The plain details of the rows of the day searched last, by row id: a row
// never changes once written, and each keystroke in the filter searches the
// same day again.
struct PlainDetailsCache {
    // Guards both `file` and `byId`. The methods below do not lock, so a caller must hold it
    // around each call.
    std::mutex mutex;
    QString file;
    // By row id. A day's ids run from 1 up, so they sit side by side and a
    // query reading them in order finds the next one close by.
    std::vector<std::optional<QString>> byId;

    // About 16.8 million. As the vector is indexed by id, one very large id would otherwise make
    // it allocate room for every id below.
    static constexpr qint64 kMostIds = qint64{1} << 24;  // a larger id is worked out each time

    // A stored empty text is still known, which is why the entries are optional: a row without
    // details is not parsed again. The pointer goes into the vector and ends with the next
    // insert() or keep(), so copy the text while the lock is held.
    const QString* find(qint64 id) const {
        return id >= 0 && id < static_cast<qint64>(byId.size()) && byId[id] ? &*byId[id] : nullptr;
    }
    void insert(qint64 id, const QString& details) {
        if (id < 0 || id >= kMostIds) return;
        // At least doubles, so ids that come in order do not cause a resize each time: id 5 in an
        // empty vector gives 6 places, id 6 then gives 12. The first term covers an id far beyond
        // the doubled size.
        if (id >= static_cast<qint64>(byId.size())) byId.resize(std::max<size_t>(id + 1, byId.size() * 2));
        byId[id] = details;
    }
    void keep(const QString& other) {
        // Naming the same file again keeps what is stored, so repeated searches of one day profit.
        // Row ids start over in each day, so entries of another file must go before its ids are
        // looked up.
        if (file == other) return;
        file = other;
        byId.clear();
        // clear() alone would keep the memory of the largest day seen so far.
        byId.shrink_to_fit();
    }
};

PlainDetailsCache& plainDetailsCache() {
    static PlainDetailsCache cache;
    return cache;
}

QString plainDetailsFromJson(const char* bytes, int size) {
    // fromRawData does not copy, so the bytes have to stay valid until the parsing is done. A null
    // pointer is read as empty text, whatever the size says; that is no JSON object and gives
    // empty details.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(bytes ? bytes : "", bytes ? size : 0));
    return doc.isObject() ? auditPlainRow(doc.object()).details : QString();
}

QString plainDetailsOf(const QString& file, qint64 id, sqlite3_value* json) {
    PlainDetailsCache& cache = plainDetailsCache();
    {
        // Held for the lookup only and released before the JSON is parsed, so threads do not wait
        // for each other's parsing. Two may work out the same row at once; both get the same text.
        std::lock_guard lock(cache.mutex);
        cache.keep(file);
        if (const QString* known = cache.find(id)) return *known;
    }
    const QString details =
        plainDetailsFromJson(static_cast<const char*>(sqlite3_value_blob(json)), sqlite3_value_bytes(json));
    std::lock_guard lock(cache.mutex);
    // Another thread may have switched the cache to a different day meanwhile. The answer is still
    // right for this row, but stored now it would land under another day's id.
    if (cache.file == file) cache.insert(id, details);
    return details;
}

// audit_plain_details_has(id, record_json, text): whether the row's plain
// details contain the text, letters of any case alike.
void plainDetailsHas(sqlite3_context* context, int, sqlite3_value** args) {
    // The file name given at registration; it tells which day the row ids belong to.
    const QString& file = *static_cast<const QString*>(sqlite3_user_data(context));
    // The typed text is the same for every row of a query: read and prepared once.
    auto* text = static_cast<QStringMatcher*>(sqlite3_get_auxdata(context, 2));
    if (!text) {
        const auto* typed = reinterpret_cast<const char*>(sqlite3_value_text(args[2]));
        sqlite3_set_auxdata(context, 2,
                            new QStringMatcher(QString::fromUtf8(typed ? typed : "", sqlite3_value_bytes(args[2])),
                                               Qt::CaseInsensitive),
                            [](void* p) { delete static_cast<QStringMatcher*>(p); });
        // Read back instead of using the new pointer: SQLite owns the matcher from the call above
        // on and may delete it at once, for example when memory is short. It may also drop it
        // between rows, and then it is built again.
        text = static_cast<QStringMatcher*>(sqlite3_get_auxdata(context, 2));
        if (!text) return sqlite3_result_error_nomem(context);
    }
    const QString details = plainDetailsOf(file, sqlite3_value_int64(args[0]), args[1]);
    sqlite3_result_int(context, text->indexIn(details) >= 0 ? 1 : 0);
}

}  // namespace

bool addPlainWordsFunctions(sqlite3* db, const QString& file) {
    // SQLite owns the QString copy and deletes it when the function is replaced, the connection
    // closes or the registration fails. The function may be marked deterministic because the file
    // is fixed for the connection and a row's JSON does not change. The 3 is the number of
    // arguments, which plainDetailsHas() reads without checking.
    return sqlite3_create_function_v2(
               db, "audit_plain_details_has", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, new QString(file),
               plainDetailsHas, nullptr, nullptr, [](void* p) { delete static_cast<QString*>(p); }) == SQLITE_OK;
}

// Names the day before rememberPlainDetails() fills it, since that function does not switch the
// cache itself.
void keepPlainDetailsOf(const QString& file) {
    PlainDetailsCache& cache = plainDetailsCache();
    std::lock_guard lock(cache.mutex);
    cache.keep(file);
}

// Fills the cache ahead of a search. False means that the cache now belongs to another file, so
// going on with this one is of no use. True does not promise an entry: an id outside the range
// that insert() takes is passed over.
bool rememberPlainDetails(const QString& file, qint64 id, const char* recordJson, int size) {
    PlainDetailsCache& cache = plainDetailsCache();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.file != file) return false;
        if (cache.find(id)) return true;
    }
    const QString details = plainDetailsFromJson(recordJson, size);
    std::lock_guard lock(cache.mutex);
    // Asked again because the lock was free during the parsing and the cache may have moved to
    // another day.
    if (cache.file != file) return false;
    cache.insert(id, details);
    return true;
}

/*
 * Turns numbers, event kinds and record members into the texts that audit records and their search
 * columns use. The action and details texts are built from a whole record, with auditValueText
 * reading single members and auditObjectText nested objects. Members that are missing or null give
 * an empty text, which the details leave out.
 */
#include "app/AuditText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <array>

// The unsigned cast shows a negative value as its bit pattern, so -1 gives 0xFFFFFFFF. The prefix
// is added outside toUpper() and keeps its small x.
QString formatHex(int value) {
    return QStringLiteral("0x") + QString::number(static_cast<uint>(value), 16).toUpper();
}

// The mask keeps the low 16 bits, so 0x100A1 gives 0X00A1. Here toUpper() covers the whole text,
// prefix included.
QString auditAddressText(int address) {
    return QStringLiteral("0x%1").arg(static_cast<uint>(address) & 0xFFFFu, 4, 16, QLatin1Char('0')).toUpper();
}

QString busEventName(int kind) {
    // The place in the array is the kind's number: 0 is "io_opened", 18 is "log_line" and 19 is
    // out of range. A name put in the middle would shift all those after it.
    static const std::array<const char*, 19> kNames = {
        "io_opened",      "io_closed",        "backend_started",      "backend_stopped",   "unprov_upsert",
        "unprov_remove",  "unprov_cleared",   "prov_progress",        "prov_done",         "net_keys_snapshot",
        "app_keys_snapshot", "nodes_snapshot", "node_remove",         "nodes_snapshot_ready", "nodes_tree_paths",
        "node_reset_failed", "groups_snapshot", "scan_state",         "log_line"};
    if (kind < 0 || kind >= static_cast<int>(kNames.size())) return QStringLiteral("unknown");
    return QString::fromLatin1(kNames[static_cast<std::size_t>(kind)]);
}

namespace {

QString compactJson(const QJsonValue& v) {
    if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

}  // namespace

QString auditValueText(const QJsonObject& record, const QString& key) {
    const QJsonValue v = record.value(key);
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        // %g keeps six significant digits and drops trailing zeros: 5.0 gives "5" and 0.25 gives
        // "0.25".
        return QString::asprintf("%g", v.toDouble());
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
    case QJsonValue::Array:
        return compactJson(v);
    default:
        return {};
    }
}

// QJsonObject keeps its members sorted by key, so the compact text is in key order.
QString auditObjectText(const QJsonObject& object) { return object.isEmpty() ? QString() : compactJson(object); }

QString auditActionText(const QJsonObject& record) {
    const QJsonValue action = record.value(QStringLiteral("action"));
    // A string "action" is taken even when empty; "event_type" counts only when "action" is
    // missing or no string.
    if (action.isString()) return action.toString();
    const QJsonValue eventType = record.value(QStringLiteral("event_type"));
    return eventType.isString() ? eventType.toString() : QString();
}

QString auditDetailsText(const QJsonObject& record) {
    QStringList parts;
    // The parts follow this list, not the record: a "status" of 0 and a "user" of "u1" give
    // "user=u1  status=0". Zero is a text too, so it is kept.
    for (const char* key : {"user", "phase", "status", "src", "dst", "opcode", "order_no"}) {
        const QString text = auditValueText(record, QLatin1String(key));
        if (!text.isEmpty()) parts << QStringLiteral("%1=%2").arg(QLatin1String(key), text);
    }
    // toObject() makes an empty object of any other type, so a plain number or string under
    // "value" adds no part.
    const QString value = auditObjectText(record.value(QStringLiteral("value")).toObject());
    if (!value.isEmpty()) parts << QStringLiteral("value=") + value;
    const QString details = auditObjectText(record.value(QStringLiteral("details")).toObject());
    if (!details.isEmpty()) parts << QStringLiteral("details=") + details;
    return parts.join(QStringLiteral("  "));
}

/*
 * Builds one JSON record for each audit input and keeps no state between calls. Results of the
 * generic, lighting and sensor models get their common head from modelResult and then add their
 * own fields, with a nested "value" object for the readings. Configuration events and sniffed
 * messages build the same kind of mesh record themselves, while bus events and log lines become
 * system records. Optional readings are written only when their flag is set, so a missing key
 * means "not reported", not zero.
 */
#include "app/AuditEventRecords.h"

#include <QJsonArray>

#include <array>

#include "app/AuditText.h"

namespace {

// Looks a name up by position, so each table must keep the order of the enum whose value is passed
// in. A negative value or one past the end gives "unknown": with the three model phases, 2 gives
// "failed" and 3 gives "unknown".
template <std::size_t N>
QString nameIn(const std::array<const char*, N>& names, int value) {
    if (value < 0 || value >= static_cast<int>(N)) return QStringLiteral("unknown");
    return QString::fromLatin1(names[static_cast<std::size_t>(value)]);
}

constexpr std::array<const char*, 3> kModelPhases = {"started", "completed", "failed"};

// Common head of the model records. The caller resolves the action from its own table, while the
// phase is looked up here because the three models share one phase order.
QJsonObject modelResult(const char* eventType, const QString& action, int phase, int src, int dst, int appKeyIndex) {
    return {{"kind", "mesh_event"},
            {"event_type", eventType},
            {"action", action},
            {"phase", nameIn(kModelPhases, phase)},
            {"src", auditAddressText(src)},
            {"dst", auditAddressText(dst)},
            {"app_key_index", appKeyIndex}};
}

}  // namespace

bool busEventAuditRecord(const UiBusEvent& event, QJsonObject& record) {
    // Returns before `record` is touched, so the caller must not use it after false.
    if (event.kind == UiBusEvent::LogLine) return false;
    const QString name = busEventName(event.kind);
    record = {{"kind", "system"},
              {"action", name},
              {"details", QJsonObject{{"bus_type", name}, {"data", QJsonObject::fromVariantMap(event.payload)}}}};
    return true;
}

QJsonObject logLineAuditRecord(const QString& line) {
    return {{"kind", "system"}, {"action", "log_line"}, {"details", QJsonObject{{"line", line}}}};
}

QJsonObject configAuditRecord(const CfgUiEvent& e) {
    // The position is the operation's value, so a new operation needs its name in the same place
    // and a larger array size. Too few names for the size would still compile and leave null
    // entries at the end.
    static constexpr std::array<const char*, 14> kActions = {
        "composition_get",     "app_key_add",      "app_key_update",          "app_key_delete",
        "model_app_bind",      "model_app_unbind", "subscription_add",        "subscription_delete",
        "subscription_delete_all", "publication_set", "publication_get",      "gatt_proxy_get",
        "gatt_proxy_set",      "node_reset"};
    // Configuration has a "progress" step that the model phases lack, so the numbers differ: 1 is
    // "progress" here but "completed" in kModelPhases. The tables cannot be exchanged.
    static constexpr std::array<const char*, 4> kPhases = {"started", "progress", "completed", "failed"};
    // The controller's report carries no composition page; page 0 is the only one it reads.
    const QJsonObject details{{"page", 0},
                              {"net_key_index", e.netKeyIndex},
                              {"app_key_index", e.appKeyIndex},
                              {"element", auditAddressText(e.elementAddress)},
                              {"model_id", formatHex(static_cast<int>(e.modelId))},
                              {"addr", auditAddressText(static_cast<int>(e.address))}};
    return {{"kind", "mesh_event"},
            {"event_type", "config_event"},
            {"action", nameIn(kActions, e.op)},
            {"phase", nameIn(kPhases, e.phase)},
            {"status", e.status},
            {"src", auditAddressText(e.unicast)},
            {"details", details}};
}

QJsonObject genericAuditRecord(const GenericUiEvent& e) {
    static constexpr std::array<const char*, 5> kActions = {"onoff_get", "onoff_set", "onoff_set_unack",
                                                            "onpowerup_get", "onpowerup_set"};
    QJsonObject r = modelResult("generic_event", nameIn(kActions, e.op), e.phase, e.src, e.dst, e.appKeyIndex);
    r.insert("tid", e.tid);
    r.insert("status", e.status);
    // "on" is written for every operation, gets included, and as a JSON boolean. The present and
    // target states are written as 1 or 0, and only when reported.
    QJsonObject value{{"on", e.on != 0}};
    if (e.hasOnOff) value.insert("presentOnOff", e.presentOnOff ? 1 : 0);
    if (e.hasTargetOnOff) value.insert("targetOnOff", e.targetOnOff ? 1 : 0);
    if (e.hasRemainingTime) value.insert("remainingTime", e.remainingTime);
    if (e.hasOnPowerUp) value.insert("onPowerUpState", e.onPowerUp);
    r.insert("value", value);
    return r;
}

QJsonObject lightingAuditRecord(const LightingUiEvent& e) {
    static constexpr std::array<const char*, 12> kActions = {
        "lightness_get",       "lightness_set",       "lightness_range_get",       "lightness_range_set",
        "ctl_temperature_get", "ctl_temperature_set", "ctl_temperature_range_get", "ctl_temperature_range_set",
        "ctl_get",             "ctl_set",             "hsl_get",                   "hsl_set"};
    QJsonObject r = modelResult("lightctl_event", nameIn(kActions, e.op), e.phase, e.src, e.dst, e.appKeyIndex);
    r.insert("tid", e.tid);
    r.insert("status", e.status);
    // These five are written whatever the operation, so a lightness record also carries hue and
    // temperature. What was actually reported is in the "present" and "target" keys below.
    QJsonObject v{{"lightness", e.lightness},
                  {"hue", e.hue},
                  {"saturation", e.saturation},
                  {"temperature", e.temperature},
                  {"deltaUv", e.deltaUv}};
    if (e.hasRange) {
        v.insert("rangeMin", e.rangeMin);
        v.insert("rangeMax", e.rangeMax);
    }
    // Kept under its own key in "value", apart from the record's outer "status".
    if (e.hasRangeStatus) v.insert("responseStatus", e.rangeStatus);
    if (e.hasPresentLightness) v.insert("presentLightness", e.presentLightness);
    if (e.hasPresentHue) v.insert("presentHue", e.presentHue);
    if (e.hasPresentSaturation) v.insert("presentSaturation", e.presentSaturation);
    if (e.hasPresentTemperature) v.insert("presentTemperature", e.presentTemperature);
    if (e.hasPresentDeltaUv) v.insert("presentDeltaUv", e.presentDeltaUv);
    // One flag covers all three target values, so they appear together or not at all.
    if (e.hasTarget) {
        v.insert("targetLightness", e.targetLightness);
        v.insert("targetTemperature", e.targetTemperature);
        v.insert("targetDeltaUv", e.targetDeltaUv);
    }
    if (e.hasRemainingTime) v.insert("remainingTime", e.remainingTime);
    r.insert("value", v);
    return r;
}

QJsonObject sensorAuditRecord(const SensorUiEvent& e) {
    static constexpr std::array<const char*, 4> kActions = {"descriptor_get", "present_output_voltage_get",
                                                            "present_output_current_get", "property_get"};
    QJsonObject r = modelResult("sensor_event", nameIn(kActions, e.op), e.phase, e.src, e.dst, e.appKeyIndex);
    r.insert("status", e.status);
    QJsonObject v{{"property_id", e.propertyId}};
    if (e.hasValue) {
        // The bytes are copied and written as lowercase hex in their stored order, two digits
        // each: 0x01 0x2C becomes "012c".
        const QByteArray raw(reinterpret_cast<const char*>(e.raw.data()), static_cast<qsizetype>(e.raw.size()));
        v.insert("raw_value_hex", QString::fromLatin1(raw.toHex()));
    }
    // The cast picks the 64-bit integer form of the JSON value, whatever integer type the event
    // uses.
    if (e.hasScalar) v.insert("scalar_value", static_cast<qint64>(e.scalar));
    // With no descriptors the key is left out instead of holding an empty array.
    if (!e.descriptors.empty()) {
        QJsonArray ids;
        for (uint16_t id : e.descriptors) ids.append(id);
        v.insert("descriptor_property_ids", ids);
    }
    r.insert("value", v);
    return r;
}

// A sniffed message is a single observation, so it has no phase. Its action is the opcode's name,
// with the number beside it in hex, and the order number is stored as text, so readers must not
// expect a JSON number.
QJsonObject sniffAuditRecord(const SniffResp& s) {
    return {{"kind", "mesh_event"},
            {"event_type", "sniff_event"},
            {"action", s.opcodeName},
            {"order_no", QString::number(s.orderNo)},
            {"sniff_time", s.timeText},
            {"src", auditAddressText(s.srcAddr)},
            {"dst", auditAddressText(s.dstAddr)},
            {"opcode", formatHex(static_cast<int>(s.opcode))},
            {"value", s.value},
            {"details", QJsonObject{{"network_key", s.netKeyText},
                                    {"app_key", s.appKeyText},
                                    {"mac", s.macText},
                                    {"value_hex", s.valueHex}}}};
}

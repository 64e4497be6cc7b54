// A node's state across a power cycle, as a real node keeps it in flash: provisioning data, keys,
// SEQ, the model configuration and the element states. Reassembly, transfers, the replay list
// and the proxy filter are run-time state and start empty again.
#include <algorithm>
#include <cctype>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "sim/SimNode.h"

namespace sim {

namespace {

// SEQ values a node may have used after its last save; a restored node skips them so that no
// peer sees a SEQ again.
constexpr uint32_t kSeqSkipAfterRestore = 1000;

QString hex(const Bytes& bytes) { return QString::fromStdString(toHex(bytes)); }

// Reads a state file: every member is checked, so a damaged file is refused and not half-applied.
class Reader {
public:
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    uint32_t number(const QJsonObject& o, const char* key, uint32_t max)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d < 0 || d > max || d != double(uint32_t(d))) {
            fail(std::string("\"") + key + "\" is missing or out of range");
            return 0;
        }
        return uint32_t(d);
    }
    bool flag(const QJsonObject& o, const char* key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isBool())
            fail(std::string("\"") + key + "\" is not true or false");
        return v.toBool();
    }
    Bytes bytes(const QJsonObject& o, const char* key, int length = -1)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        const QByteArray text = v.toString().toLatin1();
        const bool hexDigits = std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(uint8_t(c)); });
        if (!v.isString() || !hexDigits || text.size() % 2 != 0 || (length >= 0 && text.size() != 2 * length)) {
            fail(std::string("\"") + key + "\" is not a hex string of the right length");
            return {};
        }
        return fromHex(text.toStdString());
    }
    QJsonArray array(const QJsonObject& o, const char* key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isArray())
            fail(std::string("\"") + key + "\" is not a list");
        return v.toArray();
    }
    QJsonObject object(const QJsonValue& v, const char* what)
    {
        if (!v.isObject())
            fail(std::string(what) + " is not an object");
        return v.toObject();
    }
    std::vector<uint16_t> addresses(const QJsonObject& o, const char* key)
    {
        std::vector<uint16_t> out;
        for (const QJsonValue& v : array(o, key)) {
            const double d = v.toDouble(-1);
            if (!v.isDouble() || d < 0 || d > 0xFFFF || d != double(uint16_t(d)))
                fail(std::string("\"") + key + "\" holds a value that is no 16-bit number");
            else
                out.push_back(uint16_t(d));
        }
        return out;
    }
    void fail(const std::string& text)
    {
        if (error_.empty())
            error_ = text;
    }

private:
    std::string error_;
};

QJsonObject publicationJson(const SimPublication& p)
{
    return {{"address", p.address},       {"label", hex(p.label)}, {"appKeyIndex", p.appKeyIndex},
            {"credential", p.credential}, {"ttl", p.ttl},          {"period", p.period},
            {"retransmit", p.retransmit}};
}

SimPublication readPublication(Reader& r, const QJsonObject& o)
{
    SimPublication p;
    p.address = uint16_t(r.number(o, "address", 0xFFFF));
    p.label = r.bytes(o, "label");
    p.appKeyIndex = uint16_t(r.number(o, "appKeyIndex", 0xFFF));
    p.credential = uint8_t(r.number(o, "credential", 1));
    p.ttl = uint8_t(r.number(o, "ttl", 0xFF));
    p.period = uint8_t(r.number(o, "period", 0xFF));
    p.retransmit = uint8_t(r.number(o, "retransmit", 0xFF));
    return p;
}

// The element states that a user or a client can change, by name.
struct ElementField {
    const char* name;
    uint32_t max;
    uint32_t (*get)(const SimElement&);
    void (*set)(SimElement&, uint32_t);
};
#define SIM_FIELD(field, type, maximum)                                                                    \
    ElementField { #field, maximum, [](const SimElement& e) { return uint32_t(uint16_t(e.field)); },          \
                   [](SimElement& e, uint32_t v) { e.field = type(v); } }
const ElementField kElementFields[] = {
    SIM_FIELD(onOff, uint8_t, 1),
    SIM_FIELD(onPowerUp, uint8_t, 2),
    SIM_FIELD(lightness, uint16_t, 0xFFFF),
    SIM_FIELD(lightnessLast, uint16_t, 0xFFFF),
    SIM_FIELD(lightnessDefault, uint16_t, 0xFFFF),
    SIM_FIELD(lightnessMin, uint16_t, 0xFFFF),
    SIM_FIELD(lightnessMax, uint16_t, 0xFFFF),
    SIM_FIELD(temperature, uint16_t, 0xFFFF),
    SIM_FIELD(deltaUv, int16_t, 0xFFFF),
    SIM_FIELD(temperatureDefault, uint16_t, 0xFFFF),
    SIM_FIELD(deltaUvDefault, int16_t, 0xFFFF),
    SIM_FIELD(temperatureMin, uint16_t, 0xFFFF),
    SIM_FIELD(temperatureMax, uint16_t, 0xFFFF),
    SIM_FIELD(hue, uint16_t, 0xFFFF),
    SIM_FIELD(saturation, uint16_t, 0xFFFF),
    SIM_FIELD(hueDefault, uint16_t, 0xFFFF),
    SIM_FIELD(saturationDefault, uint16_t, 0xFFFF),
    SIM_FIELD(lcMode, uint8_t, 1),
    SIM_FIELD(lcOccupancyMode, uint8_t, 1),
    SIM_FIELD(lcLightOnOff, uint8_t, 1),
};
#undef SIM_FIELD

QJsonObject elementJson(const SimElement& e)
{
    QJsonObject state;
    for (const ElementField& f : kElementFields)
        state.insert(QLatin1String(f.name), int(f.get(e)));
    QJsonArray models;
    for (const SimModel& m : e.models) {
        QJsonObject labels;
        for (const auto& [address, label] : m.virtualLabels)
            labels.insert(QString::number(address), hex(label));
        models.append(QJsonObject{{"id", double(m.id)},
                                  {"appKeys", QJsonArray::fromVariantList([&] {
                                       QVariantList l;
                                       for (uint16_t k : m.appKeys) l << k;
                                       return l;
                                   }())},
                                  {"subscriptions", QJsonArray::fromVariantList([&] {
                                       QVariantList l;
                                       for (uint16_t a : m.subscriptions) l << a;
                                       return l;
                                   }())},
                                  {"virtualLabels", labels},
                                  {"publication", publicationJson(m.publication)}});
    }
    QJsonArray sensors;
    for (const SimSensor& s : e.sensors) {
        QJsonObject settings;
        for (const auto& [id, setting] : s.settings)
            settings.insert(QString::number(id), QJsonObject{{"access", setting.access}, {"raw", hex(setting.raw)}});
        sensors.append(QJsonObject{{"propertyId", s.propertyId}, {"value", hex(s.value)}, {"settings", settings}});
    }
    return {{"state", state}, {"models", models}, {"sensors", sensors}};
}

// Reads one element into `e`, which holds the element as the composition makes it.
void readElement(Reader& r, const QJsonObject& o, SimElement& e)
{
    const QJsonObject state = r.object(o.value("state"), "\"state\"");
    for (const ElementField& f : kElementFields)
        f.set(e, r.number(state, f.name, f.max));
    const QJsonArray models = r.array(o, "models");
    if (models.size() != qsizetype(e.models.size()))
        r.fail("the models differ from this node's composition");
    for (qsizetype i = 0; i < models.size() && !r.failed(); ++i) {
        const QJsonObject mo = r.object(models[i], "a model");
        SimModel& m = e.models[size_t(i)];
        if (r.number(mo, "id", 0xFFFFFFFF) != m.id)
            r.fail("the models differ from this node's composition");
        m.appKeys = r.addresses(mo, "appKeys");
        m.subscriptions = r.addresses(mo, "subscriptions");
        const QJsonObject labels = r.object(mo.value("virtualLabels"), "\"virtualLabels\"");
        for (auto it = labels.begin(); it != labels.end(); ++it) {
            bool ok = false;
            const uint address = it.key().toUInt(&ok);
            QJsonObject holder{{"label", it.value()}};
            const Bytes label = r.bytes(holder, "label", 16);
            if (!ok || address > 0xFFFF)
                r.fail("a virtual label has no address");
            else
                m.virtualLabels[uint16_t(address)] = label;
        }
        m.publication = readPublication(r, r.object(mo.value("publication"), "\"publication\""));
    }
    for (const QJsonValue& sv : r.array(o, "sensors")) {
        const QJsonObject so = r.object(sv, "a sensor");
        SimSensor* s = e.findSensor(uint16_t(r.number(so, "propertyId", 0xFFFF)));
        if (!s) {
            r.fail("a sensor differs from this node's composition");
            break;
        }
        s->value = r.bytes(so, "value");
        const QJsonObject settings = r.object(so.value("settings"), "\"settings\"");
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            const QJsonObject setting = r.object(it.value(), "a sensor setting");
            auto known = s->settings.find(uint16_t(it.key().toUInt()));
            if (known == s->settings.end()) {
                r.fail("a sensor setting differs from this node's composition");
                break;
            }
            known->second.access = uint8_t(r.number(setting, "access", 0xFF));
            known->second.raw = r.bytes(setting, "raw");
        }
    }
}

} // namespace

std::string SimNode::saveState() const
{
    QJsonArray netKeys, appKeys, elements;
    for (const SimNetKey& k : netKeys_)
        netKeys.append(QJsonObject{{"index", k.index}, {"key", hex(k.key)}});
    for (const SimAppKey& k : appKeys_)
        appKeys.append(QJsonObject{{"index", k.index}, {"netKeyIndex", k.netKeyIndex}, {"key", hex(k.key)}});
    for (const SimElement& e : elements_)
        elements.append(elementJson(e));
    const QJsonObject o{{"uuid", hex(options_.uuid)},
                        {"provisioned", provisioned_},
                        {"primary", primary_},
                        {"deviceKey", hex(deviceKey_)},
                        {"ivIndex", double(ivIndex_)},
                        {"ivUpdate", ivUpdate_},
                        {"seq", double(seq_)},
                        {"defaultTtl", defaultTtl_},
                        {"gattProxy", gattProxy_},
                        {"beacon", beacon_},
                        {"relay", relay_},
                        {"relayRetransmit", relayRetransmit_},
                        {"networkTransmit", networkTransmit_},
                        {"netKeys", netKeys},
                        {"appKeys", appKeys},
                        {"elements", elements}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString();
}

bool SimNode::restoreState(const std::string& json, std::string* error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    Reader r;
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        r.fail("not a JSON object");
    const QJsonObject o = doc.object();

    // Everything is read into copies first; the node changes only when the whole file is good.
    if (!r.failed() && r.bytes(o, "uuid", 16) != options_.uuid)
        r.fail("saved for another device UUID");
    const bool provisioned = r.flag(o, "provisioned");
    const uint16_t primary = uint16_t(r.number(o, "primary", 0x7FFF));
    const Bytes deviceKey = r.bytes(o, "deviceKey");
    const uint32_t ivIndex = r.number(o, "ivIndex", 0xFFFFFFFF);
    const bool ivUpdate = r.flag(o, "ivUpdate");
    const uint32_t seq = r.number(o, "seq", 0xFFFFFF);
    const uint8_t defaultTtl = uint8_t(r.number(o, "defaultTtl", 0x7F));
    const uint8_t gattProxy = uint8_t(r.number(o, "gattProxy", 2));
    const uint8_t beacon = uint8_t(r.number(o, "beacon", 1));
    const uint8_t relay = uint8_t(r.number(o, "relay", 2));
    const uint8_t relayRetransmit = uint8_t(r.number(o, "relayRetransmit", 0xFF));
    const uint8_t networkTransmit = uint8_t(r.number(o, "networkTransmit", 0xFF));
    std::vector<SimNetKey> netKeys;
    for (const QJsonValue& v : r.array(o, "netKeys")) {
        const QJsonObject k = r.object(v, "a NetKey");
        const uint16_t index = uint16_t(r.number(k, "index", 0xFFF));
        const Bytes key = r.bytes(k, "key", 16);
        if (!r.failed())
            netKeys.push_back(SimNetKey::make(index, key));
    }
    std::vector<SimAppKey> appKeys;
    for (const QJsonValue& v : r.array(o, "appKeys")) {
        const QJsonObject k = r.object(v, "an AppKey");
        const uint16_t index = uint16_t(r.number(k, "index", 0xFFF));
        const uint16_t netKeyIndex = uint16_t(r.number(k, "netKeyIndex", 0xFFF));
        const Bytes key = r.bytes(k, "key", 16);
        if (!r.failed())
            appKeys.push_back(SimAppKey::make(index, netKeyIndex, key));
    }
    if (provisioned && (deviceKey.size() != 16 || netKeys.empty() || primary == 0))
        r.fail("a provisioned node without its device key, NetKey or address");

    // The composition's elements, with the saved configuration over them.
    std::vector<SimElement> current = std::move(elements_);
    initElements();
    std::vector<SimElement> elements = std::move(elements_);
    elements_ = std::move(current);
    const QJsonArray savedElements = r.array(o, "elements");
    if (!r.failed() && savedElements.size() != qsizetype(elements.size()))
        r.fail("the elements differ from this node's composition");
    for (qsizetype i = 0; i < savedElements.size() && !r.failed(); ++i)
        readElement(r, r.object(savedElements[i], "an element"), elements[size_t(i)]);
    if (r.failed()) {
        if (error)
            *error = r.error();
        return false;
    }

    unprovision();
    provisioned_ = provisioned;
    primary_ = primary;
    deviceKey_ = deviceKey;
    netKeys_ = std::move(netKeys);
    appKeys_ = std::move(appKeys);
    ivIndex_ = ivIndex;
    ivUpdate_ = ivUpdate;
    seq_ = provisioned ? std::min<uint32_t>(seq + kSeqSkipAfterRestore, 0xFFFFFF) : 0;
    defaultTtl_ = defaultTtl;
    gattProxy_ = gattProxy;
    beacon_ = beacon;
    relay_ = relay;
    relayRetransmit_ = relayRetransmit;
    networkTransmit_ = networkTransmit;
    elements_ = std::move(elements);
    for (SimElement& e : elements_)
        for (SimModel& m : e.models)
            m.publishTimer = 0;
    for (size_t i = 0; i < elements_.size(); ++i)
        for (const SimModel& m : elements_[i].models)
            schedulePublication(i, m.id);
    return true;
}

} // namespace sim

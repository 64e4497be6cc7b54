/*
 * Reads the model identifiers of a node's elements and turns them into channel addresses, device
 * kinds, capabilities and a short label. The small model tests at the top feed the rest: the
 * channel test decides the address list and its length, while the node kind selects how
 * capabilities are gathered, and both go into the label. Sensor results also depend on the
 * property ids passed in, so the same node can get a fuller label once its descriptors are known.
 * Nothing is kept between calls.
 */
#include "ui/tree/NodeClassification.h"

#include <algorithm>

#include "ui/tree/KindTexts.h"
#include "ui/tree/SensorTexts.h"

namespace tree {

namespace {

// One match is enough, and an element without models matches nothing.
bool hasAny(const UiElementDetails& element, std::initializer_list<quint32> ids)
{
    for (const UiModelDetails& m : element.models)
        if (std::find(ids.begin(), ids.end(), m.modelId) != ids.end()) return true;
    return false;
}

// Lighting and client models as node classification counts them (servers and clients).
bool hasLightingModel(const UiElementDetails& e)
{
    using namespace model;
    // The CTL Temperature, HSL Hue, HSL Saturation and LC servers are not counted here. An element
    // holding only 0x1306 therefore does not make its node a light by itself, although
    // hasLightingServer accepts it.
    return hasAny(e, {LightLightnessServer, LightLightnessClient, LightCtlServer, LightCtlClient, LightHslServer,
                      LightHslClient});
}

bool hasClientModel(const UiElementDetails& e)
{
    using namespace model;
    return hasAny(e, {GenericOnOffClient, LightLightnessClient, LightCtlClient, LightHslClient});
}

bool isClientSide(const UiNodeDetails& node)
{
    return node.side.compare(QLatin1String("client"), Qt::CaseInsensitive) == 0;
}

bool containsIgnoringCase(const QStringList& list, std::initializer_list<const char*> texts)
{
    for (const char* t : texts)
        if (list.contains(QLatin1String(t), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

bool elementHasModel(const UiElementDetails& element, quint32 modelId)
{
    return hasAny(element, {modelId});
}

// The pointer refers into element.models, so it is valid only while that element lives and its
// list is unchanged. Do not call this on a temporary element and keep the result.
const UiModelDetails* findModel(const UiElementDetails& element, quint32 modelId)
{
    for (const UiModelDetails& m : element.models)
        if (m.modelId == modelId) return &m;
    return nullptr;
}

bool nodeHasModel(const UiNodeDetails& node, quint32 modelId)
{
    return std::any_of(node.elements.begin(), node.elements.end(),
                       [modelId](const UiElementDetails& e) { return elementHasModel(e, modelId); });
}

// Tells main elements from those that only support another one. A lone Sensor Server counts;
// otherwise a Generic OnOff Server is required. 0x1000 alone passes, as does 0x1000 with 0x1300
// and 0x1303, while 0x1300 without 0x1000 fails.
bool elementQualifiesAsChannel(const UiElementDetails& e)
{
    using namespace model;
    const bool onOff = elementHasModel(e, GenericOnOffServer);
    const bool lightness = elementHasModel(e, LightLightnessServer);
    const bool ctl = elementHasModel(e, LightCtlServer);
    const bool lighting = hasAny(e, {LightLightnessServer, LightCtlServer, LightCtlTemperatureServer, LightHslServer,
                                     LightHslHueServer, LightHslSaturationServer, LightLcServer});
    // A sensor that shares its element with an OnOff or lighting server does not pass here and
    // must meet the light rules below.
    if (elementHasModel(e, SensorServer) && !onOff && !lighting) return true;
    if (!onOff) return false;
    // CTL counts only together with Lightness, so past this line a CTL element has both.
    if (ctl && !lightness) return false;
    // Without Lightness, an OnOff element is still refused when it carries a CTL Temperature or LC
    // Server: 0x1000 with 0x1306 gives false.
    return lightness || ctl ||
           (!elementHasModel(e, LightCtlTemperatureServer) && !elementHasModel(e, LightLcServer));
}

// One listed server on any element settles the answer, even after a sensor was seen. Client models
// do not matter, and a node without elements gives false.
bool isSensorOnlyNode(const UiNodeDetails& node)
{
    using namespace model;
    bool sensor = false;
    for (const UiElementDetails& e : node.elements) {
        if (hasAny(e, {GenericOnOffServer, LightLightnessServer, LightCtlServer, LightCtlTemperatureServer,
                       LightHslServer, LightLcServer}))
            return false;
        sensor = sensor || elementHasModel(e, SensorServer);
    }
    return sensor;
}

bool hasLightingServer(const UiNodeDetails& node)
{
    using namespace model;
    return std::any_of(node.elements.begin(), node.elements.end(), [](const UiElementDetails& e) {
        return hasAny(e, {LightLightnessServer, LightCtlServer, LightCtlTemperatureServer, LightHslServer,
                          LightLcServer});
    });
}

// Keeps the order of node.elements and lists an element once even if it meets both conditions. The
// fallback applies only when no element counts: of three elements with one qualifying, only that
// one is returned, whereas two elements holding just 0x1302 are both returned.
QList<quint16> channelElementAddresses(const UiNodeDetails& node)
{
    QList<quint16> counted;
    for (const UiElementDetails& e : node.elements)
        if (elementQualifiesAsChannel(e) || elementHasModel(e, model::GenericOnOffClient)) counted.append(e.unicast);
    if (!counted.isEmpty()) return counted;
    for (const UiElementDetails& e : node.elements) counted.append(e.unicast);
    return counted;
}

// Taken from the address list itself so that count and addresses cannot differ. It is 0 only for a
// node without elements.
int nodeChannelCount(const UiNodeDetails& node)
{
    return int(channelElementAddresses(node).size());
}

// Collects the flags over all elements before deciding, so a sensor on one element and a light on
// another are judged together. Lighting outranks the sensor, but OnOff does not: 0x1100 with
// 0x1000 is a Sensor, and adding 0x1300 makes it a LightServer, or a LightEncoder on the client
// side.
QString nodeDeviceKind(const UiNodeDetails& node)
{
    bool s = false, o = false, l = false;
    for (const UiElementDetails& e : node.elements) {
        s = s || elementHasModel(e, model::SensorServer);
        o = o || hasAny(e, {model::GenericOnOffServer, model::GenericOnOffClient});
        l = l || hasLightingModel(e);
    }
    if (s && !l) return QStringLiteral("Sensor");
    if ((s || l || o) && isClientSide(node)) return QStringLiteral("LightEncoder");
    if (l || o) return QStringLiteral("LightServer");
    return {};
}

// Stricter than the node test: OnOff on the same element rules out Sensor, so 0x1100 with 0x1000
// gives a light kind here. A client model on the element is enough for LightEncoder, whatever the
// node's side. An address the node does not have gives an empty text.
QString elementDeviceKind(const UiNodeDetails& node, quint16 element)
{
    for (const UiElementDetails& e : node.elements) {
        if (e.unicast != element) continue;
        const bool s = elementHasModel(e, model::SensorServer);
        const bool o = hasAny(e, {model::GenericOnOffServer, model::GenericOnOffClient});
        const bool l = hasLightingModel(e);
        if (!l && s && !o) return QStringLiteral("Sensor");
        if (!l && !s && !o) return {};
        if (hasClientModel(e) || isClientSide(node)) return QStringLiteral("LightEncoder");
        return QStringLiteral("LightServer");
    }
    return {};
}

// A node of kind Sensor is described by its property ids, any other by its models. Until
// descriptors arrive, a sensor yields an empty list.
QStringList nodeCapabilities(const UiNodeDetails& node, const SensorDescriptors& descriptors)
{
    using namespace model;
    if (nodeDeviceKind(node) == QLatin1String("Sensor")) {
        bool environmental = false;
        for (const UiElementDetails& e : node.elements) {
            if (!elementHasModel(e, SensorServer)) continue;
            const QList<quint16> ids = descriptors.value(e.unicast);
            if (ids.isEmpty()) continue;
            // Motion decides at once, while environment is only returned after all elements were
            // seen. If the first sensor reports other properties and the second motion, the result
            // is presence.
            if (hasMotionProperty(ids)) return {QStringLiteral("presence")};
            environmental = true;
        }
        return environmental ? QStringList{QStringLiteral("environment")} : QStringList{};
    }
    QStringList caps;
    auto note = [&caps](bool present, const char* text) {
        if (present && !caps.contains(QLatin1String(text))) caps.append(QLatin1String(text));
    };
    for (const UiElementDetails& e : node.elements) {
        note(hasAny(e, {GenericOnOffServer, GenericOnOffClient}), "OnOff");
        note(hasAny(e, {LightLightnessServer, LightLightnessClient}), "Lightness");
        note(hasAny(e, {LightCtlServer, LightCtlClient}), "CTL");
        note(hasAny(e, {LightHslServer, LightHslClient}), "HSL");
    }
    // Gives a fixed order whatever the element order: CTL, HSL, Lightness, OnOff.
    std::sort(caps.begin(), caps.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return caps;
}

// Finds a base text first and then adds a detail to SEN, LED or DIM. Other bases, SWI and an empty
// one included, are returned unchanged.
QString deviceKindLabel(const UiNodeDetails& node, bool fromKind, const SensorDescriptors& descriptors)
{
    const QStringList caps = nodeCapabilities(node, descriptors);
    QString base;
    if (fromKind) {
        const QString kind = nodeDeviceKind(node);
        if (kind == QLatin1String("Sensor")) base = QStringLiteral("SEN");
        else if (kind == QLatin1String("LightServer")) base = QStringLiteral("LED");
        else if (kind == QLatin1String("LightEncoder"))
            base = containsIgnoringCase(caps, {"HSL", "CTL", "Lightness"}) ? QStringLiteral("DIM")
                                                                          : QStringLiteral("SWI");
    } else {
        // The longer texts are shortened so that both sources share the detail rules below, which
        // compare with SEN, LED and DIM.
        base = modelKindLabel(node);
        if (base == QLatin1String("DIMMER")) base = QStringLiteral("DIM");
        else if (base == QLatin1String("SWITCH")) base = QStringLiteral("SWI");
        else if (base == QLatin1String("SENSOR")) base = QStringLiteral("SEN");
    }
    // The descriptors are read here rather than caps, because the base may come from
    // modelKindLabel while caps follows nodeDeviceKind.
    if (base == QLatin1String("SEN")) {
        bool environmental = false;
        for (const UiElementDetails& e : node.elements) {
            if (!elementHasModel(e, model::SensorServer)) continue;
            const QList<quint16> ids = descriptors.value(e.unicast);
            if (ids.isEmpty()) continue;
            if (hasMotionProperty(ids)) return QStringLiteral("SEN MOT");
            environmental = true;
        }
        return environmental ? QStringLiteral("SEN ENV") : base;
    }
    if (base == QLatin1String("LED") || base == QLatin1String("DIM")) {
        // The richest capability wins and only one is shown. A light with 0x1000, 0x1300 and
        // 0x1303 has CTL, Lightness and OnOff and becomes "LED, CTL"; with OnOff alone it stays
        // "LED".
        if (containsIgnoringCase(caps, {"HSL"})) return base + QStringLiteral(", HSL");
        if (containsIgnoringCase(caps, {"CTL"})) return base + QStringLiteral(", CTL");
        if (containsIgnoringCase(caps, {"Lightness"})) return base + QStringLiteral(", LL");
    }
    return base;
}

}  // namespace tree

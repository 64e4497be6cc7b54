/*
 * Turns a mesh node snapshot into records that say which element address and AppKey index each
 * control of a row uses. The channel and element builders each test the element first, then share
 * one fill step that copies address and key together for each model found. A model's key comes
 * from its own bindings, while the vendor menu target uses a key chosen for the whole node. Both
 * key choices prefer the current area's lighting key, shared state read under its mutex.
 */
#include "ui/tree/ControlTargets.h"

#include <mutex>

#include "storage/AreaApplicationKeys.h"
#include "ui/tree/DeviceTreeLabels.h"

namespace tree {

namespace {

// Element and key of one model of `element`; untouched when it is absent.
void takePair(const UiElementDetails& element, quint32 id, quint16& address, int& key)
{
    // An absent model leaves the target's defaults in place, and later code reads element 0 as
    // "not there". A model without bound keys still sets the address, with key -1, so address and
    // key must be checked separately.
    if (const UiModelDetails* m = findModel(element, id)) {
        address = element.unicast;
        key = appKeyIndexForModel(m);
    }
}

// Flags and the pairs both forms share, from element n and the ones after it.
void fillCommon(UICommandTarget& t, const UiNodeDetails& node, int n, const SensorDescriptors& descriptors)
{
    using namespace model;
    const UiElementDetails& e = node.elements[n];
    t.hasLightness = elementHasModel(e, LightLightnessServer);
    t.hasCtl = elementHasModel(e, LightCtlServer);
    t.hasPowerOnOffSetup = elementHasModel(e, GenericPowerOnOffSetupServer);
    t.lightnessWithoutCtl = t.hasLightness && !t.hasCtl;
    t.hasHsl = elementHasModel(e, LightHslServer);
    takePair(e, GenericOnOffServer, t.onOffElement, t.onOffAppKeyIndex);
    takePair(e, LightCtlServer, t.ctlElement, t.ctlAppKeyIndex);
    takePair(e, LightLightnessServer, t.lightnessElement, t.lightnessAppKeyIndex);
    takePair(e, LightHslServer, t.hslElement, t.hslAppKeyIndex);
    takePair(e, SensorServer, t.sensorElement, t.sensorAppKeyIndex);
    // Needs the sensor pair taken just above, because the descriptors are looked up by that
    // element address.
    if (t.sensorElement != 0) t.sensorPropertyIds = descriptors.value(t.sensorElement);
    takePair(e, GenericPowerOnOffSetupServer, t.powerOnOffSetupElement, t.powerOnOffSetupAppKeyIndex);
    // The LC Setup Server of this channel sits on this element or one after it,
    // before the next element that switches on its own.
    for (int i = n; i < node.elements.size(); ++i) {
        const UiElementDetails& walk = node.elements[i];
        // Skipping the test at i == n keeps the element's own on/off server from ending the search
        // at once. With on/off servers on elements 0 and 2 and the LC Setup Server on 1, n = 0
        // finds it on 1, while n = 2 starts past it. The break comes before the LC look-up, so a
        // later element holding both models is left to its own channel.
        if (i > n && elementHasModel(walk, GenericOnOffServer)) break;
        if (findModel(walk, LightLcSetupServer)) {
            takePair(walk, LightLcSetupServer, t.lcSetupElement, t.lcSetupAppKeyIndex);
            break;
        }
    }
}

QString upperHex(quint16 address)
{
    return QStringLiteral("0x%1").arg(address, 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

int appKeyIndexForModel(const UiModelDetails* model)
{
    if (!model) return -1;
    int lighting = 0;
    {
        // The lock covers only the copy; the model's bindings are searched after it is released.
        std::lock_guard<std::mutex> lock(currentAreaAppKeysMutex);
        lighting = currentAreaAppKeys.lightingAppKeyIndex;
    }
    // With keys 3 and 5 bound, a lighting key of 5 gives 5, and a lighting key of 7 gives 3.
    if (model->boundAppKeys.contains(lighting)) return lighting;
    return model->boundAppKeys.isEmpty() ? -1 : int(model->boundAppKeys.first());
}

int appKeyIndexForNode(const UiNodeDetails* node)
{
    if (!node) return -1;
    int appKey = 0;
    int netKey = 0;
    {
        // Both indexes are copied under one lock, so they belong to the same state of the area.
        std::lock_guard<std::mutex> lock(currentAreaAppKeysMutex);
        appKey = currentAreaAppKeys.lightingAppKeyIndex;
        netKey = currentAreaAppKeys.netKeyIndex;
    }
    for (const UiNodeAppKey& pair : node->appKeyIndexes)
        if (int(pair.netKeyIndex) == netKey && int(pair.appKeyIndex) == appKey) return appKey;
    if (!node->appKeyIndexes.isEmpty()) return int(node->appKeyIndexes.first().appKeyIndex);
    // Reached only when the node lists no key pairs at all; a binding on a model is then the
    // remaining evidence of a key.
    for (const UiElementDetails& e : node->elements)
        for (const UiModelDetails& m : e.models)
            if (!m.boundAppKeys.isEmpty()) return int(m.boundAppKeys.first());
    return -1;
}

bool buildVendorModelMenuTarget(const UiNodeDetails& node, ConfigMenuTarget& out)
{
    for (const UiElementDetails& e : node.elements)
        for (const UiModelDetails& m : e.models) {
            // SIG model identifiers fit in 16 bits; vendor ones carry a company identifier in the
            // upper 16.
            if (m.modelId <= 0xFFFF) continue;
            ConfigMenuTarget t;
            t.kind = ConfigMenuKind::ModelRow;
            t.nodeUnicast = node.unicast;
            t.nodeMacText = node.mac;
            t.elementAddress = e.unicast;
            t.modelId = m.modelId;
            t.appKeyIndex = t.nodeAppKeyIndex = appKeyIndexForNode(&node);
            // The key was chosen for the node, so this model may not be bound to it. The -1 for
            // "no key" is ruled out before the look-up.
            t.nodeAppKeyBound = t.nodeAppKeyIndex >= 0 && m.boundAppKeys.contains(t.nodeAppKeyIndex);
            // Written only on success; when the function returns false, the caller's record is
            // unchanged.
            out = t;
            return true;
        }
    return false;
}

bool elementQualifiesAsElementTarget(const UiElementDetails& e)
{
    using namespace model;
    const bool onOff = elementHasModel(e, GenericOnOffServer);
    const bool lightness = elementHasModel(e, LightLightnessServer);
    const bool ctl = elementHasModel(e, LightCtlServer);
    // Models that mark an element as part of a light even without a lightness server. On/off plus
    // an LC server but no lightness is therefore refused by all three cases below.
    const bool colour = ctl || elementHasModel(e, LightHslServer) || elementHasModel(e, LightCtlTemperatureServer) ||
                        elementHasModel(e, LightLcServer);
    if (onOff && lightness) return true;  // with or without CTL
    if (onOff && !lightness && !colour) return true;
    return elementHasModel(e, SensorServer) && !onOff && !lightness && !colour;
}

UICommandTarget buildChannelTarget(const UiNodeDetails& node, int n, const SensorDescriptors& descriptors)
{
    UICommandTarget t;
    if (n < 0 || n >= node.elements.size() || !elementQualifiesAsChannel(node.elements[n])) return t;
    int channel = 0;
    // Numbers the channel by the same test as the channel rows in DeviceTreeBuilder.cpp, so the
    // two must change together. If elements 0 and 2 pass and 1 does not, n = 2 gives "Channel 2".
    // On/off client elements use up a number too.
    for (int i = 0; i <= n; ++i) {
        const UiElementDetails& e = node.elements[i];
        if (elementQualifiesAsChannel(e) || elementHasModel(e, model::GenericOnOffClient)) ++channel;
    }
    t.nodeLabel = channelModeNodeLabel(node, nodeChannelCount(node), deviceKindLabel(node, false, descriptors));
    t.title = QStringLiteral("Channel %1").arg(channel);
    t.elementAddress = node.elements[n].unicast;
    fillCommon(t, node, n, descriptors);
    return t;
}

UICommandTarget buildElementTarget(const UiNodeDetails& node, int n, const SensorDescriptors& descriptors)
{
    UICommandTarget t;
    if (n < 0 || n >= node.elements.size() || !elementQualifiesAsElementTarget(node.elements[n])) return t;
    t.macText = node.mac;
    t.nodeLabel = node.name;
    t.elementAddress = node.elements[n].unicast;
    fillCommon(t, node, n, descriptors);
    // The temperature server and a second sensor are looked for on the directly following element
    // only; the last element has none, so their fields keep the defaults.
    if (n + 1 < node.elements.size()) {
        const UiElementDetails& next = node.elements[n + 1];
        takePair(next, model::LightCtlTemperatureServer, t.ctlTemperatureElement, t.ctlTemperatureAppKeyIndex);
        takePair(next, model::SensorServer, t.nextSensorElement, t.nextSensorAppKeyIndex);
    }
    // An element whose unicast is 0 passes the model test but leaves all three addresses at 0, and
    // so ends as the empty target.
    if (t.onOffElement == 0 && t.ctlElement == 0 && t.sensorElement == 0) return UICommandTarget();
    if (t.onOffElement == 0) {  // the sensor-only element
        t.title = QStringLiteral("Element: %1").arg(upperHex(t.elementAddress));
    } else {
        QStringList addresses{upperHex(t.elementAddress)};
        // The temperature address joins the title only when it differs, so the same address is not
        // listed twice.
        if (t.ctlTemperatureElement != 0 && t.ctlTemperatureElement != t.elementAddress)
            addresses.append(upperHex(t.ctlTemperatureElement));
        t.title = QStringLiteral("Elements: %1").arg(addresses.join(QStringLiteral(", ")));
    }
    return t;
}

// Returns a copy of the node, so the result stays valid after the list is replaced.
std::optional<UiNodeDetails> findNodeByElementAddress(const QList<UiNodeDetails>& nodes, quint16 address)
{
    if (address == 0) return std::nullopt;
    for (const UiNodeDetails& n : nodes)
        for (const UiElementDetails& e : n.elements)
            if (e.unicast == address) return n;
    return std::nullopt;
}

}  // namespace tree

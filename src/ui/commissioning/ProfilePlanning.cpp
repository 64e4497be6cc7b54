#include "ui/commissioning/ProfilePlanning.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include "host/UiStore.h"
#include "storage/NodeJson.h"

namespace {

namespace Model {
constexpr quint32 OnOffServer = 0x1000;
constexpr quint32 OnOffClient = 0x1001;
constexpr quint32 SensorServer = 0x1100;
constexpr quint32 LightnessServer = 0x1300;
constexpr quint32 LightnessClient = 0x1302;
constexpr quint32 CtlServer = 0x1303;
constexpr quint32 CtlClient = 0x1305;
constexpr quint32 CtlTemperatureServer = 0x1306;
constexpr quint32 HslServer = 0x1307;
constexpr quint32 HslHueServer = 0x130A;
constexpr quint32 HslSaturationServer = 0x130B;
constexpr quint32 LcServer = 0x130F;
}  // namespace Model

struct KeyPair {
    int net = 0;
    int app = 0;
};

KeyPair keyPair(const MeshProfile& profile, int netKeyIndex, int appKeyIndex) {
    return {profile.netKeyIndex >= 0 ? profile.netKeyIndex : netKeyIndex,
            profile.appKeyIndex >= 0 ? profile.appKeyIndex : appKeyIndex};
}

ProfileTask nodeTask(quint16 unicast, int type) {
    ProfileTask t;
    t.unicast = unicast;
    t.type = type;
    return t;
}

ProfileTask modelTask(quint16 unicast, int type, quint16 element, quint32 model, quint16 address = 0) {
    ProfileTask t = nodeTask(unicast, type);
    t.elementAddress = element;
    t.modelId = model;
    t.address = address;
    return t;
}

ProfileTask bindTask(quint16 unicast, quint16 element, quint32 model, int appKeyIndex) {
    ProfileTask t = modelTask(unicast, ProfileTaskType::Bind, element, model);
    t.appKeyIndex = appKeyIndex;
    return t;
}

ProfileTask pubSetTask(quint16 unicast, quint16 element, quint32 model, quint16 address, int appKeyIndex, quint8 ttl,
                       quint8 period, quint8 retransmit) {
    ProfileTask t = modelTask(unicast, ProfileTaskType::PubSet, element, model, address);
    t.appKeyIndex = appKeyIndex;
    t.ttl = ttl;
    t.period = period;
    t.retransmit = retransmit;
    return t;
}

bool hasModel(const UiElementDetails& element, quint32 id) {
    return std::any_of(element.models.begin(), element.models.end(),
                       [id](const UiModelDetails& m) { return m.modelId == id; });
}

const UiModelDetails* findModel(const UiElementDetails& element, quint32 id) {
    for (const UiModelDetails& m : element.models)
        if (m.modelId == id) return &m;
    return nullptr;
}

bool nodeHasAnyModel(const UiNodeDetails& node, std::initializer_list<quint32> ids) {
    for (const UiElementDetails& e : node.elements)
        for (quint32 id : ids)
            if (hasModel(e, id)) return true;
    return false;
}

bool isBound(const UiModelDetails& model, int appKeyIndex) { return model.boundAppKeys.contains(appKeyIndex); }

bool isSubscribed(const UiModelDetails& model, quint16 address) {
    return std::any_of(model.subscribeAddr.begin(), model.subscribeAddr.end(),
                       [address](quint32 a) { return quint16(a) == address; });
}

bool holdsKeyPair(const UiNodeDetails& node, KeyPair keys) {
    return std::any_of(node.appKeyIndexes.begin(), node.appKeyIndexes.end(), [keys](const UiNodeAppKey& k) {
        return k.netKeyIndex == keys.net && k.appKeyIndex == keys.app;
    });
}

// SelectNode, CompositionGet while the composition is unknown, AppKeyAdd
// while the node lacks the key pair. False when no model task may follow.
bool appendPrologue(QList<ProfileTask>& tasks, const UiNodeDetails& node, KeyPair keys, bool selected = false) {
    if (!selected) tasks.append(nodeTask(node.unicast, ProfileTaskType::SelectNode));
    if (node.elements.isEmpty()) tasks.append(nodeTask(node.unicast, ProfileTaskType::CompositionGet));
    if (!holdsKeyPair(node, keys)) {
        ProfileTask add = nodeTask(node.unicast, ProfileTaskType::AppKeyAdd);
        add.netKeyIndex = keys.net;
        add.appKeyIndex = keys.app;
        tasks.append(add);
    }
    return !node.elements.isEmpty();
}

QHash<quint16, int> nodePositions(const QList<UiNodeDetails>& nodes) {
    QHash<quint16, int> positions;
    positions.reserve(nodes.size());
    for (int i = 0; i < nodes.size(); ++i) positions.insert(nodes[i].unicast, i);
    return positions;
}

// Whether a placement entry sets the subscriptions and publication of a model
// at element position `j` of its node, or only binds it.
bool placementApplies(quint32 id, int j) {
    switch (id) {
    case Model::OnOffServer:
    case Model::OnOffClient:
    case Model::SensorServer:
    case Model::LightnessServer:
    case Model::LightnessClient:
    case Model::CtlClient:
        return j >= 0 && j <= 3;
    case Model::CtlServer:
        return j == 0 || j == 2;
    case Model::CtlTemperatureServer:
    case Model::LcServer:
        return j == 1 || j == 3;
    default:
        return false;
    }
}

void appendSubscriptionChanges(QList<ProfileTask>& tasks, quint16 unicast, quint16 element,
                               const UiModelDetails& model, const QList<quint16>& wanted) {
    for (quint16 address : wanted)
        if (!isSubscribed(model, address))
            tasks.append(modelTask(unicast, ProfileTaskType::SubAdd, element, model.modelId, address));
    for (quint32 held : model.subscribeAddr) {
        const quint16 address = quint16(held);
        if (address != 0 && !wanted.contains(address))
            tasks.append(modelTask(unicast, ProfileTaskType::SubDel, element, model.modelId, address));
    }
}

struct PlacementContext {
    const UiNodeDetails& node;
    const ConfigInputEntry& entry;
    QList<quint16> wanted;
    KeyPair keys;
    quint8 ttl = 3;
    quint8 sensorPeriod = 0;
};

void appendModelPlacement(QList<ProfileTask>& tasks, const PlacementContext& c, const UiElementDetails& target, int j,
                          quint32 id) {
    const UiModelDetails* model = findModel(target, id);
    if (!model) return;
    if (!isBound(*model, c.keys.app)) tasks.append(bindTask(c.node.unicast, target.unicast, id, c.keys.app));
    if (!placementApplies(id, j)) return;
    appendSubscriptionChanges(tasks, c.node.unicast, target.unicast, *model, c.wanted);
    const quint16 publish = c.entry.publication;
    if (publish != 0 && publish != model->publicationAddr) {
        const quint8 period = id == Model::SensorServer ? c.sensorPeriod : 0;
        tasks.append(pubSetTask(c.node.unicast, target.unicast, id, publish, c.keys.app, c.ttl, period, 0));
    } else if (publish == 0 && model->publicationAddr != 0) {
        tasks.append(modelTask(c.node.unicast, ProfileTaskType::PubClear, target.unicast, id));
    }
}

int elementPosition(const UiNodeDetails& node, quint16 address) {
    for (int i = 0; i < node.elements.size(); ++i)
        if (node.elements[i].unicast == address) return i;
    return -1;
}

void appendEntryPlacement(QList<ProfileTask>& tasks, const PlacementContext& c, const UiElementDetails& element,
                          bool lightWithSensor) {
    for (const UiModelDetails& model : element.models) {
        const quint32 id = model.modelId;
        if (!isConfigurableModel(id)) continue;
        QList<const UiElementDetails*> targets;
        if (lightWithSensor && id == Model::SensorServer)
            targets = channelElementsWithModel(c.node, element.unicast, Model::SensorServer);
        if (targets.isEmpty()) targets = {&element};
        for (const UiElementDetails* target : targets)
            appendModelPlacement(tasks, c, *target, elementPosition(c.node, target->unicast), id);
    }
    // The LC Servers of a CTL channel follow the channel's subscriptions; they
    // never publish from here.
    if (!hasModel(element, Model::CtlServer)) return;
    for (const UiElementDetails* lc : channelElementsWithModel(c.node, element.unicast, Model::LcServer)) {
        if (lc->unicast == element.unicast) continue;
        const UiModelDetails& model = *findModel(*lc, Model::LcServer);
        if (!isBound(model, c.keys.app))
            tasks.append(bindTask(c.node.unicast, lc->unicast, Model::LcServer, c.keys.app));
        appendSubscriptionChanges(tasks, c.node.unicast, lc->unicast, model, c.wanted);
    }
}

void appendTargetTasks(QList<ProfileTask>& tasks, const ModelTarget& target, const MeshProfile& profile,
                       KeyPair keys) {
    if (profile.bind) tasks.append(bindTask(target.unicast, target.elementAddress, target.modelId, keys.app));
    if (profile.subscribe && !profile.subscriptions.isEmpty())
        for (quint16 address : uniqueNonZeroAddresses(profile.subscriptions))
            tasks.append(
                modelTask(target.unicast, ProfileTaskType::SubAdd, target.elementAddress, target.modelId, address));
    if (profile.publish && profile.publishAddress != 0)
        tasks.append(pubSetTask(target.unicast, target.elementAddress, target.modelId, profile.publishAddress,
                                keys.app, profile.ttl, profile.period, profile.retransmit));
}

}  // namespace

bool nodeHasModels(const QList<UiNodeDetails>& nodes, int unicast) {
    for (const UiNodeDetails& n : nodes) {
        if (n.unicast != unicast) continue;
        for (const UiElementDetails& e : n.elements)
            if (!e.models.isEmpty()) return true;
    }
    return false;
}

QString noModelsReason() { return QStringLiteral("No models were available for configuration."); }

bool isConfigurableModel(quint32 modelId) { return modelId >= 0x0003 && modelId <= 0xFFFF; }

bool isChannelStartElement(const UiElementDetails& e) {
    const bool onOffServer = hasModel(e, Model::OnOffServer);
    const bool onOffClient = hasModel(e, Model::OnOffClient);
    const bool lightness = hasModel(e, Model::LightnessServer);
    const bool ctl = hasModel(e, Model::CtlServer);
    const bool ctlTemperature = hasModel(e, Model::CtlTemperatureServer);
    const bool lc = hasModel(e, Model::LcServer);
    const bool anyLight = lightness || ctl || ctlTemperature || lc || hasModel(e, Model::HslServer) ||
                          hasModel(e, Model::HslHueServer) || hasModel(e, Model::HslSaturationServer);
    if (hasModel(e, Model::SensorServer) && !onOffServer && !anyLight) return true;
    if (!onOffServer) return onOffClient;
    if (lightness) return true;
    if (ctl) return onOffClient;
    // A temperature or LC element continues the channel before it unless it
    // has a client of its own.
    if (ctlTemperature || lc) return onOffClient;
    return true;
}

QList<const UiElementDetails*> channelElementsWithModel(const UiNodeDetails& node, quint16 elementAddress,
                                                        quint32 modelId) {
    QList<const UiElementDetails*> found;
    const int first = elementPosition(node, elementAddress);
    if (first < 0) return found;
    for (int i = first; i < node.elements.size(); ++i) {
        const UiElementDetails& e = node.elements[i];
        if (i > first && isChannelStartElement(e)) break;
        if (hasModel(e, modelId)) found.append(&e);
    }
    return found;
}

QList<quint16> uniqueNonZeroAddresses(const QList<quint16>& addresses) {
    QList<quint16> unique;
    QSet<quint16> seen;
    for (quint16 a : addresses)
        if (a != 0 && !seen.contains(a)) {
            seen.insert(a);
            unique.append(a);
        }
    return unique;
}

QList<ProfileTask> buildProfileTasks(const UiStore* store, const QList<quint16>& unicasts, const MeshProfile& profile,
                                     int netKeyIndex, int appKeyIndex) {
    QList<ProfileTask> tasks;
    if (!store) return tasks;
    QSet<quint16> wantedNodes;
    for (quint16 u : unicasts)
        if (u != 0) wantedNodes.insert(u);
    if (wantedNodes.isEmpty()) return tasks;
    const KeyPair keys = keyPair(profile, netKeyIndex, appKeyIndex);
    const QList<quint16> subscriptions =
        profile.subscribe ? uniqueNonZeroAddresses(profile.subscriptions) : QList<quint16>{};
    for (const UiNodeDetails& node : store->nodeSnapshot()) {
        if (!wantedNodes.contains(node.unicast)) continue;
        if (!appendPrologue(tasks, node, keys)) continue;
        for (const UiElementDetails& element : node.elements)
            for (const UiModelDetails& model : element.models) {
                if (!isConfigurableModel(model.modelId)) continue;
                if (profile.bind && !isBound(model, keys.app))
                    tasks.append(bindTask(node.unicast, element.unicast, model.modelId, keys.app));
                for (quint16 address : subscriptions)
                    if (!isSubscribed(model, address))
                        tasks.append(modelTask(node.unicast, ProfileTaskType::SubAdd, element.unicast, model.modelId,
                                               address));
                if (profile.publish && profile.publishAddress != 0 &&
                    profile.publishAddress != model.publicationAddr)
                    tasks.append(pubSetTask(node.unicast, element.unicast, model.modelId, profile.publishAddress,
                                            keys.app, profile.ttl, profile.period, profile.retransmit));
            }
    }
    return tasks;
}

QList<ProfileTask> buildPlacementTasks(const UiStore* store, const ConfigInputTable& placement,
                                       const DeviceDefaultSettings& settings, int netKeyIndex, int appKeyIndex) {
    QList<ProfileTask> tasks;
    if (!store || placement.isEmpty()) return tasks;
    const QList<UiNodeDetails>& nodes = store->nodeSnapshot();
    const QHash<quint16, int> positions = nodePositions(nodes);
    const KeyPair keys{netKeyIndex, appKeyIndex};
    for (auto nodeIt = placement.cbegin(); nodeIt != placement.cend(); ++nodeIt) {
        const auto pos = positions.constFind(nodeIt.key());
        if (pos == positions.cend()) continue;
        const UiNodeDetails& node = nodes[*pos];
        appendPrologue(tasks, node, keys);
        const bool lightWithSensor =
            nodeHasAnyModel(node, {Model::SensorServer}) &&
            nodeHasAnyModel(node, {Model::OnOffServer, Model::LightnessServer, Model::CtlServer,
                                   Model::CtlTemperatureServer, Model::LcServer});
        // A sensor on a light reports with the light's electrical readings.
        const bool hasLight = nodeHasAnyModel(
            node, {Model::LightnessServer, Model::CtlServer, Model::CtlTemperatureServer, Model::LcServer});
        const int periodSeconds = settings.values[hasLight ? 7 : 9];
        for (auto entryIt = nodeIt->cbegin(); entryIt != nodeIt->cend(); ++entryIt) {
            const int j = elementPosition(node, entryIt.key());
            if (j < 0) continue;
            PlacementContext c{node, *entryIt, uniqueNonZeroAddresses(entryIt->subscriptions), keys,
                               quint8(settings.values[10] & 0xFF), encodePublishPeriod(periodSeconds)};
            appendEntryPlacement(tasks, c, node.elements[j], lightWithSensor);
        }
    }
    return tasks;
}

QList<ProfileTask> buildModelTargetTasks(const UiStore* store, const QList<ModelTarget>& targets,
                                         const MeshProfile& profile, int netKeyIndex, int appKeyIndex) {
    QList<ProfileTask> tasks;
    if (!store || targets.isEmpty()) return tasks;
    QMap<quint16, QList<ModelTarget>> byNode;
    for (const ModelTarget& t : targets)
        if (t.unicast != 0 && t.elementAddress != 0 && isConfigurableModel(t.modelId)) byNode[t.unicast].append(t);
    const QList<UiNodeDetails>& nodes = store->nodeSnapshot();
    const QHash<quint16, int> positions = nodePositions(nodes);
    const KeyPair keys = keyPair(profile, netKeyIndex, appKeyIndex);
    for (auto it = byNode.cbegin(); it != byNode.cend(); ++it) {
        tasks.append(nodeTask(it.key(), ProfileTaskType::SelectNode));
        const auto pos = positions.constFind(it.key());
        // A node outside the snapshot is taken as it is: its targets say what it has.
        if (pos != positions.cend() && !appendPrologue(tasks, nodes[*pos], keys, true)) continue;
        for (const ModelTarget& t : *it) appendTargetTasks(tasks, t, profile, keys);
    }
    return tasks;
}

#include "ui/tree/MeshMapLinking.h"

#include "ui/common/MeshToMapDocument.h"

#include <QDebug>

#include <algorithm>

#include "ui/common/Dialogs.h"
#include "ui/tree/KindTexts.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/DeviceTreeLabels.h"

namespace {

const QString kLinkFailedTitle = QStringLiteral("Mesh-to-map link failed");

}  // namespace

namespace tree {

QStringList elementCapabilities(const UiNodeDetails& node, quint16 element, const SensorDescriptors& descriptors)
{
    const bool sensor = elementDeviceKind(node, element) == QLatin1String("Sensor");
    for (const UiElementDetails& e : node.elements) {
        if (e.unicast != element) continue;
        // The node rules applied to a node of this one element; a lighting
        // element is read without its Sensor Server so that it stays a light.
        UiNodeDetails single = node;
        single.elements = {e};
        if (!sensor) {
            single.elements[0].models.removeIf(
                [](const UiModelDetails& m) { return m.modelId == model::SensorServer; });
        }
        return nodeCapabilities(single, descriptors);
    }
    return {};
}

const UiNodeDetails* findNodeByUnicast(const QList<UiNodeDetails>& nodes, int unicast)
{
    for (const UiNodeDetails& n : nodes) {
        if (int(n.unicast) == unicast) return &n;
    }
    return nullptr;
}

}  // namespace tree

MeshMapLinking::MeshMapLinking(Hooks hooks, LinkageConfig* linkage, QWidget* dialogParent, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), linkage_(linkage), dialogParent_(dialogParent)
{
}

const MeshToMapStore& MeshMapLinking::meshToMap()
{
    if (!meshToMapLoaded_) reloadMeshToMapData();
    return meshToMap_;
}

void MeshMapLinking::reloadMeshToMapData()
{
    MeshToMapDocument::shared().invalidate();
    followMeshToMapData();
}

void MeshMapLinking::invalidateMeshToMap()
{
    MeshToMapDocument::shared().invalidate();
    meshToMapLoaded_ = false;
}

void MeshMapLinking::followMeshToMapData()
{
    MeshToMapStore fresh;
    // An unreadable document keeps the copy as it was.
    if (loadFreshStore(fresh)) meshToMap_ = fresh;
    meshToMapLoaded_ = true;
}

bool MeshMapLinking::loadFreshStore(MeshToMapStore& store) const
{
    // The window's shared copy: the document is read only when it changed.
    MeshToMapDocument& document = MeshToMapDocument::shared();
    if (document.read()) {
        store = document.links();
        return true;
    }
    qWarning().noquote() << "[LINK] _mesh_to_map_data.json cannot be read; the links are left as they are";
    return false;
}

void MeshMapLinking::adoptMeshToMap(const MeshToMapStore& store)
{
    MeshToMapDocument::shared().adopt(store);
    meshToMap_ = store;
    meshToMapLoaded_ = true;
    emit mapLinksChanged();
    if (linkage_) linkage_->scheduleMapReconfigurationCheck();
}

void MeshMapLinking::showLinkFailure(const QString& message) const
{
    ui::critical(dialogParent_ ? dialogParent_->window() : nullptr, kLinkFailedTitle, message);
}

QList<ushort> MeshMapLinking::channelElementAddresses(const UiNodeDetails& node) const
{
    QList<ushort> out;
    for (quint16 a : tree::channelElementAddresses(node)) out.append(a);
    return out;
}

const MapNodeInfo* MeshMapLinking::findMapNode(const QString& mapNodeId) const
{
    for (const MapNodeInfo& m : mapNodes_) {
        if (m.mapNodeId == mapNodeId) return &m;
    }
    return nullptr;
}

QString MeshMapLinking::mapNodeIdForChannel(const QString& channelIdIn) const
{
    const QString channelId = channelIdIn.trimmed();
    if (channelId.isEmpty()) return {};
    for (const MapNodeInfo& m : mapNodes_) {
        for (const MapChannelInfo& c : m.channels) {
            if (c.channelId.trimmed() == channelId) return m.mapNodeId.trimmed();
        }
    }
    return {};
}

QList<ushort> MeshMapLinking::addressesLinkedToMapNode(const QString& mapNodeIdIn)
{
    const QString mapNodeId = mapNodeIdIn.trimmed();
    if (mapNodeId.isEmpty()) return {};
    QSet<QString> channels;
    for (const MapNodeInfo& m : mapNodes_) {
        if (m.mapNodeId.trimmed() != mapNodeId) continue;
        for (const MapChannelInfo& c : m.channels) {
            if (!c.channelId.trimmed().isEmpty()) channels.insert(c.channelId.trimmed());
        }
    }
    QList<ushort> out;  // QMap iterates in ascending address order
    const auto& links = meshToMap().addressLinks();
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (channels.contains(it.value().trimmed())) out.append(it.key());
    }
    return out;
}

QSet<QString> MeshMapLinking::linkedMapNodeIds(const UiNodeDetails& node)
{
    QSet<QString> ids;
    const MeshToMapStore& store = meshToMap();
    const QString own = store.mapIdForUuid(tree::meshNodeKey(node)).trimmed();
    if (!own.isEmpty()) ids.insert(own);
    for (const UiElementDetails& e : node.elements) {
        const QString channel = store.mapIdForAddress(e.unicast).trimmed();
        if (channel.isEmpty()) continue;
        const QString device = mapNodeIdForChannel(channel);
        if (!device.isEmpty()) ids.insert(device);
    }
    return ids;
}

QList<MapNodeInfo> MeshMapLinking::mapNodeCandidatesForNode(const UiNodeDetails& node)
{
    static const tree::SensorDescriptors kNone;
    const tree::SensorDescriptors& descriptors = descriptors_ ? *descriptors_ : kNone;
    const QString kind = tree::normalizedKindText(tree::nodeDeviceKind(node));
    const int count = int(channelElementAddresses(node).size());
    const QSet<QString> caps = tree::normalizedCapabilitySet(tree::nodeCapabilities(node, descriptors));
    const MeshToMapStore& store = meshToMap();
    const QString own = store.mapIdForUuid(tree::meshNodeKey(node));
    QList<MapNodeInfo> out;
    for (const MapNodeInfo& m : mapNodes_) {
        if (!store.uuidForMapId(m.mapNodeId).isEmpty() && m.mapNodeId.trimmed() != own.trimmed()) continue;
        if (tree::normalizedKindText(m.type) != kind || m.numberOfChannels != count) continue;
        if (tree::capabilitiesCompatible(kind, caps, tree::normalizedCapabilitySet(m.lightModels))) out.append(m);
    }
    return out;
}

QList<MapNodeInfo> MeshMapLinking::mapNodeCandidatesForElement(const UiNodeDetails& node, ushort element) const
{
    static const tree::SensorDescriptors kNone;
    const QString kind = tree::normalizedKindText(tree::elementDeviceKind(node, element));
    if (kind.isEmpty()) return {};
    const QSet<QString> caps =
        tree::normalizedCapabilitySet(tree::elementCapabilities(node, element, descriptors_ ? *descriptors_ : kNone));
    QList<MapNodeInfo> out;
    for (const MapNodeInfo& m : mapNodes_) {
        if (tree::normalizedKindText(m.type) != kind || m.channels.isEmpty()) continue;
        if (tree::capabilitiesCompatible(kind, caps, tree::normalizedCapabilitySet(m.lightModels))) out.append(m);
    }
    return out;
}

void MeshMapLinking::linkTargets(int unicast, ushort element, QStringList* mapNodeIds, QStringList* channelIds)
{
    mapNodeIds->clear();
    channelIds->clear();
    const QList<UiNodeDetails> nodes = snapshot();
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
    if (!node) return;
    const MeshToMapStore& store = meshToMap();
    if (element != 0) {
        for (const MapNodeInfo& m : mapNodeCandidatesForElement(*node, element)) {
            for (const MapChannelInfo& c : m.channels) {
                const QString id = c.channelId.trimmed();
                if (!c.resolved || id.isEmpty() || channelIds->contains(id)) continue;
                const quint16 holder = store.addressForMapId(id);
                if (holder == 0 || holder == element) channelIds->append(id);
            }
        }
        return;
    }
    const QString key = tree::meshNodeKey(*node);
    const QList<ushort> elems = channelElementAddresses(*node);
    for (const MapNodeInfo& m : mapNodeCandidatesForNode(*node)) {
        const QString holderKey = store.uuidForMapId(m.mapNodeId).trimmed();
        if (!holderKey.isEmpty() && holderKey != key) continue;
        const bool heldElsewhere = std::any_of(m.channels.cbegin(), m.channels.cend(), [&](const MapChannelInfo& c) {
            const quint16 holder = store.addressForMapId(c.channelId.trimmed());
            return holder != 0 && !elems.contains(holder);
        });
        if (!heldElsewhere && !mapNodeIds->contains(m.mapNodeId)) mapNodeIds->append(m.mapNodeId);
    }
}

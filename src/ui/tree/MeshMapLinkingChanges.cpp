// The checks of a link and the link and unlink changes of MeshMapLinking.
#include <QDebug>

#include "ui/common/Dialogs.h"
#include "ui/tree/DeviceTreeLabels.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"

namespace {

const QString kChannelCountMismatch = QStringLiteral("The mesh channel count does not match the selected map node.");
const QString kInvalidChannel = QStringLiteral("A map channel contains an unknown group or invalid channel ID.");
const QString kTargetNotLinked =
    QStringLiteral("The publication target map channel has not been linked to a mesh element.");
const QString kChannelTaken = QStringLiteral("The selected map channel is already linked to another mesh channel.");
const QString kLedNotInMesh = QStringLiteral("The linked LED must already be part of the mesh network.");
const QString kNewNodeLinked =
    QStringLiteral("map_node_id on the map had already existed, but the mesh node is newly added");

// The checks first call this with an empty text, so a refusal that gives no reason leaves the
// string empty. The link methods open a dialog only for a non-empty one.
void setError(QString* error, const QString& text)
{
    if (error) *error = text;
}

// The channel's own publish address is only a starting value. Both checks replace it when the
// channel names a publish channel, because the address then depends on which mesh element holds
// that channel.
ConfigInputEntry placementOf(const MapChannelInfo& channel)
{
    ConfigInputEntry entry;
    entry.subscriptions = QList<quint16>(channel.subscriptionAddresses.cbegin(), channel.subscriptionAddresses.cend());
    entry.publication = channel.publishAddress;
    return entry;
}

}  // namespace

// Pairs elements and channels by position: with elements 0x0010 and 0x0011 and channels A and B,
// 0x0010 gets the placement of A and 0x0011 that of B. The returned addresses and channelIds keep
// this pairing, and nodeLinkSaveStep hands both lists to the store, so neither may be reordered on
// its own. A missing host, node or map device is refused without a text.
bool MeshMapLinking::validateNodeLink(int unicast, const QString& mapNodeId, ConfigInputTable* cfg,
                                      QList<ushort>* addresses, QStringList* channelIds, QString* error)
{
    setError(error, {});
    if (!hasHost() || unicast <= 0 || !cfg) return false;
    const QList<UiNodeDetails> nodes = snapshot();
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
    const MapNodeInfo* device = findMapNode(mapNodeId);
    if (!node || !device) return false;
    const QList<ushort> elems = channelElementAddresses(*node);
    // Equal counts also keep elems[i] in range in the loop below, which runs over the device's
    // channels.
    if (device->channels.size() != elems.size()) {
        setError(error, kChannelCountMismatch);
        return false;
    }
    MeshToMapStore fresh;
    if (!loadFreshStore(fresh)) {
        setError(error, QStringLiteral("Unable to save _mesh_to_map_data.json."));
        return false;
    }
    ConfigInputMap entries;
    QStringList ids;
    for (qsizetype i = 0; i < device->channels.size(); ++i) {
        const MapChannelInfo& channel = device->channels[i];
        if (!channel.resolved || channel.channelId.isEmpty()) {
            setError(error, kInvalidChannel);
            return false;
        }
        ConfigInputEntry entry = placementOf(channel);
        if (!channel.publishChannelId.isEmpty()) {
            // The publish target must already have an address in the stored document. The pairs
            // collected in this loop are not in that store, so they cannot serve as targets here.
            // Address 0 is taken as not linked.
            entry.publication = fresh.addressForMapId(channel.publishChannelId.trimmed());
            if (entry.publication == 0) {
                setError(error, kTargetNotLinked);
                return false;
            }
        }
        entries.insert(elems[i], entry);
        ids.append(channel.channelId);
    }
    // Written only after each channel has passed, so a refused link leaves cfg and both lists as
    // the caller gave them.
    setConfigInputEntry(*cfg, quint16(unicast), entries);
    if (addresses) *addresses = elems;
    if (channelIds) *channelIds = ids;
    return true;
}

// Checks one channel of the device instead of the whole set, so the channel counts need not match.
// An unknown device or channel is refused silently, while an unresolved channel, a channel in use
// or an unlinked publish target sets a text.
bool MeshMapLinking::validateElementLink(int unicast, ushort element, const QString& mapNodeId,
                                         const QString& channelId, ConfigInputTable* cfg, ConfigInputEntry* entry,
                                         QString* error)
{
    setError(error, {});
    if (!cfg || unicast <= 0 || element == 0) return false;
    const MapNodeInfo* device = findMapNode(mapNodeId);
    if (!device) return false;
    const MapChannelInfo* channel = nullptr;
    for (const MapChannelInfo& c : device->channels) {
        if (c.channelId == channelId) {
            channel = &c;
            break;
        }
    }
    if (!channel) return false;
    MeshToMapStore fresh;
    if (!loadFreshStore(fresh)) {
        setError(error, QStringLiteral("Unable to save _mesh_to_map_data.json."));
        return false;
    }
    if (!channel->resolved || channel->channelId.isEmpty()) {
        setError(error, kInvalidChannel);
        return false;
    }
    // The element may be linked again to the channel it already holds. If 0x0011 holds the
    // channel, a request for 0x0012 is refused but one for 0x0011 goes on, as does any element
    // while the holder is 0.
    const quint16 holder = fresh.addressForMapId(channel->channelId.trimmed());
    if (holder != 0 && holder != element) {
        setError(error, kChannelTaken);
        return false;
    }
    ConfigInputEntry placement = placementOf(*channel);
    if (!channel->publishChannelId.isEmpty()) {
        placement.publication = fresh.addressForMapId(channel->publishChannelId.trimmed());
        if (placement.publication == 0) {
            setError(error, kLedNotInMesh);
            return false;
        }
    }
    // The change carries this one element, not the node's other entries. elementLinkSaveStep
    // merges it into the stored ones later.
    ConfigInputMap only;
    only.insert(element, placement);
    cfg->insert(quint16(unicast), only);
    if (entry) *entry = placement;
    return true;
}

// Returns the step without running it. The arguments are captured by value, so they outlive the
// caller's locals, but this is a plain pointer and the object must still exist when the step runs.
// A false result comes before anything is adopted, so the store copy and the config input stay as
// they were.
LinkSaveStep MeshMapLinking::nodeLinkSaveStep(int unicast, const QString& mapNodeId, const QList<ushort>& addresses,
                                              const QStringList& channelIds, const ConfigInputTable& cfg,
                                              bool reveal)
{
    return [=, this]() {
        // The node is looked up again when the step runs, because the snapshot seen by the check
        // may have changed and the node may be gone.
        const QList<UiNodeDetails> nodes = snapshot();
        const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
        if (!node) return false;
        MeshToMapStore fresh;
        if (!loadFreshStore(fresh)) return false;
        const QList<quint16> elems(addresses.cbegin(), addresses.cend());
        if (!fresh.linkDevice(tree::meshNodeKey(*node), mapNodeId, elems, channelIds)) return false;
        adoptMeshToMap(fresh);
        // Also for a link made from the map, so that a later Configure includes the node.
        storeConfigInputEntry(configInputMap_, quint16(unicast), cfg.value(quint16(unicast)));
        if (reveal && hooks_.revealNode) hooks_.revealNode(unicast);
        return true;
    };
}

// Keeps the whole-node link in agreement with the element links. It counts the links found in the
// given store, so the new element link must already be in it. With two channel elements, both
// linked to channels of device D, the key is linked to D. With one of them linked, or the two on
// different devices, an existing key link is dropped.
void MeshMapLinking::keepNodeKeyInStep(MeshToMapStore& store, const UiNodeDetails& node,
                                       const QString& mapNodeId) const
{
    const QList<ushort> elems = channelElementAddresses(node);
    int linked = 0;
    QSet<QString> devices;
    for (ushort a : elems) {
        const QString channel = store.mapIdForAddress(a).trimmed();
        if (channel.isEmpty()) continue;
        ++linked;
        const QString device = mapNodeIdForChannel(channel);
        if (!device.isEmpty()) devices.insert(device);
    }
    const QString key = tree::meshNodeKey(node);
    // The results are ignored: the element's link is written either way.
    if (elems.size() <= 1) {
        // With at most one channel element there is nothing to compare, so the key follows the
        // device of the channel just linked.
        store.linkUuid(key, mapNodeId);
    } else if (linked == elems.size() && devices.size() == 1) {
        // devices holds exactly one entry here, so the first one is the device that the linked
        // channels share.
        store.linkUuid(key, *devices.cbegin());
    } else if (!store.mapIdForUuid(key).isEmpty()) {
        store.unlinkUuid(key);
    }
}

// Like the node step, this captures its arguments by value and looks the node up again when it
// runs. A failed linkAddress ends it before the store copy or the config input changes.
LinkSaveStep MeshMapLinking::elementLinkSaveStep(int unicast, ushort element, const QString& channelId,
                                                 const ConfigInputEntry& entry, bool reveal)
{
    return [=, this]() {
        const QList<UiNodeDetails> nodes = snapshot();
        const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
        if (!node) return false;
        MeshToMapStore fresh;
        if (!loadFreshStore(fresh)) return false;
        if (!fresh.linkAddress(element, channelId)) return false;
        adoptMeshToMap(fresh);
        // Runs after linkAddress so that the new link is counted. The store is adopted again
        // afterwards to take in a changed node key.
        keepNodeKeyInStep(fresh, *node, mapNodeIdForChannel(channelId));
        adoptMeshToMap(fresh);
        // Starts from the node's present entries so that its other elements keep theirs. The node
        // step replaces the whole set instead.
        ConfigInputMap input = configInputMap_.value(quint16(unicast));
        input.insert(element, entry);
        storeConfigInputEntry(configInputMap_, quint16(unicast), input);
        if (reveal && hooks_.revealNode) hooks_.revealNode(unicast);
        return true;
    };
}

// Checks first and then passes the validated configuration together with the save step to the
// linkage. A refused link is therefore reported even when no linkage is set, and nothing is stored
// in either case.
void MeshMapLinking::linkMeshNodeToMapNode(int unicast, const QString& mapNodeId)
{
    if (!hasHost() || unicast <= 0) return;
    const QList<UiNodeDetails> nodes = snapshot();
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
    if (!node || node->elements.isEmpty()) return;
    ConfigInputTable cfg;
    QList<ushort> addresses;
    QStringList channelIds;
    QString error;
    if (!validateNodeLink(unicast, mapNodeId, &cfg, &addresses, &channelIds, &error)) {
        if (!error.isEmpty()) showLinkFailure(error);
        return;
    }
    if (!linkage_) return;
    linkage_->commitLinkChange(tree::nodeLinkKey(unicast), cfg,
                               nodeLinkSaveStep(unicast, mapNodeId, addresses, channelIds, cfg, true));
}

void MeshMapLinking::linkMeshElementToMapChannel(int unicast, ushort element, const QString& mapNodeId,
                                                 const QString& channelId)
{
    if (!hasHost() || unicast <= 0 || element == 0) return;
    const QList<UiNodeDetails> nodes = snapshot();
    if (!tree::findNodeByUnicast(nodes, unicast)) return;
    ConfigInputTable cfg;
    ConfigInputEntry entry;
    QString error;
    if (!validateElementLink(unicast, element, mapNodeId, channelId, &cfg, &entry, &error)) {
        if (!error.isEmpty()) showLinkFailure(error);
        return;
    }
    if (!linkage_) return;
    linkage_->commitLinkChange(tree::elementLinkKey(element), cfg,
                               elementLinkSaveStep(unicast, element, channelId, entry, true));
}

// Takes out only the listed elements and stores the remainder under the same unicast. An address
// without an entry is simply passed over.
void MeshMapLinking::removeFromConfigInput(quint16 unicast, const QList<ushort>& elements)
{
    ConfigInputMap input = configInputMap_.value(unicast);
    for (ushort e : elements) input.remove(e);
    storeConfigInputEntry(configInputMap_, unicast, input);
}

// Sends a default entry for each affected element, then removes the device link from the store and
// the entries from the config input. The step removes rather than keeps the default entries, so a
// cleared element does not stay in the table.
void MeshMapLinking::unlinkMeshNode(int unicast)
{
    if (!hasHost() || unicast <= 0) return;
    const QList<UiNodeDetails> nodes = snapshot();
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
    if (!node) return;
    QList<ushort> elems = channelElementAddresses(*node);
    // Without channel elements each element of the node is cleared, so the change is not empty for
    // a node that has elements.
    if (elems.isEmpty()) {
        for (const UiElementDetails& e : node->elements) elems.append(e.unicast);
    }
    ConfigInputMap cleared;
    for (ushort e : elems) cleared.insert(e, ConfigInputEntry{});
    ConfigInputTable cfg;
    cfg.insert(quint16(unicast), cleared);
    // The key and addresses are fixed now, so the step needs no second look at the snapshot,
    // unlike the link steps.
    const QString key = tree::meshNodeKey(*node);
    if (!linkage_) return;
    linkage_->commitLinkChange(tree::nodeLinkKey(unicast), cfg, [=, this]() {
        MeshToMapStore fresh;
        if (!loadFreshStore(fresh)) return false;
        if (!fresh.unlinkDevice(key, QList<quint16>(elems.cbegin(), elems.cend()))) return false;
        adoptMeshToMap(fresh);
        removeFromConfigInput(quint16(unicast), elems);
        return true;
    });
}

// Also drops the link of the whole node, since that link stands for a complete device and no
// longer holds once one element is released. Without a host the snapshot is empty.
void MeshMapLinking::unlinkMeshElement(ushort element)
{
    const QList<UiNodeDetails> nodes = snapshot();
    const std::optional<UiNodeDetails> node = tree::findNodeByElementAddress(nodes, element);
    if (!node) return;
    const quint16 unicast = node->unicast;
    ConfigInputMap cleared;
    cleared.insert(element, ConfigInputEntry{});
    ConfigInputTable cfg;
    cfg.insert(unicast, cleared);
    const QString key = tree::meshNodeKey(*node);
    if (!linkage_) return;
    linkage_->commitLinkChange(tree::elementLinkKey(element), cfg, [=, this]() {
        MeshToMapStore fresh;
        if (!loadFreshStore(fresh)) return false;
        const bool removed = fresh.unlinkAddress(element);
        bool done = removed;
        // unlinkUuid stands on the left so that it runs even when the address link was already
        // removed; the other order would skip it. One successful removal is enough: an element
        // without its own link still succeeds if the node key was unlinked. If neither was
        // removed, the step fails and adopts nothing.
        if (!fresh.mapIdForUuid(key).isEmpty()) done = fresh.unlinkUuid(key) || removed;
        if (!done) return false;
        adoptMeshToMap(fresh);
        removeFromConfigInput(unicast, {element});
        return true;
    });
}

// Only reports: a node that has just been added should have no map links, so any found belong to
// earlier data. The links themselves are left in place.
void MeshMapLinking::checkNewNodeMapLinks(ushort unicast)
{
    if (!hasHost() || unicast == 0) return;
    const QList<UiNodeDetails> nodes = snapshot();
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
    if (!node || node->elements.isEmpty() || linkedMapNodeIds(*node).isEmpty()) return;
    qCritical().noquote() << kNewNodeLinked;
    // dialogParent_ becomes null when its widget is destroyed, and the message then opens without
    // a parent.
    ui::critical(dialogParent_ ? dialogParent_->window() : nullptr, QStringLiteral("Mesh-to-map data error"),
                 kNewNodeLinked);
}

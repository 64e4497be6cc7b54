#pragma once
// The links between the open area's mesh nodes and elements and the floor
// map's devices and channels: the node key under which a node is stored, which
// map devices a node or element may take, the checks of a link, and the link
// and unlink changes. The links are read from a copy of the mesh-to-map
// store; every change is made on a freshly loaded store, saved, and only then
// adopted as the copy. GUI thread only.
#include "ui/tree/ControlTargets.h"
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "host/UiRecords.h"
#include "storage/ConfigInputMap.h"
#include "storage/MeshToMapStore.h"
#include "ui/common/MapNodeInfo.h"
#include "ui/tree/MeshNodeKey.h"
#include "ui/tree/NodeClassification.h"

class LinkageConfig;

namespace tree {

// "OnOff", "Lightness", "CTL", "HSL" of one element; ["presence"] or
// ["environment"] for a sensor element with known property ids.
QStringList elementCapabilities(const UiNodeDetails& node, quint16 element, const SensorDescriptors& descriptors);
const UiNodeDetails* findNodeByUnicast(const QList<UiNodeDetails>& nodes, int unicast);

}  // namespace tree

// True when the store change was written.
using LinkSaveStep = std::function<bool()>;

class MeshMapLinking : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Null: no mesh host; every operation does nothing.
        std::function<QList<UiNodeDetails>()> snapshot;
        // Sets the configuration focus on the node and reveals it in the tree.
        std::function<void(int unicast)> revealNode;
    };

    MeshMapLinking(Hooks hooks, LinkageConfig* linkage, QWidget* dialogParent, QObject* parent = nullptr);

    // The copy of the store; reloaded while not loaded.
    const MeshToMapStore& meshToMap();
    // Reads the document again; follow takes the window's shared copy, which
    // is read only when the document changed.
    void reloadMeshToMapData();
    void followMeshToMapData();
    // The document was written behind the shared copy's back.
    void invalidateMeshToMap();
    // Drops this copy only: the shared one follows the open area by itself.
    void forgetMeshToMap() { meshToMapLoaded_ = false; }
    bool meshToMapLoaded() const { return meshToMapLoaded_; }

    void setMapNodes(const QList<MapNodeInfo>& nodes) { mapNodes_ = nodes; }
    const QList<MapNodeInfo>& mapNodes() const { return mapNodes_; }
    void setSensorDescriptors(const tree::SensorDescriptors* descriptors) { descriptors_ = descriptors; }
    ConfigInputTable& configInputMap() { return configInputMap_; }
    void loadConfigInput() { loadConfigInputMap(configInputMap_); }

    QList<ushort> channelElementAddresses(const UiNodeDetails& node) const;
    QString mapNodeIdForChannel(const QString& channelId) const;
    QList<ushort> addressesLinkedToMapNode(const QString& mapNodeId);
    QSet<QString> linkedMapNodeIds(const UiNodeDetails& node);
    QList<MapNodeInfo> mapNodeCandidatesForNode(const UiNodeDetails& node);
    QList<MapNodeInfo> mapNodeCandidatesForElement(const UiNodeDetails& node, ushort element) const;

    // The map channels (element source) or map devices (node source) the
    // source may be linked to; both empty for an unknown node.
    void linkTargets(int unicast, ushort element, QStringList* mapNodeIds, QStringList* channelIds);

    bool validateNodeLink(int unicast, const QString& mapNodeId, ConfigInputTable* cfg, QList<ushort>* addresses,
                          QStringList* channelIds, QString* error);
    bool validateElementLink(int unicast, ushort element, const QString& mapNodeId, const QString& channelId,
                             ConfigInputTable* cfg, ConfigInputEntry* entry, QString* error);

    void linkMeshNodeToMapNode(int unicast, const QString& mapNodeId);
    void linkMeshElementToMapChannel(int unicast, ushort element, const QString& mapNodeId,
                                     const QString& channelId);
    void unlinkMeshNode(int unicast);
    void unlinkMeshElement(ushort element);
    void checkNewNodeMapLinks(ushort unicast);

    // The save steps, shared with the links made from the map.
    LinkSaveStep elementLinkSaveStep(int unicast, ushort element, const QString& channelId,
                                     const ConfigInputEntry& entry, bool reveal);
    LinkSaveStep nodeLinkSaveStep(int unicast, const QString& mapNodeId, const QList<ushort>& addresses,
                                  const QStringList& channelIds, const ConfigInputTable& cfg, bool reveal);

    QList<UiNodeDetails> snapshot() const { return hooks_.snapshot ? hooks_.snapshot() : QList<UiNodeDetails>{}; }
    bool hasHost() const { return bool(hooks_.snapshot); }
    void showLinkFailure(const QString& message) const;

signals:
    void mapLinksChanged();

private:
    const MapNodeInfo* findMapNode(const QString& mapNodeId) const;
    // A store freshly read from the document; false (reported) when it cannot be read.
    bool loadFreshStore(MeshToMapStore& store) const;
    void adoptMeshToMap(const MeshToMapStore& store);
    void keepNodeKeyInStep(MeshToMapStore& store, const UiNodeDetails& node, const QString& mapNodeId) const;
    void removeFromConfigInput(quint16 unicast, const QList<ushort>& elements);

    Hooks hooks_;
    LinkageConfig* linkage_ = nullptr;
    QPointer<QWidget> dialogParent_;
    MeshToMapStore meshToMap_;
    bool meshToMapLoaded_ = false;
    QList<MapNodeInfo> mapNodes_;
    const tree::SensorDescriptors* descriptors_ = nullptr;
    ConfigInputTable configInputMap_;
};

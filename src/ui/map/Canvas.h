#pragma once
// The map of the open area: its devices and group areas (the one copy of the
// map's content), the device cards on the view's scene, group membership by
// geometry, the link lines from controllers to their targets, the painting
// and pointer handling of group areas, the map's transforms and the cues
// that tie it to the rest of the window.
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "ui/common/MapNodeInfo.h"
#include "ui/map/DeviceCardData.h"
#include "ui/map/LassoSelect.h"
#include "ui/map/MapRecords.h"

class QAbstractButton;
class QGraphicsItem;
class QGraphicsLineItem;
class QGraphicsPathItem;
class QGraphicsProxyWidget;
class QGraphicsScene;
class QMenu;
class QTimer;
class MapGroupDirectory;
class MapLinkStore;
class DeviceChannelCard;
class ZoomableView;

// What a channel shows of its linked element, as the last reports said.
struct ChannelLiveState {
    bool on = false;
    int lightness = -1;
    int temperature = -1;
    int hue = -1;
    int saturation = -1;
};
using ChannelLiveStates = QHash<QString, ChannelLiveState>;  // by map channel id

class Canvas : public LassoSelect {
    Q_OBJECT
public:
    explicit Canvas(QWidget* parent = nullptr);
    ~Canvas() override;

    ZoomableView* mapView = nullptr;
    MapGroupDirectory* groupsManager = nullptr;
    QList<MapNode> mapNodes;
    QList<MapGroupShape> groupShapes;
    int currentApplication = 1;
    // 64-bit so that ids never wrap; an id past the range is refused.
    qint64 nextMapNodeId = 1;
    qint64 nextMapChannelId = 10;
    QList<QGraphicsItem*> linkLineItems;
    QGraphicsLineItem* linkPreviewLine = nullptr;
    QString linkSourceChannelId;
    QTimer* linkPreviewTimer = nullptr;
    QPixmap floorPlan;
    // The drawing tool button that is on (null: drawing off) and the erase
    // mode; set by the map tools, read by the pointer handling.
    QAbstractButton* activeLassoTool = nullptr;
    bool eraseMode = false;
    // A group area being moved or resized with one of its handles.
    qsizetype dragAreaIndex = -1;
    int dragHandle = 0;
    QPointF dragStartPos;
    QPainterPath dragOriginalPath;
    // Highlights and linking cues.
    QString highlightedNodeId;
    QString highlightedChannelId;
    bool highlightActive = false;
    QStringList linkageTargetNodeIds;
    QStringList linkageTargetChannelIds;
    QString hoveredGroupKey;
    QGraphicsPathItem* groupHoverOverlay = nullptr;

    // The mesh-to-map links (the project's store unless a test sets another).
    void setLinkStore(std::unique_ptr<MapLinkStore> store);
    // Empties the side panel's subscription input map when devices are loaded.
    void setConfigInputMapClearer(std::function<void()> clear) { clearConfigInputMap_ = std::move(clear); }
    void clearConfigInputMap() {
        if (clearConfigInputMap_) clearConfigInputMap_();
    }

    // JSON of the area record.
    QJsonArray nodesToJson() const;
    QJsonArray groupShapesToJson() const;
    void loadGroupShapes(const QJsonArray& groups);
    // Channels found in `keep` show its live state rather than what the JSON
    // holds: an undo or redo brings back places and links, not old reports.
    void loadNodes(const QJsonArray& devices, const ChannelLiveStates& keep = {});
    ChannelLiveStates liveStates() const;

    // Devices. addNode returns a node with an empty id when no id is left.
    MapNode addNode(const DeviceCardData& data, const QStringList& lightModels, int channelCount, int x, int y,
                    const QString& displayProfile);
    void clearNodes();
    void moveNode(const QString& mapNodeId, int x, int y);
    void moveChannel(const QString& mapChannelId, int x, int y);
    void createNodeCard(const MapNode& node);
    void applyNodeToCards(const MapNode& node);
    DeviceCardData cardDataForNode(const MapNode& node) const;
    bool isMapTargetLinked(const QString& mapNodeId, const QString& mapChannelId) const;

    MapNode* findNode(const QString& mapNodeId);
    MapChannel* findChannel(const QString& mapChannelId, MapNode** owner = nullptr);
    const MapChannel* findChannel(const QString& mapChannelId, const MapNode** owner = nullptr) const;

    // Membership, link lines and the application filter.
    static int nodeApplication(const MapNode& node);
    int groupApplication(const QString& groupKey) const;
    QRectF channelSceneRect(const QString& mapChannelId) const;
    void updateGroupMembership(MapNode& node);
    void updateAllGroupMemberships();
    QRectF groupTargetRect(const QJsonValue& pub) const;
    void refreshLinkLines();
    void clearLinkLines();
    void updateLinkPreview();
    void removeLinkPreview();
    void endLinkDrag();
    void applyApplicationFilter();
    void setCurrentApplication(int application);
    QList<MapNodeInfo> collectMapNodes() const;

    // Group area edits moving the areas controllers point at.
    void retargetGroupLinks(const QString& groupKey, QRectF oldRect, QRectF newRect);
    void transformGroupLinkTargets(const QTransform& transform);

    // Group area edits with the rubber band, and the groups panel's deletes
    // and merges.
    void addRectToGroupShape(const QRect& rect, const QString& groupKey);
    void eraseRectFromGroupShapes(const QRect& rect);
    void mergeGroupShapes(const QStringList& keys, const QList<int>& rows);
    void removeGroupsFromNode(const QString& mapNodeId, const QStringList& groupKeys);
    // Removes every group area, and the areas' keys from the devices.
    void clearGroupShapes();

    // The floor plan and the map's flips and rotations.
    void setFloorPlan(const QString& filePath);
    void flipMap(bool vertical);
    void rotateMap(bool clockwise);
    void applyMapTransform(const QTransform& transform);

    // Highlights and linking cues.
    void setLinkageTargets(const QStringList& nodeIds, const QStringList& channelIds);
    bool isLinkTarget(const QString& mapNodeId, const QString& mapChannelId) const;
    QString linkTargetChannelOfCard(const DeviceChannelCard* card) const;
    bool applyTopologyHover(const QString& mapNodeId, const QString& mapChannelId);
    void applyLinkageHighlights();
    void clearLinkageHighlights();
    void clearTopologyHover();
    bool startLinkDrag(const QString& mapNodeId, const QString& mapChannelId);
    bool completeLinkToChannel(const QString& mapChannelId);
    bool completeLinkToArea(QPointF scenePoint);

    // The network tree's view of an element: the node's MAC text and the
    // addresses of its channel elements in order. The main window wires it.
    struct TreeNodeEntry {
        QString macText;
        QList<quint16> channelElementAddresses;
    };
    using TreeNodeLookup = std::function<std::optional<TreeNodeEntry>(quint16 elementAddress)>;
    void setTreeNodeLookup(TreeNodeLookup lookup) { treeNodeLookup_ = std::move(lookup); }
    // "LED, HSL, ch 1, AA:BB:..." for a channel; empty for an unknown node or channel.
    QString channelToolTipText(const QString& mapNodeId, const QString& mapChannelId) const;

signals:
    void nodesOnMapChanged();
    // A device's live state (on/off, lightness, colour) changed and its cards
    // were redrawn; nothing the tree or the palette list of devices holds.
    void nodeStateChanged(QString mapNodeId);
    void mapNodeHoverChanged(QString mapNodeId);
    void mapTopologyHoverChanged(QString mapNodeId, QString mapChannelId);
    void mapNodeClicked(QString mapNodeId, QString mapChannelId);
    void mapLinkTargetClicked(QString mapNodeId, QString mapChannelId);
    void populateMapMeshLinkMenuRequested(QString mapNodeId, QString mapChannelId, QMenu* menu);
    void mapNodeUnlinkRequested(QString mapNodeId, QString mapChannelId);
    void mapContentChanged();

public slots:
    void removeGroups(const QStringList& groupKeys);
    void refreshMapNodeLinkStates();
    void highlightMapNode(const QString& mapNodeId);
    void highlightMapLinkTarget(const QString& mapNodeId, const QString& mapChannelId);
    void onGroupHoverChanged(const QString& groupId, const QString& groupColour, bool hovered);
    void onGroupUpdated(const QString& groupKey);
    void deleteNode(const QString& mapNodeId);
    void onMeshElementOnOffStateChanged(ushort element, bool on);
    void onMeshElementLightnessStateChanged(ushort element, int lightness);
    void onMeshElementTemperatureStateChanged(ushort element, int temperature);
    void onMeshElementHslStateChanged(ushort element, int lightness, int hue, int saturation);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QColor bandColour() const override;
    bool applyBand(const QRect& rect) override;

private:
    QGraphicsScene* scene() const;
    QRectF sceneRect() const;
    bool allocateChannelId(qint64 nodeNumber, int index, QString& id);
    void afterNodeMoved(MapNode& node);
    // Reads the mesh-to-map links; false when they cannot be read.
    bool loadLinks() const;
    // Applies `change` to the channels linked to `element`; the first node in
    // which a channel changed gets its cards refreshed and is announced by
    // nodeStateChanged, and the walk stops.
    void applyLiveState(ushort element, const std::function<bool(MapChannel&)>& change);
    static void keepLiveStates(MapNode& node, const ChannelLiveStates& keep);
    QGraphicsProxyWidget* proxyForChannel(const QString& mapChannelId) const;
    // Draws the link line of one controller channel unless its key is drawn.
    void drawLink(const MapNode& source, const MapChannel& channel);
    // The lines that start or end at a device that moved.
    void refreshLinkLinesOf(const MapNode& moved);
    void forgetProxy(QGraphicsProxyWidget* proxy);
    // The last area of the shown application with a handle at the point.
    qsizetype areaHandleAt(QPointF pos, int& handle) const;
    bool isAreaShown(const QString& groupKey) const;
    // Memberships, link lines and highlights after an area edit.
    void afterAreasEdited();
    static QSet<QString> normalisedKeys(const QStringList& groupKeys);
    // Drops the keys from the node's channels; a publication to one of them
    // falls back to the last subscription left.
    static void dropGroupKeys(MapNode& node, const QSet<QString>& keys);
    // Puts `survivor` in the place of the merged keys in the node's
    // subscriptions and publication.
    static void mergeGroupKeys(MapNode& node, const QSet<QString>& merged, const QString& survivor);
    void rebuildGroupHoverOverlay(const QString& groupKey, const QString& colour);
    void removeGroupHoverOverlay();
    // The group areas of one application, with their keys in normal form.
    struct ApplicationAreas {
        QSet<QString> groups;
        QList<const MapGroupShape*> shapes;
        QStringList keys;
    };
    ApplicationAreas applicationAreas(int application) const;

    std::unique_ptr<MapLinkStore> linkStore_;
    std::function<void()> clearConfigInputMap_;
    TreeNodeLookup treeNodeLookup_;
    // Channel id -> the card that shows it, so that finding a channel's card
    // does not walk the whole scene.
    QHash<QString, QPointer<QGraphicsProxyWidget>> channelProxies_;
    QMultiHash<QString, QPointer<QGraphicsProxyWidget>> nodeProxies_;
    // The link lines on the scene by link key, with the devices they join.
    struct DrawnLink {
        QString sourceNodeId;
        QString targetNodeId;
        QList<QGraphicsItem*> items;
    };
    QHash<QString, DrawnLink> drawnLinks_;
    // The widgets that carry a tree-hover mark or a link-target highlight.
    QList<QPointer<QWidget>> topologyMarked_;
    QList<QPointer<QWidget>> linkageMarked_;
    // While an area loads, the card placements leave the lines to the end.
    bool loadingNodes_ = false;
    std::optional<bool> linksLoadedForBatch_;
    // The areas by application while many devices settle their membership
    // at once (an area load, all memberships), with the areas unchanged.
    std::optional<QHash<int, ApplicationAreas>> areasForBatch_;
};

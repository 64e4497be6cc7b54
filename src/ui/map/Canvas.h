#pragma once
// The map of the open area: its devices and group areas (the one copy of the
// map's content), the device cards on the view's scene, group membership by
// geometry, and the link lines from controllers to their targets.
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QPixmap>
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

class QGraphicsItem;
class QGraphicsLineItem;
class QGraphicsProxyWidget;
class QGraphicsScene;
class QMenu;
class QTimer;
class MapGroupDirectory;
class MapLinkStore;
class ZoomableView;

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

    // The mesh-to-map links (the project's store unless a test sets another).
    void setLinkStore(std::unique_ptr<MapLinkStore> store);
    // Empties the side panel's subscription input map when devices are loaded.
    void setConfigInputMapClearer(std::function<void()> clear) { clearConfigInputMap_ = std::move(clear); }

    // JSON of the area record.
    QJsonArray nodesToJson() const;
    QJsonArray groupShapesToJson() const;
    void loadGroupShapes(const QJsonArray& groups);
    void loadNodes(const QJsonArray& devices);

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

    // Highlights and topology hover belong with the linking cues; until they
    // exist these keep the order of effects of the device operations.
    void applyLinkageHighlights() {}
    void clearLinkageHighlights() {}
    void clearTopologyHover() {}

signals:
    void nodesOnMapChanged();
    void mapNodeHoverChanged(QString mapNodeId);
    void mapTopologyHoverChanged(QString mapNodeId, QString mapChannelId);
    void mapNodeClicked(QString mapNodeId, QString mapChannelId);
    void mapLinkTargetClicked(QString mapNodeId, QString mapChannelId);
    void populateMapMeshLinkMenuRequested(QString mapNodeId, QString mapChannelId, QMenu* menu);
    void mapNodeUnlinkRequested(QString mapNodeId, QString mapChannelId);
    void mapContentChanged();

public slots:
    void refreshMapNodeLinkStates();
    void deleteNode(const QString& mapNodeId);
    void onMeshElementOnOffStateChanged(ushort element, bool on);
    void onMeshElementLightnessStateChanged(ushort element, int lightness);
    void onMeshElementTemperatureStateChanged(ushort element, int temperature);
    void onMeshElementHslStateChanged(ushort element, int lightness, int hue, int saturation);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QGraphicsScene* scene() const;
    QRectF sceneRect() const;
    bool allocateChannelId(qint64 nodeNumber, int index, QString& id);
    void afterNodeMoved(MapNode& node);
    // Reads the mesh-to-map links; false when they cannot be read.
    bool loadLinks() const;
    // Applies `change` to the channels linked to `element`; the first node in
    // which a channel changed gets its cards refreshed, and the walk stops.
    bool applyLiveState(ushort element, const std::function<bool(MapChannel&)>& change);
    QGraphicsProxyWidget* proxyForChannel(const QString& mapChannelId) const;
    // Draws the link line of one controller channel unless its key is drawn.
    void drawLink(const MapNode& source, const MapChannel& channel);
    // The lines that start or end at a device that moved.
    void refreshLinkLinesOf(const MapNode& moved);
    void forgetProxy(QGraphicsProxyWidget* proxy);

    std::unique_ptr<MapLinkStore> linkStore_;
    std::function<void()> clearConfigInputMap_;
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
    // While an area loads, the card placements leave the lines to the end.
    bool loadingNodes_ = false;
    std::optional<bool> linksLoadedForBatch_;
};

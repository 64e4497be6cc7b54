#include "ui/map/Canvas.h"

#include <QGraphicsScene>
#include <QTimer>
#include <limits>

#include "ui/map/DeviceChannelCard.h"
#include "ui/map/MapLinkStore.h"
#include "ui/map/NodeOnMapProxy.h"
#include "ui/map/ZoomableView.h"

namespace {

constexpr int kMaxChannels = 16;
constexpr qint64 kMaxMapId = std::numeric_limits<qint64>::max();

enum class IdText { NotNumber, Number, TooLarge };

// A map id as a decimal number. Digits past the 64-bit range are reported,
// so that such a device is refused rather than renumbered.
IdText readMapId(const QString& id, qint64& value) {
    bool ok = false;
    value = id.toLongLong(&ok, 10);
    if (ok) return IdText::Number;
    value = 0;
    const QString t = id.trimmed();
    const qsizetype start = t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (t.size() <= start) return IdText::NotNumber;
    for (qsizetype i = start; i < t.size(); ++i) {
        if (!t[i].isDigit() || t[i].unicode() > '9') return IdText::NotNumber;
    }
    return IdText::TooLarge;
}

int clampChannelCount(int count) { return std::clamp(count, 1, kMaxChannels); }

MapChannel freshChannel(const QString& id) {
    MapChannel ch;
    ch.mapChannelId = id;
    return ch;
}

}  // namespace

Canvas::Canvas(QWidget* parent) : LassoSelect(parent), linkStore_(std::make_unique<MeshToMapLinkStore>()) {
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("background-color: transparent;"));
    linkPreviewTimer = new QTimer(this);
    linkPreviewTimer->setInterval(16);
    connect(linkPreviewTimer, &QTimer::timeout, this, &Canvas::updateLinkPreview);
}

Canvas::~Canvas() = default;

void Canvas::setLinkStore(std::unique_ptr<MapLinkStore> store) { linkStore_ = std::move(store); }

QGraphicsScene* Canvas::scene() const { return mapView ? mapView->scene() : nullptr; }

QRectF Canvas::sceneRect() const { return scene() ? scene()->sceneRect() : QRectF(); }

QJsonArray Canvas::nodesToJson() const {
    QJsonArray out;
    for (const MapNode& node : mapNodes) out.append(node.toJson());
    return out;
}

QJsonArray Canvas::groupShapesToJson() const {
    QJsonArray out;
    for (const MapGroupShape& shape : groupShapes) out.append(shape.toJson());
    return out;
}

void Canvas::loadGroupShapes(const QJsonArray& groups) {
    for (const QJsonValue& value : groups) groupShapes.append(MapGroupShape::fromJson(value));
}

bool Canvas::allocateChannelId(qint64 nodeNumber, int index, QString& id) {
    // 10 x node number + index, never below the counter; refused past the range.
    // A negative node number gives a candidate below every counter value.
    qint64 candidate = std::numeric_limits<qint64>::min();
    if (nodeNumber >= 0) {
        if (nodeNumber > (kMaxMapId - index) / 10) return false;
        candidate = nodeNumber * 10 + index;
    }
    const qint64 value = std::max(candidate, nextMapChannelId);
    if (value == kMaxMapId) return false;
    id = QString::number(value);
    nextMapChannelId = value + 1;
    return true;
}

MapNode Canvas::addNode(const DeviceCardData& data, const QStringList& lightModels, int channelCount, int x, int y,
                        const QString& displayProfile) {
    if (nextMapNodeId >= kMaxMapId) return MapNode();
    MapNode node;
    node.type = data.type;
    node.lightModels = lightModels;
    node.displayProfile = displayProfile;
    node.orientation = QStringLiteral("vertical");
    node.numberOfChannels = clampChannelCount(channelCount);
    node.x = x;
    node.y = y;
    const qint64 number = nextMapNodeId;
    const qint64 savedChannelCounter = nextMapChannelId;
    for (int i = 0; i < node.numberOfChannels; ++i) {
        MapChannel ch;
        if (!allocateChannelId(number, i, ch.mapChannelId)) {
            nextMapChannelId = savedChannelCounter;
            return MapNode();
        }
        ch.x = x;
        ch.y = y;
        ch.hasPosition = true;
        node.channels.append(ch);
    }
    node.mapNodeId = QString::number(number);
    nextMapNodeId = number + 1;
    node.recomputePosition();
    mapNodes.append(node);
    emit nodesOnMapChanged();
    emit mapContentChanged();
    return node;
}

void Canvas::loadNodes(const QJsonArray& devices, const ChannelLiveStates& keep) {
    clearNodes();
    if (groupsManager && clearConfigInputMap_) clearConfigInputMap_();
    linksLoadedForBatch_ = linkStore_ && linkStore_->load();
    areasForBatch_.emplace();
    for (const QJsonValue& value : devices) {
        const QJsonObject obj = value.toObject();
        if (!obj.contains(QLatin1String("map_node_id"))) continue;
        MapNode node = MapNode::fromJson(obj);
        if (node.mapNodeId.isEmpty()) continue;
        qint64 nodeNumber = 0;
        const IdText nodeIdText = readMapId(node.mapNodeId, nodeNumber);
        if (nodeIdText == IdText::TooLarge || (nodeIdText == IdText::Number && nodeNumber == kMaxMapId)) continue;

        // Counts from a file are repaired to cover the channels read and kept
        // within what a device can have.
        const int read = static_cast<int>(std::min<qsizetype>(node.channels.size(), kMaxChannels));
        if (node.numberOfChannels <= 0) node.numberOfChannels = read > 0 ? read : 1;
        else if (node.numberOfChannels < read) node.numberOfChannels = read;
        node.numberOfChannels = clampChannelCount(node.numberOfChannels);
        if (node.channels.size() > node.numberOfChannels) node.channels.resize(node.numberOfChannels);

        const qint64 savedChannelCounter = nextMapChannelId;
        bool refused = false;
        for (int i = 0; i < node.numberOfChannels && !refused; ++i) {
            if (i < node.channels.size() && !node.channels[i].mapChannelId.isEmpty()) continue;
            QString id;
            if (!allocateChannelId(nodeIdText == IdText::Number ? nodeNumber : 0, i, id)) {
                refused = true;
            } else if (i < node.channels.size()) {
                node.channels[i] = freshChannel(id);
            } else {
                node.channels.append(freshChannel(id));
            }
        }
        qint64 highestChannel = nextMapChannelId;
        for (const MapChannel& ch : node.channels) {
            qint64 m = 0;
            const IdText t = readMapId(ch.mapChannelId, m);
            if (t == IdText::TooLarge || (t == IdText::Number && m == kMaxMapId)) refused = true;
            else if (t == IdText::Number) highestChannel = std::max(highestChannel, m + 1);
        }
        if (refused) {
            nextMapChannelId = savedChannelCounter;
            continue;
        }
        node.recomputePosition();
        if (!keep.isEmpty()) keepLiveStates(node, keep);
        mapNodes.append(node);
        if (nodeIdText == IdText::Number) nextMapNodeId = std::max(nextMapNodeId, nodeNumber + 1);
        nextMapChannelId = highestChannel;
        loadingNodes_ = true;
        createNodeCard(node);
        loadingNodes_ = false;
    }
    linksLoadedForBatch_.reset();
    areasForBatch_.reset();
    applyApplicationFilter();
    refreshLinkLines();
    applyLinkageHighlights();
    // The listeners (the tree, the palette's counters, autosave) hear of the
    // loaded area once, not once for every card.
    emit nodesOnMapChanged();
    emit mapContentChanged();
}

void Canvas::clearNodes() {
    endLinkDrag();
    clearLinkLines();
    clearTopologyHover();
    clearLinkageHighlights();
    mapNodes.clear();
    emit nodesOnMapChanged();
}

MapNode* Canvas::findNode(const QString& mapNodeId) {
    if (mapNodeId.isEmpty()) return nullptr;
    for (MapNode& node : mapNodes) {
        if (node.mapNodeId == mapNodeId) return &node;
    }
    return nullptr;
}

MapChannel* Canvas::findChannel(const QString& mapChannelId, MapNode** owner) {
    const MapNode* constOwner = nullptr;
    const MapChannel* ch = std::as_const(*this).findChannel(mapChannelId, &constOwner);
    if (owner) *owner = const_cast<MapNode*>(constOwner);
    return const_cast<MapChannel*>(ch);
}

const MapChannel* Canvas::findChannel(const QString& mapChannelId, const MapNode** owner) const {
    if (owner) *owner = nullptr;
    if (mapChannelId.isEmpty()) return nullptr;
    for (const MapNode& node : mapNodes) {
        for (const MapChannel& ch : node.channels) {
            if (ch.mapChannelId != mapChannelId) continue;
            if (owner) *owner = &node;
            return &ch;
        }
    }
    return nullptr;
}

void Canvas::moveNode(const QString& mapNodeId, int x, int y) {
    MapNode* node = findNode(mapNodeId);
    if (!node) return;
    if (!node->channels.isEmpty()) {
        const int ox = node->x, oy = node->y, oz = node->z;
        for (MapChannel& ch : node->channels) {
            if (!ch.hasPosition) {
                ch.x = ox;
                ch.y = oy;
                ch.z = oz;
                ch.hasPosition = true;
            }
            ch.x += x - ox;
            ch.y += y - oy;
            ch.z -= oz;
        }
        node->recomputePosition();
    } else {
        node->x = x;
        node->y = y;
        node->z = 0;
    }
    afterNodeMoved(*node);
}

void Canvas::moveChannel(const QString& mapChannelId, int x, int y) {
    MapNode* node = nullptr;
    MapChannel* ch = findChannel(mapChannelId, &node);
    if (!ch) return;
    ch->x = x;
    ch->y = y;
    ch->z = 0;
    ch->hasPosition = true;
    node->recomputePosition();
    afterNodeMoved(*node);
}

void Canvas::afterNodeMoved(MapNode& node) {
    updateGroupMembership(node);
    // A move changes only the lines at the moved device; a loading area
    // draws all its lines, highlights and announcements once at the end.
    if (loadingNodes_) return;
    refreshLinkLinesOf(node);
    applyLinkageHighlights();
    emit nodesOnMapChanged();
    emit mapContentChanged();
}

void Canvas::deleteNode(const QString& mapNodeId) {
    if (!mapNodeId.isEmpty() && linkStore_ && linkStore_->load()) {
        const QString key = linkStore_->uuidForMapId(mapNodeId.trimmed()).trimmed();
        QList<ushort> addresses;
        if (const MapNode* node = findNode(mapNodeId)) {
            for (const MapChannel& ch : node->channels) {
                const ushort a = linkStore_->addressForMapId(ch.mapChannelId);
                if (a != 0 && !addresses.contains(a)) addresses.append(a);
            }
        }
        if (!key.isEmpty() || !addresses.isEmpty()) linkStore_->removeLinks(key, addresses);
    }
    if (!mapNodeId.isEmpty() && scene()) {
        const QList<QGraphicsItem*> items = scene()->items();
        for (QGraphicsItem* item : items) {
            auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
            if (!proxy || !proxy->widget() || proxy->widget()->property("map_node_id").toString() != mapNodeId) continue;
            forgetProxy(proxy);
            scene()->removeItem(proxy);
            proxy->deleteLater();
        }
    }
    for (qsizetype i = mapNodes.size() - 1; i >= 0; --i) {
        if (mapNodes[i].mapNodeId != mapNodeId) continue;
        for (const MapChannel& ch : mapNodes[i].channels) {
            if (!linkSourceChannelId.isEmpty() && ch.mapChannelId == linkSourceChannelId) endLinkDrag();
        }
        mapNodes.removeAt(i);
    }
    clearTopologyHover();
    applyLinkageHighlights();
    refreshLinkLines();
    emit nodesOnMapChanged();
    emit mapContentChanged();
}

void Canvas::endLinkDrag() {
    linkSourceChannelId.clear();
    linkPreviewTimer->stop();
    removeLinkPreview();
    if (mapView) {
        mapView->unsetCursor();
        if (mapView->viewport()) mapView->viewport()->unsetCursor();
    }
}

DeviceCardData Canvas::cardDataForNode(const MapNode& node) const {
    DeviceCardData data;
    data.type = node.type;
    data.channelCount = node.numberOfChannels < 2 ? 1 : node.numberOfChannels;
    data.lightModels = node.lightModels;
    data.kind = deviceKindFromString(node.displayProfile);
    data.linked = isMapTargetLinked(node.mapNodeId, QString());
    data.showLiveState = true;
    data.channelOn.clear();
    for (const MapChannel& ch : node.channels) data.channelOn.append(ch.on ? char(1) : char(0));
    const auto firstKnown = [&node](int MapChannel::*field) {
        for (const MapChannel& ch : node.channels) {
            if (ch.*field >= 0) return ch.*field;
        }
        return -1;
    };
    data.lightness = firstKnown(&MapChannel::lightness);
    data.temperature = firstKnown(&MapChannel::temperature);
    data.hue = firstKnown(&MapChannel::hue);
    data.saturation = firstKnown(&MapChannel::saturation);
    return data;
}

bool Canvas::loadLinks() const {
    if (!linkStore_) return false;
    // An area load reads the links once for all its cards.
    if (linksLoadedForBatch_) return *linksLoadedForBatch_;
    return linkStore_->load();
}

bool Canvas::isMapTargetLinked(const QString& mapNodeId, const QString& mapChannelId) const {
    if (!loadLinks()) return false;
    if (!mapChannelId.trimmed().isEmpty()) return linkStore_->addressForMapId(mapChannelId) != 0;
    if (mapNodeId.trimmed().isEmpty()) return false;
    if (!linkStore_->uuidForMapId(mapNodeId).trimmed().isEmpty()) return true;
    for (const MapNode& node : mapNodes) {
        if (node.mapNodeId != mapNodeId) continue;
        for (const MapChannel& ch : node.channels) {
            if (linkStore_->addressForMapId(ch.mapChannelId) != 0) return true;
        }
        break;
    }
    return false;
}

void Canvas::createNodeCard(const MapNode& node) {
    QGraphicsScene* s = scene();
    if (!s) return;
    const bool visible = nodeApplication(node) == currentApplication;
    auto* card = new DeviceChannelCard(cardDataForNode(node));
    card->canvas = this;
    card->setProperty("map_node_id", node.mapNodeId);
    QStringList ids;
    for (const MapChannel& ch : node.channels) ids.append(ch.mapChannelId);
    if (!ids.isEmpty()) card->setProperty("map_channel_id", ids.first());
    card->setProperty("map_channel_ids", ids);

    auto* proxy = new NodeOnMapProxy(this, node.mapNodeId, QString());
    // No position reports while the card is being put in place: a report
    // settles the node's group membership, which needs the card's final
    // shape, turned as it is.
    proxy->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
    proxy->setAcceptHoverEvents(true);
    proxy->setZValue(2);
    proxy->setWidget(card);
    if (node.rotation != 0) {
        proxy->setTransformOriginPoint(card->width() / 2.0, card->height() / 2.0);
        proxy->setRotation(node.rotation);
    }
    s->addItem(proxy);
    for (const QString& id : ids) channelProxies_.insert(id, proxy);
    nodeProxies_.insert(node.mapNodeId, proxy);

    // The card's centre on the node's position; turning about the centre
    // leaves it there.
    const QRectF sr = sceneRect();
    proxy->setPos(node.x + sr.left() - card->width() / 2.0, node.y + sr.top() - card->height() / 2.0);
    proxy->setFlag(QGraphicsItem::ItemSendsGeometryChanges, true);
    // Every transform applied: the report moves the node onto the card and
    // settles its membership.
    proxy->reportPosition();
    proxy->setVisible(visible);
}

void Canvas::forgetProxy(QGraphicsProxyWidget* proxy) {
    for (auto it = channelProxies_.begin(); it != channelProxies_.end();) {
        if (it.value() == proxy || it.value().isNull()) it = channelProxies_.erase(it);
        else ++it;
    }
    for (auto it = nodeProxies_.begin(); it != nodeProxies_.end();) {
        if (it.value() == proxy || it.value().isNull()) it = nodeProxies_.erase(it);
        else ++it;
    }
}

QGraphicsProxyWidget* Canvas::proxyForChannel(const QString& mapChannelId) const {
    const auto it = channelProxies_.constFind(mapChannelId);
    if (it == channelProxies_.cend() || it.value().isNull() || it.value()->scene() != scene()) return nullptr;
    return it.value().data();
}

void Canvas::applyNodeToCards(const MapNode& node) {
    QGraphicsScene* s = scene();
    if (!s) return;
    const DeviceCardData data = cardDataForNode(node);
    // The cards this canvas made for the node, still on the scene.
    for (auto it = nodeProxies_.constFind(node.mapNodeId); it != nodeProxies_.cend() && it.key() == node.mapNodeId;
         ++it) {
        const QGraphicsProxyWidget* proxy = it.value().data();
        if (!proxy || proxy->scene() != s) continue;
        auto* card = qobject_cast<DeviceChannelCard*>(proxy->widget());
        if (card && card->property("map_node_id").toString() == node.mapNodeId) card->setCardData(data);
    }
}

void Canvas::refreshMapNodeLinkStates() {
    linksLoadedForBatch_ = loadLinks();
    for (const MapNode& node : std::as_const(mapNodes)) applyNodeToCards(node);
    linksLoadedForBatch_.reset();
}

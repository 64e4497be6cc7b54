// Group membership by geometry, the application filter and the snapshot of
// the map's devices for the network tree.
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QHash>
#include <QSet>

#include "ui/map/Canvas.h"
#include "ui/map/CardProperties.h"
#include "ui/map/DeviceChannelCard.h"
#include "ui/map/DeviceClasses.h"
#include "ui/map/GroupKeys.h"
#include "ui/map/MapEntries.h"
#include "ui/map/MapGroupDirectory.h"
#include "ui/map/NodeOnMapProxy.h"
#include "ui/map/ZoomableView.h"

namespace {

// The part of the card that shows the channel, on the scene.
QRectF proxyChannelRect(const QGraphicsProxyWidget* proxy, const QString& mapChannelId) {
    // A widget of another class, or a card that reports no area for this channel, is represented
    // by the whole proxy's bounds.
    if (const auto* card = qobject_cast<const DeviceChannelCard*>(proxy->widget())) {
        const QRectF r = card->channelVisualRect(mapChannelId);
        if (hasArea(r)) return proxy->mapRectToScene(r);
    }
    return proxy->sceneBoundingRect();
}

}  // namespace

int Canvas::nodeApplication(const MapNode& node) { return mapNodeApplication(node); }

int Canvas::groupApplication(const QString& groupKey) const {
    return groupsManager ? groupsManager->groupApplication(groupKey) : 1;
}

// Tries the card registered for the channel, then a scan of the scene, then the stored position.
// An unknown channel gives a null rectangle, which callers test with hasArea.
QRectF Canvas::channelSceneRect(const QString& mapChannelId) const {
    QGraphicsScene* s = scene();
    if (!mapChannelId.isEmpty() && s) {
        if (const QGraphicsProxyWidget* proxy = proxyForChannel(mapChannelId)) {
            return proxyChannelRect(proxy, mapChannelId);
        }
        // A card this canvas did not make (or a repeated id): the topmost wins.
        if (!channelProxies_.contains(mapChannelId)) {
            // The scene lists its items topmost first, so the first card found with this id is the
            // one in front. The canvas's own proxy is skipped.
            for (QGraphicsItem* item : s->items()) {
                const auto* proxy = dynamic_cast<const QGraphicsProxyWidget*>(item);
                if (!proxy || !proxy->widget() || proxy->widget() == this) continue;
                if (cardChannelIds(proxy->widget()).contains(mapChannelId)) return proxyChannelRect(proxy, mapChannelId);
            }
        }
    }
    if (const MapChannel* ch = findChannel(mapChannelId)) {
        const QRectF sr = sceneRect();
        // The stored position is relative to the scene's corner. With x = 100 and a scene starting
        // at -50, the rectangle runs from 49.5 to 50.5: one unit wide, so it has an area, and
        // centred on the point.
        return QRectF(ch->x + sr.left() - 0.5, ch->y + sr.top() - 0.5, 1, 1);
    }
    return {};
}

// shapes and keys run in parallel, index by index, and a group with several areas appears in them
// repeatedly but once in groups. The shapes are pointers into groupShapes, so the result must not
// be used after that list changes.
Canvas::ApplicationAreas Canvas::applicationAreas(int application) const {
    // Sets, since a map holds a hundred areas and more.
    ApplicationAreas out;
    for (const MapGroupShape& shape : std::as_const(groupShapes)) {
        const QString key = normaliseGroupKey(shape.groupKey);
        if (key.isEmpty() || (groupsManager && groupApplication(key) != application)) continue;
        out.groups.insert(key);
        out.shapes.append(&shape);
        out.keys.append(key);
    }
    return out;
}

// Rewrites each channel's subscriptions and publication from the areas its rectangle touches. Say
// areas A and B exist, group C has none, and a light subscribed to A and C now lies under B: A is
// dropped, C stays, B is added, and the light publishes to B.
void Canvas::updateGroupMembership(MapNode& node) {
    if (!scene()) return;
    const bool controller = isControllerNode(node);
    const int app = nodeApplication(node);
    const auto inApp = [this, app](const QString& key) { return !groupsManager || groupApplication(key) == app; };
    // A key of a group that the area gives to another application was never
    // the node's to have: a light would subscribe to another system's group.
    const auto foreign = [this, &inApp](const QString& key) {
        return groupsManager && !key.isEmpty() && groupsManager->hasGroup(key) && !inApp(key);
    };

    std::optional<ApplicationAreas> own;
    const ApplicationAreas* areas = nullptr;
    // During a batch the areas of an application are gathered once and shared by its nodes; a
    // single update gathers its own, which own keeps alive until the method returns.
    if (areasForBatch_) {
        auto it = areasForBatch_->find(app);
        if (it == areasForBatch_->end()) it = areasForBatch_->insert(app, applicationAreas(app));
        areas = &*it;
    } else {
        own = applicationAreas(app);
        areas = &*own;
    }
    const QSet<QString>& appGroups = areas->groups;
    const QList<const MapGroupShape*>& appShapes = areas->shapes;
    const QStringList& appShapeKeys = areas->keys;

    for (MapChannel& ch : node.channels) {
        const QRectF r = channelSceneRect(ch.mapChannelId);
        // A channel without a place on the map keeps its links as they are, since geometry says
        // nothing about it.
        if (!hasArea(r)) continue;
        QStringList covering;
        QSet<QString> covered;
        for (qsizetype i = 0; i < appShapes.size(); ++i) {
            const QPainterPath& path = appShapes[i]->path;
            // One touching area is enough for a group, so its further areas are skipped and the
            // key enters covering once.
            if (covered.contains(appShapeKeys[i])) continue;
            // The cheap rectangle test comes first and spares most distant areas the exact path
            // test.
            if (path.boundingRect().intersects(r) && path.intersects(r)) {
                covering.append(appShapeKeys[i]);
                covered.insert(appShapeKeys[i]);
            }
        }
        const QString target = entryChannelTarget(ch.pub);
        // If the target channel exists, this is a channel link and pubGroup stays empty, so
        // neither test below can clear it. Otherwise the entry is read as a group key.
        const QString pubGroup = !target.isEmpty() && findChannel(target) ? QString() : entryGroupKey(ch.pub);
        // A light that left its group's area stops publishing there. A controller may publish to
        // an area it doesn't lie in, so it loses a group publication just when the group is
        // foreign.
        if (!controller && appGroups.contains(pubGroup) && !covered.contains(pubGroup)) ch.pub = QJsonValue::Null;
        if (foreign(pubGroup)) ch.pub = QJsonValue::Null;

        QJsonArray subs;
        for (const QJsonValue& entry : std::as_const(ch.subs)) {
            const QString key = subsEntryKey(entry);
            if (foreign(key)) continue;
            // A group without an area in this application can't be judged by geometry, so its
            // subscription is kept.
            if (!appGroups.contains(key) || covered.contains(key)) subs.append(entry);
        }
        ch.subs = subs;
        for (const QString& key : std::as_const(covering)) {
            if (!ch.subsHas(key)) ch.subs.append(key);
        }
        // With several covering groups the last in covering wins, and it replaces whatever the
        // light published to before, a channel link included.
        if (!controller && !covering.isEmpty()) ch.pub = covering.last();
    }
}

// The cached areas live for one pass, because they point into groupShapes and would go stale with
// the next edit. A call made inside a running batch uses the outer cache and leaves its removal to
// the outer call.
void Canvas::updateAllGroupMemberships() {
    const bool outer = !areasForBatch_;
    if (outer) areasForBatch_.emplace();
    for (MapNode& node : mapNodes) updateGroupMembership(node);
    if (outer) areasForBatch_.reset();
}

// Picks which area of the group a publication means: the first that contains the centre of its
// stored rectangle, else the one whose centre is nearest. Without a stored rectangle the group's
// first area is taken, and a group with no area gives a null rectangle.
QRectF Canvas::groupTargetRect(const QJsonValue& pub) const {
    const QString key = entryGroupKey(pub);
    if (key.isEmpty()) return {};
    const QRectF tr = entryTargetRect(pub);
    if (hasArea(tr)) {
        const QPointF p = tr.center();
        const MapGroupShape* nearest = nullptr;
        double nearestDistance = 0;
        for (const MapGroupShape& shape : groupShapes) {
            if (normaliseGroupKey(shape.groupKey) != key) continue;
            if (shape.path.contains(p)) return shape.path.boundingRect().normalized();
            const QPointF d = shape.path.boundingRect().center() - p;
            // The squared distance is enough for comparing. For a target at (100, 0), areas
            // centred on (70, 0) and (160, 0) score 900 and 3600, so the first is chosen.
            const double distance = d.x() * d.x() + d.y() * d.y();
            if (!nearest || distance < nearestDistance) {
                nearest = &shape;
                nearestDistance = distance;
            }
        }
        return nearest ? nearest->path.boundingRect().normalized() : QRectF();
    }
    for (const MapGroupShape& shape : groupShapes) {
        if (normaliseGroupKey(shape.groupKey) == key) return shape.path.boundingRect().normalized();
    }
    return {};
}

void Canvas::applyApplicationFilter() {
    QGraphicsScene* s = scene();
    if (!s) return;
    QSet<QString> shown;
    for (const MapNode& node : std::as_const(mapNodes)) {
        if (nodeApplication(node) == currentApplication) shown.insert(node.mapNodeId);
    }
    for (QGraphicsItem* item : s->items()) {
        auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
        // A proxy inside another item is left alone, since hiding its parent hides it as well.
        if (!proxy || proxy->parentItem()) continue;
        QString id;
        if (const auto* nodeProxy = dynamic_cast<NodeOnMapProxy*>(proxy)) id = nodeProxy->mapNodeId;
        else if (proxy->widget()) id = proxy->widget()->property("map_node_id").toString();
        // An item without a node id isn't a device card and keeps its visibility; an id missing
        // from mapNodes counts as not shown.
        if (!id.isEmpty()) proxy->setVisible(shown.contains(id));
    }
}

void Canvas::setCurrentApplication(int application) {
    // This is set first because the filter, the link lines and the painting all read it. Zero and
    // negative numbers become application 1.
    currentApplication = application <= 0 ? 1 : application;
    applyApplicationFilter();
    refreshLinkLines();
    update();
}

QList<MapNodeInfo> Canvas::collectMapNodes() const {
    QList<MapNodeInfo> out;
    out.reserve(mapNodes.size());
    // Many channels name the same groups: each group's addresses are looked
    // up once per snapshot.
    QHash<QString, std::pair<quint16, quint16>> addresses;
    const auto addressesOf = [this, &addresses](const QString& key) {
        auto it = addresses.constFind(key);
        if (it == addresses.cend()) {
            const quint16 row = groupsManager->groupRowAddress(key);
            // The pair holds the row address and, if that is 0, the record address. The lambda
            // uses groupsManager unchecked, so both callers test it first.
            it = addresses.insert(key, {row, row == 0 ? groupsManager->groupRecordAddress(key) : quint16(0)});
        }
        return *it;
    };
    for (const MapNode& node : mapNodes) {
        MapNodeInfo info;
        info.mapNodeId = node.mapNodeId;
        info.type = node.type;
        info.displayProfile = node.displayProfile;
        info.lightModels = node.lightModels;
        info.numberOfChannels = node.numberOfChannels;
        for (const MapChannel& ch : node.channels) {
            MapChannelInfo c;
            c.channelId = ch.mapChannelId;
            c.resolved = true;
            for (const QJsonValue& entry : ch.subs) {
                const QString key = subsEntryKey(entry);
                quint16 address = 0;
                if (groupsManager) {
                    const auto [row, record] = addressesOf(key);
                    // Subscriptions accept the record address as a fallback, but the publication
                    // below takes the row address alone. A group with row 0 and a non-zero record
                    // therefore resolves as a subscription, while publishing to it leaves the
                    // channel unresolved.
                    address = row != 0 ? row : record;
                }
                if (address == 0) c.resolved = false;
                else if (!c.subscriptionAddresses.contains(address)) c.subscriptionAddresses.append(address);
            }
            const QString g = entryGroupKey(ch.pub);
            if (g.isEmpty()) {
                c.publishChannelId = entryChannelTarget(ch.pub);
            } else {
                c.publishAddress = groupsManager ? addressesOf(g).first : 0;
                if (c.publishAddress == 0) c.resolved = false;
            }
            info.channels.append(c);
        }
        out.append(info);
    }
    return out;
}

// Editing group areas: rectangles added to the selected group or cut out of
// every area, and the groups panel's deletes and merges.
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QSet>

#include "ui/map/Canvas.h"
#include "ui/map/GroupKeys.h"
#include "ui/map/MapEntries.h"
#include "ui/map/MapGroupDirectory.h"
#include "ui/map/ZoomableView.h"

namespace {

// Changes the outlines in groupShapes and brings the devices into line with them. An edit rewrites
// the outlines first, then calls afterAreasEdited, which settles memberships by geometry, redraws
// the links and announces the change. Deletes and merges also rewrite the subscriptions and
// publications of the channels, through dropGroupKeys and mergeGroupKeys, before that call. Areas
// are compared by their stored key, channel entries by the normalised one.
QPainterPath rectPath(const QRect& rect) {
    QPainterPath path;
    path.addRect(QRectF(rect));
    return path;
}

}  // namespace

void Canvas::afterAreasEdited() {
    updateAllGroupMemberships();
    refreshLinkLines();
    applyLinkageHighlights();
    emit nodesOnMapChanged();
    emit mapContentChanged();
    update();
}

// The rectangle absorbs the areas of the same group that it meets: an area from x 50 to 150 and a
// rectangle from 0 to 100 of the same height become one area from 0 to 150. An area that meets
// only an absorbed neighbour stays separate.
void Canvas::addRectToGroupShape(const QRect& rect, const QString& groupKey) {
    const QPainterPath r = rectPath(rect);
    QList<qsizetype> joined;
    for (qsizetype i = 0; i < groupShapes.size(); ++i) {
        if (groupShapes[i].groupKey == groupKey && groupShapes[i].path.intersects(r)) joined.append(i);
    }
    QPainterPath united = r;
    for (qsizetype i : std::as_const(joined)) united = united.united(groupShapes[i].path);
    // The indexes in joined ascend, so removal starts at the highest: with 1 and 3, removing 1
    // first would move area 3 to index 2.
    for (qsizetype k = joined.size() - 1; k >= 0; --k) groupShapes.removeAt(joined[k]);
    // Nothing of an area lies outside the map.
    QRectF bounds = sceneRect();
    if (bounds.isNull()) bounds = QRectF(this->rect());
    QPainterPath clip;
    clip.addRect(bounds);
    // The result goes to the end of the list, where completeLinkToArea looks first.
    groupShapes.append(MapGroupShape{groupKey, united.intersected(clip)});
    afterAreasEdited();
}

void Canvas::eraseRectFromGroupShapes(const QRect& rect) {
    if (groupShapes.isEmpty()) return;
    const QPainterPath r = rectPath(rect);
    QStringList touched;
    for (MapGroupShape& shape : groupShapes) {
        if (!shape.path.intersects(r)) continue;
        // An area that is cut away whole keeps its place in the list with an empty path.
        shape.path = shape.path.subtracted(r);
        touched.append(shape.groupKey);
        // Each cut settles the memberships before the next one.
        afterAreasEdited();
    }
    QGraphicsScene* s = scene();
    if (!s) return;
    QSet<QString> underRect;
    for (QGraphicsItem* item : s->items()) {
        const auto* proxy = dynamic_cast<const QGraphicsProxyWidget*>(item);
        // The canvas may itself be a proxied widget in the scene; it is not a device card.
        if (!proxy || !proxy->widget() || proxy->widget() == this) continue;
        const QString id = proxy->widget()->property("map_node_id").toString();
        // One card under the rectangle is enough to count its whole device, and a device with
        // several cards is counted once.
        if (!id.isEmpty() && proxy->sceneBoundingRect().intersects(QRectF(rect))) underRect.insert(id);
    }
    const QSet<QString> keys = normalisedKeys(touched);
    if (keys.isEmpty() || underRect.isEmpty()) return;
    // Only the keys of areas that were cut are dropped; a card in groups A and B under a cut
    // through A keeps B. afterAreasEdited is not called after this, because settling memberships
    // by geometry could give the dropped keys back.
    for (MapNode& node : mapNodes) {
        if (underRect.contains(node.mapNodeId)) dropGroupKeys(node, keys);
    }
    // The cards under the cut leave its groups even where their edges still
    // touch what is left; the lines follow at once.
    refreshLinkLines();
    applyLinkageHighlights();
    emit nodesOnMapChanged();
    emit mapContentChanged();
    update();
}

// The empty key is left out, so an entry for which no group key is found never matches the set.
QSet<QString> Canvas::normalisedKeys(const QStringList& groupKeys) {
    QSet<QString> keys;
    for (const QString& key : groupKeys) {
        const QString k = normaliseGroupKey(key);
        if (!k.isEmpty()) keys.insert(k);
    }
    return keys;
}

// With subscriptions A, B, C and a publication to C, dropping C leaves A, B and a publication to
// B; dropping all three leaves a null publication. The fallback is a bare key without a target
// rectangle.
void Canvas::dropGroupKeys(MapNode& node, const QSet<QString>& keys) {
    for (MapChannel& ch : node.channels) {
        QJsonArray subs;
        for (const QJsonValue& entry : std::as_const(ch.subs)) {
            const QString key = subsEntryKey(entry);
            if (!keys.contains(key)) subs.append(key);
        }
        ch.subs = subs;
        if (keys.contains(entryGroupKey(ch.pub))) ch.pub = subs.isEmpty() ? QJsonValue(QJsonValue::Null) : subs.last();
    }
}

// The survivor takes the place of the first entry that maps to it, and later ones are skipped: B,
// X, A with B merged into A becomes A, X. A redirected publication keeps its old target rectangle.
void Canvas::mergeGroupKeys(MapNode& node, const QSet<QString>& merged, const QString& survivor) {
    for (MapChannel& ch : node.channels) {
        QJsonArray subs;
        bool hasSurvivor = false;
        for (const QJsonValue& entry : std::as_const(ch.subs)) {
            const QString key = subsEntryKey(entry);
            const bool toSurvivor = key == survivor || merged.contains(key);
            if (toSurvivor && hasSurvivor) continue;
            subs.append(toSurvivor ? QJsonValue(survivor) : entry);
            hasSurvivor = hasSurvivor || toSurvivor;
        }
        ch.subs = subs;
        if (merged.contains(entryGroupKey(ch.pub))) ch.pub = makePublicationEntry(survivor, entryTargetRect(ch.pub));
    }
}

void Canvas::removeGroupsFromNode(const QString& mapNodeId, const QStringList& groupKeys) {
    if (mapNodeId.isEmpty() || groupKeys.isEmpty()) return;
    const QSet<QString> keys = normalisedKeys(groupKeys);
    if (keys.isEmpty()) return;
    MapNode* node = findNode(mapNodeId);
    if (!node) return;
    // The areas stay as they are, and memberships are not settled again, since geometry could put
    // the keys straight back.
    dropGroupKeys(*node, keys);
    emit nodesOnMapChanged();
    emit mapContentChanged();
}

void Canvas::removeGroups(const QStringList& groupKeys) {
    if (groupHoverOverlay && groupKeys.contains(hoveredGroupKey)) removeGroupHoverOverlay();
    // Walking down keeps the indexes still to be visited valid after a removal.
    for (qsizetype i = groupShapes.size() - 1; i >= 0; --i) {
        if (groupKeys.contains(groupShapes[i].groupKey)) groupShapes.removeAt(i);
    }
    const QSet<QString> keys = normalisedKeys(groupKeys);
    for (MapNode& node : mapNodes) dropGroupKeys(node, keys);
    // No line to an area that is gone, no subscription to a group that is.
    afterAreasEdited();
}

void Canvas::clearGroupShapes() {
    if (groupsManager) clearConfigInputMap();
    QStringList keys;
    for (const MapGroupShape& shape : std::as_const(groupShapes)) {
        if (!keys.contains(shape.groupKey)) keys.append(shape.groupKey);
    }
    removeGroupHoverOverlay();
    // Going through removeGroups also takes the keys off the devices. It announces the change even
    // when there were no areas.
    removeGroups(keys);
    groupShapes.clear();
}

void Canvas::mergeGroupShapes(const QStringList& keys, const QList<int>& rows) {
    if (!keys.isEmpty()) {
        const QString survivor = keys.first();
        QPainterPath united;
        qsizetype target = -1;
        for (qsizetype i = 0; i < groupShapes.size(); ++i) {
            MapGroupShape& shape = groupShapes[i];
            if (target < 0 && shape.groupKey == survivor) {
                target = i;
            } else if (keys.contains(shape.groupKey)) {
                united = united.united(shape.path);
                // The path is emptied and the entry kept, so that target and the loop index stay
                // valid.
                shape.path = QPainterPath();
            }
        }
        // A survivor without an area of its own takes the others' areas.
        if (target >= 0) groupShapes[target].path = groupShapes[target].path.united(united);
        else if (!united.isEmpty()) groupShapes.append(MapGroupShape{survivor, united});
        // The merged-away groups leave the groups list, so the map can no longer
        // tell their application: every channel, of any application, takes the
        // surviving group in their place before the memberships are worked out.
        const QString survivorKey = normaliseGroupKey(survivor);
        QSet<QString> merged = normalisedKeys(keys);
        // When the survivor is the only key, nothing is left to merge and the channels are not
        // touched.
        merged.remove(survivorKey);
        if (!survivorKey.isEmpty() && !merged.isEmpty()) {
            for (MapNode& node : mapNodes) mergeGroupKeys(node, merged, survivorKey);
        }
    }
    if (groupsManager) groupsManager->doneMergeGroups(rows);
    afterAreasEdited();
}

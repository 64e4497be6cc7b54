// Link lines from controller channels to their group area or light channel,
// the preview line of a link being dragged, and the area rectangles that
// publications point at as group areas move.
#include <QCursor>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QPen>
#include <QSet>
#include <QTransform>

#include "ui/map/Canvas.h"
#include "ui/map/DeviceClasses.h"
#include "ui/map/GroupKeys.h"
#include "ui/map/MapEntries.h"
#include "ui/map/MapGeometry.h"
#include "ui/map/ZoomableView.h"

namespace {

// The round cap matters beyond looks: drawLink marks the ends of a link with zero-length lines,
// and a round-capped pen turns each into a dot as wide as the pen, 4 units.
QPen linkPen(const char* colour, Qt::PenStyle style) {
    QPen pen{QColor(QLatin1String(colour))};
    pen.setWidth(4);
    pen.setStyle(style);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

// linkLineItems and the records in drawnLinks_ hold the same pointers, so the items are deleted
// through the list alone and both containers are emptied together. Clearing one without the other
// would leave dangling pointers behind.
void Canvas::clearLinkLines() {
    for (QGraphicsItem* item : std::as_const(linkLineItems)) {
        if (item->scene()) item->scene()->removeItem(item);
        delete item;
    }
    linkLineItems.clear();
    drawnLinks_.clear();
}

// The full pass: everything is dropped and drawn again for the current application. drawLink
// checks the target but not the source, so the test for a controller of this application has to
// happen here.
void Canvas::refreshLinkLines() {
    clearLinkLines();
    if (!scene()) return;
    for (const MapNode& node : std::as_const(mapNodes)) {
        if (!isControllerNode(node) || nodeApplication(node) != currentApplication) continue;
        for (const MapChannel& ch : node.channels) drawLink(node, ch);
    }
}

void Canvas::drawLink(const MapNode& source, const MapChannel& ch) {
    const QString key = entryGroupKey(ch.pub);
    QRectF dst;
    QString linkKey;
    QString targetNodeId;
    bool toGroup = false;
    // A group key takes precedence; a publication is read as a channel link when it has none. Such
    // a link needs an existing target channel on a light server node of the current application,
    // else nothing is drawn or recorded.
    if (key.isEmpty()) {
        const QString tid = entryChannelTarget(ch.pub);
        const MapNode* targetNode = nullptr;
        if (!findChannel(tid, &targetNode) || !isLightServerNode(*targetNode) ||
            nodeApplication(*targetNode) != currentApplication) {
            return;
        }
        dst = channelSceneRect(tid);
        // The middle part keeps the two kinds of link apart: channel a linked to channel b gives
        // "a->channel:b", while a link to group b gives "a->group:b".
        linkKey = ch.mapChannelId + QLatin1String("->channel:") + tid;
        targetNodeId = targetNode->mapNodeId;
    } else {
        if (groupsManager && groupApplication(key) != currentApplication) return;
        dst = groupTargetRect(ch.pub);
        if (!hasArea(dst)) return;
        linkKey = ch.mapChannelId + QLatin1String("->group:") + key;
        toGroup = true;
    }
    // A link already recorded is not drawn twice, so refreshLinkLinesOf has to erase a link's
    // record before it calls this method to redraw it.
    if (drawnLinks_.contains(linkKey)) return;
    // The record is made before the geometry is known. If no line can be drawn it stays with an
    // empty item list, and for a group link targetNodeId stays empty too.
    DrawnLink& drawn = drawnLinks_[linkKey];
    drawn.sourceNodeId = source.mapNodeId;
    drawn.targetNodeId = targetNodeId;

    const QRectF src = channelSceneRect(ch.mapChannelId);
    // The line starts out with zero length, so a missing source or target rectangle ends at the
    // length test below, just as coinciding end points do.
    QLineF line;
    if (hasArea(src) && hasArea(dst)) {
        line.setP1(ellipseEdgePoint(src, dst.center()));
        // Each end is aimed at the centre of the other shape and stops at its own edge, so the
        // line doesn't run across the channel or the group area.
        line.setP2(toGroup ? rectEdgePoint(dst, src.center()) : ellipseEdgePoint(dst, src.center()));
    }
    if (line.length() <= 1e-12) return;
    static const QPen linePen = linkPen("#000000", Qt::DotLine);
    static const QPen dotPen = linkPen("#000000", Qt::SolidLine);
    QGraphicsScene* s = scene();
    auto* lineItem = s->addLine(line, linePen);
    auto* sourceDot = s->addLine(QLineF(line.p1(), line.p1()), dotPen);
    auto* targetDot = s->addLine(QLineF(line.p2(), line.p2()), dotPen);
    for (QGraphicsLineItem* item : {lineItem, sourceDot, targetDot}) {
        item->setZValue(1);
        linkLineItems.append(item);
        drawn.items.append(item);
    }
}

void Canvas::refreshLinkLinesOf(const MapNode& moved) {
    QGraphicsScene* s = scene();
    if (!s) return;
    // Only the lines that start or end at the moved device change; the others
    // stay as the last full pass drew them.
    for (auto it = drawnLinks_.begin(); it != drawnLinks_.end();) {
        // Group links have no target node, so they match through their source alone.
        if (it->sourceNodeId != moved.mapNodeId && it->targetNodeId != moved.mapNodeId) {
            ++it;
            continue;
        }
        for (QGraphicsItem* item : std::as_const(it->items)) {
            // The pointer leaves the shared list before the item is deleted; otherwise the next
            // clearLinkLines would delete it a second time.
            linkLineItems.removeOne(item);
            s->removeItem(item);
            delete item;
        }
        it = drawnLinks_.erase(it);
    }
    if (nodeApplication(moved) != currentApplication) return;
    if (isControllerNode(moved)) {
        for (const MapChannel& ch : moved.channels) drawLink(moved, ch);
    }
    // Controllers elsewhere on the map may link to the moved light's channels. Their records were
    // erased above, so those links have to be found again from the publishing side.
    if (!isLightServerNode(moved)) return;
    QSet<QString> movedChannels;
    for (const MapChannel& ch : moved.channels) movedChannels.insert(ch.mapChannelId);
    for (const MapNode& node : std::as_const(mapNodes)) {
        if (&node == &moved || !isControllerNode(node) || nodeApplication(node) != currentApplication) continue;
        for (const MapChannel& ch : node.channels) {
            if (!ch.pub.isString() && !ch.pub.isObject()) continue;
            // This is the same precedence as in drawLink: a publication with a group key ends at
            // an area, which a moved device doesn't shift.
            if (entryGroupKey(ch.pub).isEmpty() && movedChannels.contains(entryChannelTarget(ch.pub))) drawLink(node, ch);
        }
    }
}

void Canvas::updateLinkPreview() {
    QGraphicsScene* s = scene();
    if (linkSourceChannelId.isEmpty() || !s || !mapView) {
        removeLinkPreview();
        return;
    }
    const MapNode* node = nullptr;
    // The source channel can vanish or stop belonging to a controller during the drag, which then
    // ends instead of drawing from a stale place.
    if (!findChannel(linkSourceChannelId, &node) || !isControllerNode(*node)) {
        endLinkDrag();
        return;
    }
    const QPointF p = mapView->mapToScene(mapView->viewport()->mapFromGlobal(QCursor::pos()));
    const QLineF line(ellipseEdgePoint(channelSceneRect(linkSourceChannelId), p), p);
    if (linkPreviewLine) {
        linkPreviewLine->setLine(line);
        return;
    }
    linkPreviewLine = s->addLine(line, linkPen("#0F172A", Qt::DashLine));
    linkPreviewLine->setZValue(1500);
}

void Canvas::removeLinkPreview() {
    if (!linkPreviewLine) return;
    if (linkPreviewLine->scene()) linkPreviewLine->scene()->removeItem(linkPreviewLine);
    delete linkPreviewLine;
    linkPreviewLine = nullptr;
}

void Canvas::retargetGroupLinks(const QString& groupKey, QRectF oldRect, QRectF newRect) {
    const QString key = normaliseGroupKey(groupKey);
    if (key.isEmpty() || !hasArea(oldRect) || !hasArea(newRect)) return;
    for (MapNode& node : mapNodes) {
        if (!isControllerNode(node)) continue;
        for (MapChannel& ch : node.channels) {
            // A group can have several areas, so the key alone doesn't tell which one a
            // publication points at. With an old area from (0, 0) to (100, 100), a target centred
            // on (50, 50) follows to the new rectangle, while one centred on (300, 50) stays.
            if (entryGroupKey(ch.pub) != key) continue;
            const QRectF target = entryTargetRect(ch.pub);
            if (hasArea(target) && oldRect.contains(target.center())) ch.pub = makePublicationEntry(key, newRect);
        }
    }
}

void Canvas::transformGroupLinkTargets(const QTransform& transform) {
    for (MapNode& node : mapNodes) {
        if (!isControllerNode(node)) continue;
        for (MapChannel& ch : node.channels) {
            const QString key = entryGroupKey(ch.pub);
            const QRectF target = entryTargetRect(ch.pub);
            if (key.isEmpty() || !hasArea(target)) continue;
            // mapRect gives the upright bounding rectangle of the result. Scaling by 2 turns a
            // target at (10, 20) sized 30 x 40 into one at (20, 40) sized 60 x 80.
            ch.pub = makePublicationEntry(key, transform.mapRect(target).normalized());
        }
    }
}

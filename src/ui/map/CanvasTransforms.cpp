// The floor plan under the map, and flips and rotations of the whole map:
// image, group areas, the areas controllers point at, and the cards.
#include <QDebug>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QFileInfo>
#include <QTimer>
#include <QTransform>

#include "app/FloorPlanText.h"
#include "ui/common/Dialogs.h"
#include "ui/map/Canvas.h"
#include "ui/map/NodeOnMapProxy.h"
#include "ui/map/ZoomableView.h"

// An empty path changes nothing. The current plan is replaced only after the new image has been
// read, so a failed read leaves floorPlan as it was and emits no mapContentChanged.
void Canvas::setFloorPlan(const QString& filePath) {
    if (filePath.isEmpty()) return;
    QString error;
    const QImage image = readFloorPlanFile(filePath, &error);
    if (image.isNull()) {
        qDebug().noquote() << "Failed to load pixmap from path:" << filePath;
        // The map keeps the plan it shows. The box opens once the menu's slot
        // has returned.
        const QString text = QStringLiteral("The floor plan \"%1\" cannot be shown: %2")
                                 .arg(QFileInfo(filePath).fileName(), error);
        // The text is captured by value because this function has returned by then. Passing the
        // canvas as context drops the call if the canvas is destroyed first.
        QTimer::singleShot(0, this, [this, text] {
            ui::warning(mapView ? mapView->window() : nullptr, QStringLiteral("Floor plan"), text);
        });
        return;
    }
    floorPlan = QPixmap::fromImage(image);
    emit mapContentChanged();
    update();
}

void Canvas::flipMap(bool vertical) {
    if (!floorPlan.isNull()) {
        // The pixmap needs no translation of its own, since QPixmap::transformed shifts the result
        // back to start at 0, 0.
        floorPlan = floorPlan.transformed(QTransform::fromScale(vertical ? 1 : -1, vertical ? -1 : 1), Qt::FastTransformation);
    }
    if (!mapView) {
        update();
        return;
    }
    const QRectF sr = mapView->sceneRect();
    // Scale first, then move back onto the map.
    QTransform t = QTransform::fromScale(vertical ? 1 : -1, vertical ? -1 : 1);
    // A mirror about the origin puts the map at negative coordinates, and this shift brings it
    // back: in a scene 1000 wide starting at 0, x = 100 becomes -100 and then 900.
    t *= QTransform::fromTranslate(vertical ? 0 : sr.width(), vertical ? sr.height() : 0);
    applyMapTransform(t);
}

void Canvas::rotateMap(bool clockwise) {
    const qreal angle = clockwise ? 90 : -90;
    if (!floorPlan.isNull()) floorPlan = floorPlan.transformed(QTransform().rotate(angle), Qt::FastTransformation);
    if (!mapView) {
        update();
        return;
    }
    const QPointF c = mapView->sceneRect().center();
    QTransform t;
    // QTransform applies the last call first: a point is moved so that the centre lies at the
    // origin, turned, and moved back. The scene's centre therefore stays where it is.
    t.translate(c.x(), c.y());
    t.rotate(angle);
    t.translate(-c.x(), -c.y());
    applyMapTransform(t);
}

// Maps the group shapes, link targets and top-level items through one transform, then reports the
// new card positions and only after that rebuilds the link lines, which depend on where the cards
// stand. Without a scene only a repaint and the content signal remain.
void Canvas::applyMapTransform(const QTransform& transform) {
    QGraphicsScene* s = scene();
    if (!s) {
        update();
        emit mapContentChanged();
        return;
    }
    clearLinkLines();
    for (MapGroupShape& shape : groupShapes) shape.path = transform.map(shape.path);
    transformGroupLinkTargets(transform);

    const QRectF sr = sceneRect();
    struct Moved {
        QString nodeId;
        QString channelId;
        int x;
        int y;
    };
    QList<Moved> moves;
    for (QGraphicsItem* item : s->items()) {
        // A child item follows its parent, so mapping it as well would move it twice.
        if (item->parentItem()) continue;
        if (auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item)) {
            // The canvas itself can sit in the scene through a proxy and must not be moved like a
            // card.
            if (!proxy->widget() || proxy->widget() == this) continue;
            const QPointF c = transform.map(proxy->sceneBoundingRect().center());
            // Positions are reported below, once every card has moved.
            const bool reports = proxy->flags() & QGraphicsItem::ItemSendsGeometryChanges;
            proxy->setFlag(QGraphicsItem::ItemSendsGeometryChanges, false);
            // Only the card's centre is mapped and the card shifted by the difference, so it is
            // neither mirrored nor turned: a centre at x = 100 that maps to 900 adds 800 to the
            // position.
            proxy->setPos(proxy->pos() + c - proxy->sceneBoundingRect().center());
            proxy->setFlag(QGraphicsItem::ItemSendsGeometryChanges, reports);
            // With an empty scene rectangle the card still moves on screen, but no position is
            // recorded for it.
            if (sr.width() == 0 && sr.height() == 0) continue;
            // Recorded positions are card centres measured from the scene rectangle's top left
            // corner, not scene coordinates.
            const QPointF centre = proxy->sceneBoundingRect().center() - sr.topLeft();
            // A node's card moves the whole node; only a card of one channel
            // moves that channel alone.
            QString nodeId = proxy->widget()->property("map_node_id").toString();
            QString channelId = proxy->widget()->property("map_channel_id").toString();
            if (const auto* card = dynamic_cast<const NodeOnMapProxy*>(proxy)) {
                nodeId = card->mapNodeId;
                channelId = card->mapChannelId;
            }
            moves.append({nodeId, channelId, roundHalfAwayFromZero(centre.x()), roundHalfAwayFromZero(centre.y())});
        } else if (auto* rectItem = dynamic_cast<QGraphicsRectItem*>(item)) {
            const QPointF c = transform.map(rectItem->sceneBoundingRect().center());
            rectItem->setPos(c - rectItem->rect().center());
        }
    }
    for (const Moved& m : std::as_const(moves)) {
        // A channel id takes precedence over a node id, and a card with neither has nothing to
        // report.
        if (!m.channelId.isEmpty()) moveChannel(m.channelId, m.x, m.y);
        else if (!m.nodeId.isEmpty()) moveNode(m.nodeId, m.x, m.y);
    }
    refreshLinkLines();
    applyLinkageHighlights();
    update();
    emit nodesOnMapChanged();
    emit mapContentChanged();
}

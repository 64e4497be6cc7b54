#include "ui/map/NodeOnMapProxy.h"

#include <QGraphicsScene>

#include "ui/map/Canvas.h"
#include "ui/map/ZoomableView.h"

NodeOnMapProxy::NodeOnMapProxy(Canvas* c, const QString& nodeId, const QString& channelId)
    : canvas(c), mapNodeId(nodeId), mapChannelId(channelId) {}

void NodeOnMapProxy::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
    if (canvas) {
        emit canvas->mapNodeHoverChanged(mapNodeId);
        emit canvas->mapTopologyHoverChanged(mapNodeId, mapChannelId);
    }
    QGraphicsProxyWidget::hoverEnterEvent(event);
}

void NodeOnMapProxy::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) {
    if (canvas) {
        emit canvas->mapNodeHoverChanged(QString());
        emit canvas->mapTopologyHoverChanged(QString(), QString());
    }
    QGraphicsProxyWidget::hoverLeaveEvent(event);
}

QVariant NodeOnMapProxy::itemChange(GraphicsItemChange change, const QVariant& value) {
    const QVariant result = QGraphicsProxyWidget::itemChange(change, value);
    if (change == ItemPositionHasChanged) reportPosition();
    return result;
}

void NodeOnMapProxy::reportPosition() {
    if (!canvas || mapNodeId.isEmpty()) return;
    const QRectF sceneRect = canvas->mapView && canvas->mapView->scene() ? canvas->mapView->sceneRect() : QRectF();
    const QPointF centre = sceneBoundingRect().center() - sceneRect.topLeft();
    const int x = roundHalfAwayFromZero(centre.x());
    const int y = roundHalfAwayFromZero(centre.y());
    if (mapChannelId.isEmpty()) canvas->moveNode(mapNodeId, x, y);
    else canvas->moveChannel(mapChannelId, x, y);
}

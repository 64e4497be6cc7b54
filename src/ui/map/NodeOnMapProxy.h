#pragma once
// The scene item that carries one device card on the map and reports its
// moves and hovers to the canvas.
#include <QGraphicsProxyWidget>
#include <QString>

class Canvas;

class NodeOnMapProxy : public QGraphicsProxyWidget {
public:
    NodeOnMapProxy(Canvas* canvas, const QString& mapNodeId, const QString& mapChannelId);

    Canvas* canvas = nullptr;
    QString mapNodeId;
    QString mapChannelId;

    // Tells the canvas where the card's centre is; every move does it.
    void reportPosition();

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
};

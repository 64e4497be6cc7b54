#pragma once
// The map area: a graphics view whose scene holds the canvas and, above it,
// the device cards.
#include <QGraphicsView>

class Canvas;
class QGraphicsScene;

class ZoomableView : public QGraphicsView {
    Q_OBJECT
public:
    explicit ZoomableView(QWidget* parent = nullptr);

    Canvas* canvas = nullptr;  // owned by its proxy in the scene

    // Called together when an area is loaded or the map is cleared.
    void clearMap();
    void removeNodeItems();

private:
    QGraphicsScene* scene_ = nullptr;
};

#pragma once
// The map area: a graphics view whose scene holds the canvas and, above it,
// the device cards. It zooms with the wheel, pans with Ctrl held, routes
// clicks during a link drag to the canvas and can cover the map while it loads.
#include <QGraphicsView>
#include <QPoint>

class Canvas;
class QGraphicsScene;
class QLabel;

class ZoomableView : public QGraphicsView {
    Q_OBJECT
public:
    explicit ZoomableView(QWidget* parent = nullptr);

    Canvas* canvas = nullptr;  // owned by its proxy in the scene
    bool panning = false;
    QPoint lastPanPos;
    QWidget* loadingOverlay = nullptr;
    QLabel* loadingLabel = nullptr;

    // Called together when an area is loaded or the map is cleared.
    void clearMap();
    void removeNodeItems();
    // An empty text keeps the label's previous one.
    void setLoadingOverlayVisible(bool visible, const QString& text);
    // Shows the whole floor plan (the whole map without one) centred in the
    // viewport, at most at the largest zoom. A fit below the smallest zoom
    // becomes the smallest the wheel reaches, so that it can zoom back out.
    void fitFloorPlan();
    double minimumZoom() const { return minimumZoom_; }
    // True from a fit until the user zooms or pans.
    bool isFitted() const { return fitted_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A left press while a link is being dragged: the item under the pointer
    // completes the link, restarts it or ends it on a group area.
    void routeLinkPress(const QPoint& pos);

    QGraphicsScene* scene_ = nullptr;
    double minimumZoom_ = 0.16;
    bool fitted_ = false;
};

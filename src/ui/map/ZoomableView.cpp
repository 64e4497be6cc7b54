#include "ui/map/ZoomableView.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGridLayout>

#include "ui/map/Canvas.h"

ZoomableView::ZoomableView(QWidget* parent) : QGraphicsView(parent) {
    setAcceptDrops(true);
    setRenderHint(QPainter::Antialiasing);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setMouseTracking(true);
    scene_ = new QGraphicsScene(this);
    setStyleSheet(QStringLiteral("QGraphicsView { background-color: transparent; }"));
    if (parentWidget()) parentWidget()->setStyleSheet(QStringLiteral("border-radius: 6px; background-color: white;"));

    canvas = new Canvas;
    auto* grid = new QGridLayout(canvas);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    canvas->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    canvas->setFixedSize(5000, 5000);
    canvas->mapView = this;

    scene_->addWidget(canvas);
    scene_->setSceneRect(canvas->geometry());
    setScene(scene_);
    viewport()->setMouseTracking(true);
    scale(0.16, 0.16);
}

void ZoomableView::clearMap() {
    canvas->groupShapes.clear();
    canvas->clearNodes();
    canvas->update();
}

void ZoomableView::removeNodeItems() {
    const QList<QGraphicsItem*> items = scene_->items();
    for (QGraphicsItem* item : items) {
        auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
        if (!proxy || !proxy->widget() || proxy->widget() == canvas) continue;
        if (!proxy->widget()->property("map_node_id").isValid()) continue;
        scene_->removeItem(proxy);
        proxy->widget()->deleteLater();
    }
}

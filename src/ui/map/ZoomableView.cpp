#include "ui/map/ZoomableView.h"

#include <QCoreApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "ui/map/Canvas.h"

namespace {

constexpr double kInitialZoom = 0.16;
constexpr double kMinZoom = 0.16;
constexpr double kMaxZoom = 1.2;
constexpr double kZoomStep = 1.15;

// The frame's style sheet has no selector, so its white background and
// rounded corners reach the scroll bars too, which then lose their native
// look; they get a complete look of their own instead.
const char* kScrollBarStyle =
    "QScrollBar { background: transparent; border: none; border-radius: 0px; margin: 0px; }"
    "QScrollBar:vertical { width: 10px; }"
    "QScrollBar:horizontal { height: 10px; }"
    "QScrollBar::handle { background: #CBD5E1; border-radius: 3px; margin: 2px; }"
    "QScrollBar::handle:hover { background: #94A3B8; }"
    "QScrollBar::handle:vertical { min-height: 32px; }"
    "QScrollBar::handle:horizontal { min-width: 32px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }";

}  // namespace

ZoomableView::ZoomableView(QWidget* parent) : QGraphicsView(parent) {
    setAcceptDrops(true);
    setRenderHint(QPainter::Antialiasing);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setMouseTracking(true);
    scene_ = new QGraphicsScene(this);
    setStyleSheet(QStringLiteral("QGraphicsView { background-color: transparent; }"));
    if (parentWidget()) parentWidget()->setStyleSheet(QStringLiteral("border-radius: 6px; background-color: white;"));
    horizontalScrollBar()->setStyleSheet(QLatin1String(kScrollBarStyle));
    verticalScrollBar()->setStyleSheet(QLatin1String(kScrollBarStyle));
    // A plain corner, or the style draws a frame mark between the two bars.
    setCornerWidget(new QWidget(this));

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
    scale(kInitialZoom, kInitialZoom);

    loadingOverlay = new QWidget(viewport());
    loadingOverlay->setObjectName(QStringLiteral("mapLoadingOverlay"));
    loadingOverlay->setAttribute(Qt::WA_StyledBackground, true);
    loadingOverlay->setStyleSheet(QStringLiteral(
        "QWidget#mapLoadingOverlay { background-color: rgba(248, 250, 252, 225); }"
        "QLabel#mapLoadingLabel { color: #334155; font-size: 18px; font-weight: 600; background: transparent; }"));
    auto* layout = new QVBoxLayout(loadingOverlay);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    loadingLabel = new QLabel(loadingOverlay);
    loadingLabel->setObjectName(QStringLiteral("mapLoadingLabel"));
    loadingLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(loadingLabel, 0, Qt::AlignCenter);
    layout->addStretch();
    loadingOverlay->setGeometry(viewport()->rect());
    loadingOverlay->hide();

    show();
}

void ZoomableView::setLoadingOverlayVisible(bool visible, const QString& text) {
    if (!loadingOverlay || !loadingLabel) return;
    if (!text.isEmpty()) loadingLabel->setText(text);
    loadingOverlay->setGeometry(viewport()->rect());
    if (visible) {
        loadingOverlay->show();
        loadingOverlay->raise();
    } else {
        loadingOverlay->hide();
    }
}

void ZoomableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        panning = true;
        lastPanPos = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && !canvas->linkSourceChannelId.isEmpty()) {
        routeLinkPress(event->position().toPoint());
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void ZoomableView::routeLinkPress(const QPoint& pos) {
    for (QGraphicsItem* item : items(pos)) {
        QGraphicsItem* carrier = item;
        while (carrier && !dynamic_cast<QGraphicsProxyWidget*>(carrier)) carrier = carrier->parentItem();
        auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(carrier);
        if (!proxy) continue;
        const QWidget* widget = proxy->widget();
        const QString nodeId = widget ? widget->property("map_node_id").toString() : QString();
        const QString channelId = widget ? widget->property("map_channel_id").toString() : QString();
        if (!channelId.isEmpty()) {
            if (!canvas->completeLinkToChannel(channelId)) canvas->startLinkDrag(nodeId, channelId);
            return;
        }
        if (!nodeId.isEmpty()) {
            canvas->startLinkDrag(nodeId, QString());
            return;
        }
        break;
    }
    canvas->completeLinkToArea(mapToScene(pos));
}

void ZoomableView::mouseMoveEvent(QMouseEvent* event) {
    const bool tool = !canvas->linkSourceChannelId.isEmpty() || canvas->activeLassoTool || canvas->eraseMode;
    setCursor(tool ? Qt::CrossCursor : Qt::ArrowCursor);
    if (panning) {
        const QPoint pos = event->position().toPoint();
        const QPointF delta = mapToScene(lastPanPos) - mapToScene(pos);
        // Translation goes through the scroll bars, which the scene's
        // fixed rectangle bounds.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + qRound(delta.x() * transform().m11()));
        verticalScrollBar()->setValue(verticalScrollBar()->value() + qRound(delta.y() * transform().m22()));
        lastPanPos = pos;
        fitted_ = false;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void ZoomableView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        panning = false;
        setCursor(canvas->linkSourceChannelId.isEmpty() ? Qt::ArrowCursor : Qt::CrossCursor);
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void ZoomableView::wheelEvent(QWheelEvent* event) {
    const double factor = event->angleDelta().y() > 0 ? kZoomStep : 1.0 / kZoomStep;
    const double next = transform().m11() * factor;
    // The tolerance lets the wheel come back to a fitted zoom below the usual range.
    if (next >= minimumZoom_ * (1.0 - 1e-9) && next <= kMaxZoom) {
        scale(factor, factor);
        fitted_ = false;
    }
    event->accept();
}

void ZoomableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control) {
        setCursor(Qt::OpenHandCursor);
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void ZoomableView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control) {
        setCursor(Qt::ArrowCursor);
        event->accept();
        return;
    }
    QGraphicsView::keyReleaseEvent(event);
}

void ZoomableView::fitFloorPlan() {
    QRectF target = sceneRect();
    if (!canvas->floorPlan.isNull()) {
        // The Canvas draws the plan centred on itself, at the scene's origin.
        const QSizeF plan = canvas->floorPlan.size();
        target = QRectF(QPointF((canvas->width() - plan.width()) / 2, (canvas->height() - plan.height()) / 2), plan);
    }
    // Room for both scroll bars, whether or not the fitted scene needs them.
    const QSize area = maximumViewportSize()
                       - QSize(verticalScrollBar()->sizeHint().width(), horizontalScrollBar()->sizeHint().height());
    if (target.isEmpty() || area.isEmpty()) return;
    const double fit = std::min({area.width() / target.width(), area.height() / target.height(), kMaxZoom});
    minimumZoom_ = std::min(kMinZoom, fit);
    setTransform(QTransform::fromScale(fit, fit));
    // The scroll bars appear through a queued call; centre once they have.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    centerOn(target.center());
    fitted_ = true;
}

void ZoomableView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    if (loadingOverlay && viewport()) loadingOverlay->setGeometry(viewport()->rect());
    // A plan the user left fitted stays fitted when the window is maximised or resized.
    if (fitted_ && event->size() != event->oldSize()) fitFloorPlan();
}

void ZoomableView::clearMap() {
    // Devices first, so that the areas leave no memberships to recompute.
    canvas->clearNodes();
    canvas->clearGroupShapes();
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

/*
 * Turns a chosen or dropped device into a map node with its card. startPlacement builds a preview
 * from a layout and adds it to the scene; the event filter, installed on both the view and its
 * viewport, then moves, turns, places or cancels it. Clicks and drops meet in placeAt, which
 * builds the same kind of layout, so the preview and the final card agree in size and in how they
 * are held inside the scene. The placing flag gates the pointer and key handling, while drops are
 * taken at any time.
 */
#include "ui/map/DeviceChannelsManager.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <cmath>

#include "ui/map/Canvas.h"
#include "ui/map/DeviceCatalogue.h"
#include "ui/map/DeviceChannelCard.h"
#include "ui/map/DevicesManager.h"
#include "ui/map/ZoomableView.h"

namespace {

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

PlacementLayout buildPlacementLayout(const DeviceCardData& data) {
    PlacementLayout layout;
    // A temporary card is built just to ask its size, so this needs a running QApplication and the
    // GUI thread. The bounds are centred on the placement point: a 66 x 66 card gives (-33, -33,
    // 66, 66).
    const QSize size = DeviceChannelCard(data).size();
    layout.items.append({data, size, QPointF(0, 0)});
    layout.bounds = QRectF(-size.width() / 2.0, -size.height() / 2.0, size.width(), size.height());
    return layout;
}

// The caller owns the returned widget; the cards are its children and go with it.
QWidget* buildPreviewWidget(const PlacementLayout& layout) {
    const QRectF b = layout.bounds;
    if (layout.items.isEmpty() || b.width() <= 0 || b.height() <= 0) return nullptr;
    auto* widget = new QWidget;
    widget->setAttribute(Qt::WA_TranslucentBackground, true);
    widget->setAttribute(Qt::WA_StyledBackground, false);
    widget->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    widget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    widget->setFixedSize(static_cast<int>(std::ceil(b.width())), static_cast<int>(std::ceil(b.height())));
    // Distance from the widget's top left corner to the placement point, which updatePreview reads
    // back to keep that point under the pointer.
    widget->setProperty("placement_anchor_offset", QPointF(b.width() / 2, b.height() / 2));
    for (const PlacementItem& item : layout.items) {
        auto* card = new DeviceChannelCard(item.data, widget);
        card->setEnabled(false);
        card->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        // Offsets name card centres counted from the placement point, while move wants a top left
        // corner counted from the widget's. For a single 66 x 66 card that is 0 - 33 + 33 = 0.
        card->move(roundHalfAway(item.offset.x() - item.size.width() / 2.0 - b.left()),
                   roundHalfAway(item.offset.y() - item.size.height() / 2.0 - b.top()));
        card->show();
    }
    return widget;
}

DeviceChannelsManager::DeviceChannelsManager(DevicesManager* owner_, ZoomableView* view_)
    : owner(owner_), view(view_) {
    // Without a view no filter is installed and the object stays idle.
    if (!view) return;
    view->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
    // Tracking makes move events arrive with no button held, which the preview needs to follow the
    // pointer.
    view->setMouseTracking(true);
    view->viewport()->setMouseTracking(true);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

DeviceChannelsManager::~DeviceChannelsManager() {
    if (preview) {
        // removeItem hands ownership of the item back from the scene, so the delete has to follow.
        // The proxy takes its embedded widget with it.
        if (preview->scene()) preview->scene()->removeItem(preview);
        delete preview;
    }
}

void DeviceChannelsManager::startPlacement(const DeviceCardData& data) {
    if (!view || !view->scene()) return;
    // Must be set before updatePreview below, which does nothing while no placement runs.
    placing = true;
    keepPlacing = false;
    placementData = data;
    rotation = 0;
    // An earlier preview is dropped here by hand. cancelPlacement would also uncheck the palette
    // buttons, including the one whose toggle started this placement.
    if (preview) {
        if (preview->scene()) preview->scene()->removeItem(preview);
        preview->deleteLater();
        preview = nullptr;
    }
    QWidget* widget = buildPreviewWidget(buildPlacementLayout(data));
    if (!widget) {
        placing = false;
        return;
    }
    preview = new QGraphicsProxyWidget;
    preview->setWidget(widget);
    preview->setAcceptedMouseButtons(Qt::NoButton);
    preview->setOpacity(0.75);
    preview->setZValue(3000);
    view->scene()->addItem(preview);
    // Puts the preview under the pointer at once instead of waiting for the first mouse move.
    updatePreview(view->viewport()->mapFromGlobal(QCursor::pos()));
    view->viewport()->setCursor(Qt::CrossCursor);
    // Escape, R and the release of Shift reach the filter only while the view has the keyboard
    // focus.
    view->setFocus(Qt::OtherFocusReason);
}

void DeviceChannelsManager::updatePreview(const QPoint& viewportPos) {
    if (!placing || !preview || !view) return;
    const QPointF p = view->mapToScene(viewportPos);
    const QRectF s = view->sceneRect();
    const QRectF b = preview->boundingRect();
    QPointF anchor;
    if (QWidget* w = preview->widget()) anchor = w->property("placement_anchor_offset").toPointF();
    // A missing property reads as a null point; the middle of the preview then serves as anchor.
    if (anchor.isNull()) anchor = QPointF(b.width() / 2, b.height() / 2);
    if (b.width() <= s.width() && b.height() <= s.height() && s.width() > 0 && s.height() > 0) {
        // Keeps the whole preview in the scene. With a scene from 0 to 1000, a preview 66 wide and
        // the pointer at 990, the wanted left edge 957 is held back to 934.
        preview->setPos(std::max(std::min(p.x() - anchor.x(), s.x() + s.width() - b.width()), s.x()),
                        std::max(std::min(p.y() - anchor.y(), s.y() + s.height() - b.height()), s.y()));
        preview->show();
    } else {
        // Hiding also blocks placement: a left click while the preview is hidden ends the
        // placement without adding a device.
        preview->hide();
    }
}

void DeviceChannelsManager::placeAt(const DeviceCardData& data, const QPointF& scenePos) {
    if (!view || !view->scene() || !view->canvas) return;
    Canvas* canvas = view->canvas;
    const PlacementLayout layout = buildPlacementLayout(data);
    if (layout.items.isEmpty()) return;
    const QRectF s = view->sceneRect();
    const QRectF l = layout.bounds;
    double x = scenePos.x(), y = scenePos.y();
    if (l.width() > 0 && l.height() > 0 && s.width() > 0 && s.height() > 0) {
        // Keep the card inside the scene; centre it when it cannot fit.
        const double minX = s.x() - l.x(), maxX = s.x() + s.width() - (l.x() + l.width());
        const double minY = s.y() - l.y(), maxY = s.y() + s.height() - (l.y() + l.height());
        x = minX > maxX ? s.center().x() : std::max(std::min(scenePos.x(), maxX), minX);
        y = minY > maxY ? s.center().y() : std::max(std::min(scenePos.y(), maxY), minY);
    }
    // Node positions are whole numbers counted from the scene's top left corner, hence the
    // subtraction of s.x() and s.y().
    MapNode node = canvas->addNode(data, data.lightModels, data.channelCount, roundHalfAway(x - s.x()),
                                   roundHalfAway(y - s.y()), nodeTypeText(data.kind));
    if (node.mapNodeId.isEmpty()) return;  // no id left
    // Sensors with several channels keep the channel positions that addNode gave them. For other
    // devices the loop stops at the shorter list, and as the layout holds one item, at most the
    // first channel is moved.
    if (!(deviceKindWord(data) == QLatin1String("sensor") && data.channelCount > 1)) {
        for (qsizetype i = 0; i < layout.items.size() && i < node.channels.size(); ++i) {
            const QPointF& o = layout.items[i].offset;
            canvas->moveChannel(node.channels[i].mapChannelId, roundHalfAway(x + o.x() - s.x()),
                                roundHalfAway(y + o.y() - s.y()));
        }
    }
    // The local node is a separate object, so the rotation is written to the record found by id;
    // the local one is used only when none is found.
    MapNode* stored = canvas->findNode(node.mapNodeId);
    if (stored) {
        stored->rotation = rotation;
        canvas->createNodeCard(*stored);
    } else {
        node.rotation = rotation;
        canvas->createNodeCard(node);
    }
    canvas->refreshLinkLines();
}

void DeviceChannelsManager::cancelPlacement() {
    // Ends the recursion: unchecking the buttons below comes back here through their toggled
    // signal. That works because placing and preview are cleared before the owner is called.
    if (!placing && !preview) return;
    placing = false;
    keepPlacing = false;
    if (view) view->viewport()->unsetCursor();
    if (preview) {
        if (preview->scene()) preview->scene()->removeItem(preview);
        preview->deleteLater();
        preview = nullptr;
    }
    if (owner) owner->uncheckDeviceButtons();
}

bool DeviceChannelsManager::eventFilter(QObject* watched, QEvent* event) {
    if (!view) return QObject::eventFilter(watched, event);
    const bool atViewport = watched == view->viewport();
    const bool atView = atViewport || watched == view;
    const QEvent::Type type = event->type();

    if (placing && atViewport) {
        if (type == QEvent::MouseMove) {
            updatePreview(static_cast<QMouseEvent*>(event)->position().toPoint());
            // Not consumed, so the view still sees the move.
            return false;
        }
        if (type == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                const QPointF scenePos = view->mapToScene(mouse->position().toPoint());
                if (view->sceneRect().contains(scenePos) && preview && preview->isVisible()) {
                    placeAt(placementData, scenePos);
                    // With Shift held the preview stays for the next click; otherwise control
                    // falls through to cancelPlacement. A click outside the scene ends the
                    // placement even with Shift.
                    if (mouse->modifiers() & Qt::ShiftModifier) {
                        keepPlacing = true;
                        return true;
                    }
                }
                cancelPlacement();
                return true;
            }
            if (mouse->button() == Qt::RightButton) {
                cancelPlacement();
                return true;
            }
        }
    }
    if (placing && atView && type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            cancelPlacement();
            return true;
        }
        if (key == Qt::Key_R) {
            // Stays within 0 to 359: 315 + 45 wraps to 0.
            rotation = ((rotation + 45) % 360 + 360) % 360;
            if (preview) {
                // Turns the preview about its centre; the default origin is the top left corner.
                preview->setTransformOriginPoint(preview->boundingRect().center());
                preview->setRotation(rotation);
            }
            return true;
        }
    }
    // keepPlacing is set only by a click with Shift, so letting go of Shift before the first
    // device is placed does not end the placement.
    if (placing && keepPlacing && atView && type == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) {
        cancelPlacement();
        return true;
    }
    if (type == QEvent::DragEnter || type == QEvent::DragMove) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData() && drag->mimeData()->hasFormat(QLatin1String(deviceChannelsMimeType))) {
            drag->acceptProposedAction();
            return true;
        }
    }
    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData() && drop->mimeData()->hasFormat(QLatin1String(deviceChannelsMimeType))) {
            handleDrop(drop, watched);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void DeviceChannelsManager::handleDrop(QDropEvent* event, QObject* watched) {
    DeviceCardData data;
    if (!readDeviceChannelsMimeData(event->mimeData()->data(QLatin1String(deviceChannelsMimeType)), data)) return;
    QPoint pos = event->position().toPoint();
    auto* widget = qobject_cast<QWidget*>(watched);
    // The event's position is relative to the widget that received it, while mapToScene expects
    // viewport coordinates.
    if (widget && widget != view->viewport()) pos = view->viewport()->mapFromGlobal(widget->mapToGlobal(pos));
    const QPointF scenePos = view->mapToScene(pos);
    if (!view->sceneRect().contains(scenePos)) return;
    placeAt(data, scenePos);
    event->acceptProposedAction();
}

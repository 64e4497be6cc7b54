// The card's gestures: moving it, channel clicks, link picking and dragging,
// its context menu and its per-channel tool tips.
#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsProxyWidget>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include "ui/common/Dialogs.h"
#include "ui/map/Canvas.h"
#include "ui/map/DeviceChannelCard.h"
#include "ui/map/ZoomableView.h"

// Either list being non-empty means the canvas is offering targets; clicks then serve linking, and
// double clicks are checked against the targets.
bool DeviceChannelCard::canvasOffersLinkTargets() const {
    return canvas && (!canvas->linkageTargetNodeIds.isEmpty() || !canvas->linkageTargetChannelIds.isEmpty());
}

void DeviceChannelCard::updateHoverCursor() {
    setCursor(hoveredChannelId.isEmpty() ? Qt::OpenHandCursor : Qt::PointingHandCursor);
}

void DeviceChannelCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QString channel = channelAt(event->position());
    // While a link is being drawn, a press on a channel first tries to end the link there. If the
    // canvas refuses, this channel becomes the new source. A press beside the channels falls
    // through to the ordinary press below.
    if (canvas && !canvas->linkSourceChannelId.isEmpty()) {
        clickPending = false;
        ++clickSerial;
        if (!channel.isEmpty()) {
            if (!canvas->completeLinkToChannel(channel)) canvas->startLinkDrag(nodeId(), channel);
            event->accept();
            return;
        }
    }
    pressPos = event->position().toPoint();
    moved = false;
    clickPending = true;
    // Raising the serial cancels a click still waiting from an earlier release.
    ++clickSerial;
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

// Without the left button this only tracks the hovered channel, repainting when it changes. With
// the button down it drags the card.
void DeviceChannelCard::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        const QString channel = channelAt(event->position());
        if (channel != hoveredChannelId) {
            hoveredChannelId = channel;
            updateHoverCursor();
            update();
        }
        return;
    }
    // Movement shorter than the platform's drag distance is treated as jitter, so the press can
    // still become a click.
    if ((event->position().toPoint() - pressPos).manhattanLength() < QApplication::startDragDistance()) return;
    clickPending = false;
    if (QGraphicsProxyWidget* item = graphicsProxyWidget()) {
        // The grabbed point follows the pointer: both through the card's
        // transform, which holds its rotation.
        item->setPos(item->pos() + item->mapToScene(event->position()) - item->mapToScene(QPointF(pressPos)));
    }
    moved = true;
    event->accept();
}

void DeviceChannelCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QString channel = channelAt(event->position());
    const bool dimmer = deviceTypeName(data_).compare(QLatin1String("Dimmer"), Qt::CaseInsensitive) == 0;
    // A click is reported only for a press that did not drag, and not while link targets are
    // offered. Dimmers never report a single click.
    const bool clickDue = clickPending && !moved && canvas && !canvasOffersLinkTargets() && !dimmer;
    if (clickDue) {
        hoveredChannelId = channel;
        updateHoverCursor();
        clickPending = false;
        moved = false;
        update();
        if (!channel.isEmpty()) {
            // Wait for a possible double click; a later press or double click raises the serial.
            const quint64 serial = clickSerial;
            const QString node = nodeId();
            // The timer belongs to the card, so it dies with it. In a double click the first
            // release starts the timer with serial 5, say; the second press raises it to 6, and
            // the comparison drops the click.
            QTimer::singleShot(QApplication::doubleClickInterval(), this, [this, serial, node, channel] {
                if (serial == clickSerial && canvas) emit canvas->mapNodeClicked(node, channel);
            });
        }
    } else {
        updateHoverCursor();
    }
    event->accept();
}

void DeviceChannelCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Clearing this keeps the release that follows a double click from counting as another click.
    clickPending = false;
    ++clickSerial;
    QString channel = channelAt(event->position());
    if (canvasOffersLinkTargets()) {
        // Between channels the node as a whole may still be a target; the canvas then names the
        // channel to use for this card.
        if (channel.isEmpty() && canvas->isLinkTarget(nodeId(), QString())) channel = canvas->linkTargetChannelOfCard(this);
        if (canvas->isLinkTarget(nodeId(), channel)) {
            emit canvas->mapLinkTargetClicked(nodeId(), channel);
            event->accept();
            return;
        }
    }
    // Reached as well when targets are offered but this card is not one of them: the double click
    // then starts a link from the channel under the pointer.
    if (canvas && !channel.isEmpty() && canvas->startLinkDrag(nodeId(), channel)) {
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void DeviceChannelCard::leaveEvent(QEvent* event) {
    if (!hoveredChannelId.isEmpty()) {
        hoveredChannelId.clear();
        setCursor(Qt::OpenHandCursor);
        update();
    }
    QWidget::leaveEvent(event);
}

// Only tool tip events with a canvas are handled here; the rest goes to QWidget. An empty text
// also hides a tip left over from another channel.
bool DeviceChannelCard::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip || !canvas) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QString channel = channelAt(help->pos());
    const QString text = canvas->channelToolTipText(nodeId(), channel);
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        applyToolTipStyle();
        // The rectangle limits the tip to its channel: Qt hides it once the pointer leaves that
        // area, so the neighbouring channel can show its own.
        QToolTip::showText(help->globalPos(), text, this, channelRect(channel).toAlignedRect());
        event->accept();
    }
    return true;
}

void DeviceChannelCard::contextMenuEvent(QContextMenuEvent* event) {
    QWidget* parent = canvas && canvas->mapView ? canvas->mapView->window() : QApplication::activeWindow();
    QMenu menu(parent);
    menu.setProperty("dialogTheme", true);
    menu.setMinimumWidth(180);
    QString channel = channelAt(event->pos());
    // A right click beside the channels still needs a channel for the link entries, so the canvas
    // picks one, or the card's own property serves when there is no canvas.
    if (channel.isEmpty()) channel = canvas ? canvas->linkTargetChannelOfCard(this) : property("map_channel_id").toString();
    const QString node = nodeId();

    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    if (canvas) {
        QMenu* link = menu.addMenu(QStringLiteral("Link to mesh"));
        // Whoever handles the signal fills the submenu, and has to do so before the emit returns
        // because the menu opens right after.
        emit canvas->populateMapMeshLinkMenuRequested(node, channel, link);
    }
    QAction* unlink = nullptr;
    if (canvas && canvas->isMapTargetLinked(node, channel)) unlink = menu.addAction(QStringLiteral("Unlink"));

    // exec runs its own event loop, during which the card may be destroyed. The guard turns null
    // then, and no member may be touched.
    QPointer<DeviceChannelCard> self(this);
    QAction* chosen = menu.exec(QCursor::pos());
    if (!self) return;
    // Closing the menu without a choice gives null, and unlink is null too when the entry was not
    // offered, so chosen must be tested before the two are compared.
    if (chosen && chosen == unlink && canvas) emit canvas->mapNodeUnlinkRequested(node, channel);
    if (chosen && chosen == remove) askDelete();
}

void DeviceChannelCard::askDelete() {
    const auto answer = ui::question(this, QStringLiteral("Delete Device"),
                                     QStringLiteral("Are you sure you want to delete this device?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    const QString node = nodeId();
    if (answer != QMessageBox::Yes || node.isEmpty() || !canvas) return;
    // Deleting the node destroys this card: not from inside its own handler.
    Canvas* map = canvas;
    // The canvas is the timer's context and the lambda holds only the canvas and the node id, so
    // nothing in it refers to the card being deleted.
    QTimer::singleShot(0, map, [map, node] { map->deleteNode(node); });
}

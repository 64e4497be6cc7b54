/*
 * Computes a popup's position from global anchor corners and a screen's available geometry, then
 * moves the widget there. The arithmetic is kept apart from the screen lookup, so it needs no
 * widget.
 */
#include "ui/control/PopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {
constexpr int kGap = 6;
}

QPoint popupPositionNearAnchor(const QSize& popupSize, const QPoint& topRight, const QPoint& bottomRight,
                               const QRect& area) {
    int x = topRight.x() - popupSize.width();
    int y = topRight.y() - popupSize.height() - kGap;
    // QRect::right() is left + width - 1, hence the + 1. The outer max pins a popup wider than the
    // area to its left edge.
    const int maxX = std::max(area.left(), area.right() + 1 - popupSize.width());
    const int maxY = std::max(area.top(), area.bottom() + 1 - popupSize.height());
    x = std::max(area.left(), std::min(x, maxX));
    if (y < area.top()) {
        // With top 200, bottom 224 and a popup 300 high, y is -106 above the area's top 0, so it
        // becomes 230.
        y = bottomRight.y() + kGap;
        if (y > maxY) y = area.top();
    } else {
        y = std::min(y, maxY);
    }
    return {x, y};
}

void positionPopupNearAnchor(QWidget* popup, QWidget* anchor) {
    if (!popup || !anchor) return;
    const QPoint topRight = anchor->mapToGlobal(QPoint(anchor->width(), 0));
    const QPoint bottomRight = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
    QScreen* screen = QGuiApplication::screenAt(anchor->mapToGlobal(anchor->rect().center()));
    // screenAt() returns null when the anchor's centre lies on no screen, so the widget's own
    // screen is tried next.
    if (!screen) screen = anchor->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) {
        popup->move(topRight.x() - popup->width(), topRight.y() - popup->height() - kGap);
        return;
    }
    popup->move(popupPositionNearAnchor(popup->size(), topRight, bottomRight, screen->availableGeometry()));
}

int popupHeightLimitFor(int availableHeight) { return std::max(availableHeight - 48, 480); }

int popupHeightLimit(const QWidget* parent) {
    QScreen* screen = parent ? parent->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return popupHeightLimitFor(screen ? screen->availableGeometry().height() : 900);
}

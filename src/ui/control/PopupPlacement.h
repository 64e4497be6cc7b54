#pragma once
// Where a popup opened from a small button goes: right-aligned with the
// anchor just above it, inside the anchor's screen, below it when there is
// no room above.
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a popup of `popupSize` goes next to an anchor whose top-right and
// bottom-right corners are `topRight` and `bottomRight` (global), on a screen
// whose available geometry is `available`.
QPoint popupPositionNearAnchor(const QSize& popupSize, const QPoint& topRight, const QPoint& bottomRight,
                               const QRect& available);
// Moves the popup there; nothing when either widget is missing.
void positionPopupNearAnchor(QWidget* popup, QWidget* anchor);

// The tallest a control popup may be: its screen's available height less a
// margin, but never below 480. Without a screen 900 is assumed.
int popupHeightLimitFor(int availableHeight);
int popupHeightLimit(const QWidget* parent);

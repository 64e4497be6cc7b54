#pragma once
// Where a popup opened from a small button goes: right-aligned with the
// anchor just above it, inside the anchor's screen, below it when there is
// no room above.
class QWidget;

void positionPopupNearAnchor(QWidget* popup, QWidget* anchor);

// The tallest a control popup may be: its screen's available height less a
// margin, but never below 480. Without a screen 900 is assumed.
int popupHeightLimitFor(int availableHeight);
int popupHeightLimit(const QWidget* parent);

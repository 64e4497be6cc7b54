#pragma once
// The parts every control popup shares: the header's layout, its bold title,
// the "×" close button and the scroll area around the content.
#include <QString>

class PopupWindowHeader;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QWidget;

void makeBoldLarger(QLabel* label, int extraPoints);
QHBoxLayout* makePopupHeaderLayout(PopupWindowHeader* header);
QLabel* makePopupTitleLabel(const QString& text);
QToolButton* makePopupCloseButton(const QString& objectName, const QString& accessibleName);
QScrollArea* makePopupScrollArea(QWidget* parent, const QString& objectName);

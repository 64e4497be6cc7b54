#include "ui/common/EllipsisToolButton.h"

#include <QMenu>

EllipsisToolButton::EllipsisToolButton(QWidget* parent) : QToolButton(parent)
{
    setText(QString(QChar(0x22EE)));
    setToolTip(QStringLiteral("More actions"));
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(15, 30);
    setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 4px; background: transparent; color: #475569;"
        " font-size: 22px; padding: 0px; }"
        "QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(this);
    menu->setCursor(Qt::PointingHandCursor);
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background-color: white; border: 1px solid #CBD5E1; padding: 4px 8px; }"
        "QMenu::item { padding: 6px 0px 6px 8px; color: #1E293B; }"
        "QMenu::item:selected { background-color: #F1F5F9; }"));
    setMenu(menu);
}

#include "ui/common/ToolTextButton.h"

ToolTextButton::ToolTextButton(QWidget* parent) : QToolButton(parent)
{
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFixedSize(40, 40);
    setStyleSheet(QStringLiteral(
        "QToolButton { background-color: #707581; border-bottom: 1px solid #3F4652;"
        " border-right: 1px solid #3F4652; border-radius: 6px; padding: 5px; margin: 5px; font-size: 10px;"
        " color: #fff; font-weight: bold; }"
        "QToolButton:hover { background-color: #606672; }"
        "QToolButton:pressed { background-color: #4F5662; }"
        "QToolButton:disabled { background-color: #C4C8D0; border-bottom: 1px solid #8A909C;"
        " border-right: 1px solid #8A909C; }"
        "QToolTip { background-color: white; color: black; }"));
}

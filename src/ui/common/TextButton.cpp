#include "ui/common/TextButton.h"

#include <QDialog>
#include <QEvent>
#include <QGraphicsOpacityEffect>

namespace {

const char* const kDarkStyle =
    "QPushButton { background-color: #707581; border-bottom: 1px solid #3F4652;"
    " border-right: 1px solid #3F4652; border-radius: 6px; padding: 5px; font-size: 10px;"
    " color: #fff; font-weight: bold; }"
    "QPushButton:hover { background-color: #606672; }"
    "QPushButton:pressed { background-color: #4F5662; }"
    "QToolTip { background-color: white; color: black; }";

bool insideDialog(const QWidget* widget)
{
    const QWidget* top = widget ? widget->window() : nullptr;
    return qobject_cast<const QDialog*>(top) != nullptr;
}

}  // namespace

TextButton::TextButton(QWidget* parent, bool small) : QPushButton(parent)
{
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    if (!insideDialog(parent)) setStyleSheet(QString::fromLatin1(kDarkStyle));
    if (small) {
        setIconSize(QSize(12, 12));
        setFixedSize(20, 20);
    } else {
        setIconSize(QSize(16, 16));
    }
}

void TextButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(isEnabled() ? 1.0 : 0.4);
        setGraphicsEffect(effect);  // deletes the previous effect
    }
    QPushButton::changeEvent(event);
}

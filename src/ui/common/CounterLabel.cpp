#include "ui/common/CounterLabel.h"

CounterLabel::CounterLabel(QWidget* parent) : QLabel(parent)
{
    setStyleSheet(QStringLiteral(
        "QLabel { min-width: 20px; min-height: 24px; color: #0F172A; background-color: #F8FAFC; border: none;"
        " border-radius: 6px; padding: 0 6px; font-size: 10px; font-weight: 600; }"));
    setText(QStringLiteral("0"));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setMinimumSize(32, 24);
    setMaximumHeight(24);
    setAlignment(Qt::AlignCenter);
    adjustSize();
}

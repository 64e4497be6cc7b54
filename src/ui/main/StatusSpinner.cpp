#include "ui/main/StatusSpinner.h"

#include <QPainter>

StatusSpinner::StatusSpinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(14, 14);
    timer.setInterval(80);
    connect(&timer, &QTimer::timeout, this, [this] {
        angle = (angle + 30) % 360;
        update();
    });
}

void StatusSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QStringLiteral("#2563EB")), 2, Qt::SolidLine, Qt::RoundCap));
    // Angles in sixteenths of a degree; positive spans run counter-clockwise.
    painter.drawArc(rect().adjusted(2, 2, -2, -2), (90 - angle) * 16, 270 * 16);
}

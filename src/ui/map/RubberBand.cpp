#include "ui/map/RubberBand.h"

#include <QPainter>

void RubberBand::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(QBrush(color), 6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(QColor(color.red(), color.green(), color.blue(), 50));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

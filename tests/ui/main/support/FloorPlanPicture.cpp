#include "support/FloorPlanPicture.h"

#include <QDir>
#include <QImage>
#include <QPainter>

namespace maintest {

QString floorPlanPicture(const QString& folder, QSize size)
{
    QImage plan(size, QImage::Format_RGB32);
    plan.fill(QColor(QStringLiteral("#F1F5F9")));
    QPainter p(&plan);
    p.setPen(QPen(QColor(QStringLiteral("#475569")), 6));
    const int w = size.width(), h = size.height();
    p.drawRect(3, 3, w - 6, h - 6);
    p.drawLine(w / 2, 3, w / 2, h * 3 / 5);
    p.drawLine(3, h * 3 / 5, w * 3 / 4, h * 3 / 5);
    p.end();
    const QString path = QDir(folder).filePath(QStringLiteral("plan_%1x%2.png").arg(w).arg(h));
    plan.save(path);
    return path;
}

}  // namespace maintest

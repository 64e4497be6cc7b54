#include "ui/common/HelperFunc.h"

#include <QPainter>

namespace HelperFunc {

QPixmap tintPixmap(const QPixmap& source, const QColor& color)
{
    if (source.isNull()) return {};
    QPixmap tinted(source.size());
    tinted.setDevicePixelRatio(source.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, source);
    // SourceIn keeps the source's alpha and replaces its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    return tinted;
}

}  // namespace HelperFunc

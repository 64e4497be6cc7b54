#include "ui/groups/PictureText.h"

#include <QBuffer>
#include <QtDebug>

namespace HelperFunc {

QString pixmapToBase64(const QPixmap& pixmap) {
    if (pixmap.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.save(&buffer, "PNG")) qDebug() << "Failed to save pixmap to buffer.";
    return QString::fromLatin1(bytes.toBase64());
}

QPixmap pixmapFromBase64(const QString& text) {
    if (text.isEmpty()) return {};
    QPixmap pixmap;
    if (!pixmap.loadFromData(QByteArray::fromBase64(text.toLatin1()), "PNG")) return {};
    return pixmap;
}

}  // namespace HelperFunc

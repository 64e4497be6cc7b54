#pragma once
// Pictures as text for stored records: PNG data in Base64.
#include <QPixmap>
#include <QString>

namespace HelperFunc {

// Empty text for a null pixmap.
QString pixmapToBase64(const QPixmap& pixmap);
// A null pixmap for empty text or data that is not a PNG picture.
QPixmap pixmapFromBase64(const QString& text);

}  // namespace HelperFunc

#pragma once
// Small picture helpers shared by the panels.
#include <QColor>
#include <QPixmap>

namespace HelperFunc {

// A copy in which every non-transparent pixel takes `color` (its own alpha
// kept, so anti-aliased edges stay smooth). A null pixmap gives a null pixmap.
QPixmap tintPixmap(const QPixmap& source, const QColor& color);

}  // namespace HelperFunc

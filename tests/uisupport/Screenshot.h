#pragma once
#include <QString>

class QWidget;

namespace uitest {

// Renders `widget` (shown offscreen first if it is hidden, and laid out) and
// saves it as <build>/screenshots/<name>.png. Returns the path, empty on failure.
QString saveScreenshot(QWidget* widget, const QString& name);

}  // namespace uitest

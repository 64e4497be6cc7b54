#pragma once
// The application's look on Qt 6.4: the Fusion style with a light palette
// (Qt 6.4 has no colour-scheme API), and the font families the windows name
// mapped to ones installed on Linux.
#include <QString>

class QApplication;

namespace ui {

void applyLook(QApplication& app);

// "Segoe UI", "Arial" and the like become an installed metric-compatible
// family (Liberation Sans, else DejaVu Sans); other names pass unchanged.
QString fontFamily(const QString& requested);

}  // namespace ui

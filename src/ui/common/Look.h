#pragma once
// The application's look on Qt 6.4: the Fusion style with a light palette
// (Qt 6.4 has no colour-scheme API), and the font families the windows name
// mapped to ones installed on Linux.
#include <QString>

class QApplication;

namespace ui {

// Fusion, the light palette, the mapped font and the application style
// sheet (":/DORNAX/styles/dialogs.qss"), which dialogs and panels select
// looks of through their "dialogRole" and "dialogTheme" properties.
void applyLook(QApplication& app);

// The application style sheet's text; empty when the resource is missing.
QString applicationStyleSheet();

// "Segoe UI", "Arial" and the like become an installed metric-compatible
// family (Liberation Sans, else DejaVu Sans); other names pass unchanged.
QString fontFamily(const QString& requested);

}  // namespace ui

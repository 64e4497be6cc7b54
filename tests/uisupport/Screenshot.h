#pragma once
#include <QString>
#include <QStringList>

class QWidget;

namespace uitest {

// Renders `widget` (shown offscreen first if it is hidden, and laid out) and
// saves it as <build>/screenshots/<name>.png. Returns the path, empty on failure.
QString saveScreenshot(QWidget* widget, const QString& name);

// Every shown widget under `parent` that sticks out of its parent: cut at an
// edge, or partly hidden. What a scroll area holds may run beyond its viewport.
QStringList clippedWidgets(const QWidget* parent);

}  // namespace uitest

#pragma once
// Menu icons: pictures from the resource folder tinted the menus' grey.
#include <QIcon>
#include <QString>
#include <QStyle>

class QWidget;

// ":/DORNAX/assets" + `file` tinted "#636874"; a null icon when missing.
QIcon menuIcon(const QString& file);
// `menuIcon`, else the theme icon `themeName` (when given), else the
// widget style's standard icon.
QIcon menuIcon(const QString& file, const QString& themeName, QStyle::StandardPixmap fallback, const QWidget* widget);

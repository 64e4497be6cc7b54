#include "ui/main/MenuIcons.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include "ui/common/HelperFunc.h"

QIcon menuIcon(const QString& file)
{
    const QPixmap picture = QIcon(QStringLiteral(":/DORNAX/assets") + file).pixmap(QSize(32, 32));
    if (picture.isNull()) return {};
    return QIcon(HelperFunc::tintPixmap(picture, QColor(QStringLiteral("#636874"))));
}

QIcon menuIcon(const QString& file, const QString& themeName, QStyle::StandardPixmap fallback, const QWidget* widget)
{
    QIcon icon = menuIcon(file);
    if (icon.isNull() && !themeName.isEmpty()) icon = QIcon::fromTheme(themeName);
    if (icon.isNull()) icon = (widget ? widget->style() : QApplication::style())->standardIcon(fallback);
    return icon;
}

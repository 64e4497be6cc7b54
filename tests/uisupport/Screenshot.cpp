#include "uisupport/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace uitest {

QString saveScreenshot(QWidget* widget, const QString& name)
{
    if (!widget)
        return {};
    if (!widget->isVisible())
        widget->show();
    // Lets layouts, style polish and pending paints settle before grabbing.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    const QString folder = QStringLiteral(TAVRIX_SCREENSHOT_DIR);
    if (!QDir().mkpath(folder))
        return {};
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace uitest

/*
 * Helps to check the look of widgets in two ways: a depth-first walk that reports children
 * reaching outside their parent, and a grab of the rendered widget into a PNG file. The walk
 * judges only visible widgets, so the tree has to be shown first.
 */
#include "uisupport/Screenshot.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace uitest {

namespace {

void collectClipped(const QWidget* parent, QStringList& out)
{
    const auto* scroll = qobject_cast<const QAbstractScrollArea*>(parent);
    for (const QObject* o : parent->children()) {
        const auto* child = qobject_cast<const QWidget*>(o);
        // Windows are skipped because their geometry is in screen coordinates, not the parent's.
        if (!child || !child->isVisible() || child->isWindow() || child->size().isEmpty()) continue;
        // Skipping the viewport also skips everything inside it.
        if (scroll && child == scroll->viewport()) continue;
        // Allows one pixel on each side: in a parent 100 wide, a child at x -1 with width 102
        // still passes.
        if (!parent->rect().adjusted(-1, -1, 1, 1).contains(child->geometry()))
            out << QStringLiteral("%1 in %2: %3,%4 %5x%6 of %7x%8")
                       .arg(child->objectName(), parent->objectName())
                       .arg(child->x())
                       .arg(child->y())
                       .arg(child->width())
                       .arg(child->height())
                       .arg(parent->width())
                       .arg(parent->height());
        collectClipped(child, out);
    }
}

}  // namespace

QStringList clippedWidgets(const QWidget* parent)
{
    QStringList out;
    if (parent)
        collectClipped(parent, out);
    return out;
}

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
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return {};
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace uitest

#include "ui/map/TrashButton.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

#include "ui/common/HelperFunc.h"

namespace {

void acceptText(QDropEvent* event) {
    if (event->mimeData() && event->mimeData()->hasText()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

}  // namespace

TrashButton::TrashButton(QWidget* parent) : QPushButton(parent) {
    setCheckable(false);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(85, 85);
    setIconSize(QSize(25, 25));
    const QPixmap bin(QStringLiteral(":/DORNAX/assets/trash.svg"));
    setIcon(QIcon(HelperFunc::tintPixmap(bin, QColor(QStringLiteral("#4B5870")))));
    setAcceptDrops(true);
}

void TrashButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit buttonPressed();
    QPushButton::mousePressEvent(event);
}

void TrashButton::dragEnterEvent(QDragEnterEvent* event) { acceptText(event); }

void TrashButton::dragMoveEvent(QDragMoveEvent* event) { acceptText(event); }

void TrashButton::dropEvent(QDropEvent* event) { acceptText(event); }

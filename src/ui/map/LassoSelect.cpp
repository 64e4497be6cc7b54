#include "ui/map/LassoSelect.h"

#include <QApplication>
#include <QMouseEvent>

#include "ui/map/RubberBand.h"

void LassoSelect::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) startBand(event->position().toPoint());
}

void LassoSelect::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) dragBand(event->position().toPoint());
}

void LassoSelect::mouseReleaseEvent(QMouseEvent*) { finishBand(); }

QColor LassoSelect::bandColour() const { return QColor(QStringLiteral("#0078D7")); }

void LassoSelect::startBand(const QPoint& pos) {
    pressOrigin = pos;
    bandDragged = false;
    if (!rubberBand) rubberBand = new RubberBand(this);
    rubberBand->color = bandColour();
    rubberBand->setGeometry(QRect(pressOrigin, QSize()));
    rubberBand->show();
}

void LassoSelect::dragBand(const QPoint& pos) {
    if ((pos - pressOrigin).manhattanLength() <= QApplication::startDragDistance()) return;
    bandDragged = true;
    if (rubberBand) rubberBand->setGeometry(QRect(pressOrigin, pos).normalized());
}

void LassoSelect::finishBand() {
    if (!bandDragged || !rubberBand) return;
    rubberBand->hide();
    if (applyBand(rubberBand->geometry())) bandDragged = false;
}

#include "ui/common/PopupWindowHeader.h"

#include <QMouseEvent>
#include <QPainter>

PopupWindowHeader::PopupWindowHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("popupWindowHeader"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "QWidget#popupWindowHeader {  background: #FFFFFF;  border-top-left-radius: 7px;"
        "  border-top-right-radius: 7px;}"));
    setCursor(Qt::SizeAllCursor);
}

void PopupWindowHeader::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Covers the seam between the rounded header and the window body below.
    QPainter painter(this);
    painter.fillRect(QRect(0, qMax(0, height() - 2), width(), 2), QColor(QStringLiteral("#FFFFFF")));
}

void PopupWindowHeader::mousePressEvent(QMouseEvent* event)
{
    QWidget* top = window();
    if (event->button() == Qt::LeftButton && top) {
        dragOffset = event->globalPosition().toPoint() - top->frameGeometry().topLeft();
        dragging = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PopupWindowHeader::mouseMoveEvent(QMouseEvent* event)
{
    QWidget* top = window();
    if (dragging && (event->buttons() & Qt::LeftButton) && top) {
        top->move(event->globalPosition().toPoint() - dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void PopupWindowHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

#include "ui/common/PopupWindowHeader.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

PopupWindowHeader::PopupWindowHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("popupWindowHeader"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#popupWindowHeader {  background: #FFFFFF;  border-top-left-radius: 7px;"
                                 "  border-top-right-radius: 7px;}"));
    setCursor(Qt::SizeAllCursor);
}

void PopupWindowHeader::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Covers the seam between the header and the content below it.
    QPainter painter(this);
    painter.fillRect(QRect(0, std::max(0, height() - 2), width(), 2), QColor(QStringLiteral("#FFFFFF")));
}

void PopupWindowHeader::mousePressEvent(QMouseEvent* event) {
    QWidget* top = window();
    if (event->button() == Qt::LeftButton && top) {
        dragOffset_ = event->globalPosition().toPoint() - top->frameGeometry().topLeft();
        dragging_ = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PopupWindowHeader::mouseMoveEvent(QMouseEvent* event) {
    QWidget* top = window();
    if (dragging_ && (event->buttons() & Qt::LeftButton) && top) {
        top->move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void PopupWindowHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

#include "ui/main/SavingOverlay.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

SavingSpinner::SavingSpinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(28, 28);
    timer_.setInterval(90);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
    timer_.start();
}

void SavingSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        p.save();
        p.rotate(angle_ - 30 * i);
        QColor colour(QStringLiteral("#1772E8"));
        colour.setAlphaF((i + 1) / 12.0);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(-2, -11, 4, 8), 2, 2);
        p.restore();
    }
}

SavingOverlay::SavingOverlay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("savingOverlay"));
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::BusyCursor);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral(
        "QWidget#savingOverlay { background-color: rgba(15, 23, 42, 70); }QFrame#savingOverlayCard { "
        "background-color: #F8FAFC; border: 1px solid #CBD5E1; border-radius: 10px; }QLabel { background-color: "
        "transparent; color: #111827; font-size: 12px; font-weight: 600; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("savingOverlayCard"));
    card->setFixedWidth(280);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(18, 16, 18, 16);
    inner->setSpacing(10);
    inner->addWidget(new QLabel(QStringLiteral("Saving changes..."), card), 0, Qt::AlignHCenter);
    inner->addWidget(new SavingSpinner(card), 0, Qt::AlignHCenter);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch();
    if (parent) setGeometry(parent->rect());
}

bool SavingOverlay::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        event->accept();
        return true;
    case QEvent::Show:
        if (parentWidget()) setGeometry(parentWidget()->rect());
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

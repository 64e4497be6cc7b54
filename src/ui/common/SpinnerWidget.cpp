#include "ui/common/SpinnerWidget.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {
constexpr int kTickMs = 80;
constexpr int kStepDegrees = 30;
constexpr int kSpanDegrees = 270;
}  // namespace

SpinnerWidget::SpinnerWidget(QWidget* parent) : QWidget(parent)
{
    setFixedSize(24, 14);
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    hide();
    connect(&timer_, &QTimer::timeout, this, &SpinnerWidget::tick);
}

void SpinnerWidget::tick()
{
    angle_ = (angle_ + kStepDegrees) % 360;
    update();
}

void SpinnerWidget::showEvent(QShowEvent* event)
{
    timer_.start(kTickMs);
    QWidget::showEvent(event);
}

void SpinnerWidget::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

void SpinnerWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height()) - 2;
    if (side <= 0) return;
    const QRect square((width() - side) / 2, (height() - side) / 2, side, side);
    QPen pen(Qt::black);
    pen.setWidth(std::max(1, side / 5));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt angles are in 1/16 degree, counter-clockwise; a negative span runs clockwise.
    painter.drawArc(square, (90 - angle_) * 16, -kSpanDegrees * 16);
}

#include "ui/control/ColorWheelWidget.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int kMax = 65535;
constexpr double kInnerRatio = 0.52;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Geometry {
    QPointF centre;
    double outer;
    double inner;
};

Geometry geometryOf(const QWidget& w) {
    const double outer = std::max((std::min(w.width(), w.height()) - 20) / 2.0, 1.0);
    return {QPointF(w.width() / 2.0, w.height() / 2.0), outer, kInnerRatio * outer};
}

QImage buildRing(int n, qreal dpr) {
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    const double outer = n / 2.0;
    const double inner = kInnerRatio * outer;
    for (int i = 0; i < n; ++i) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(i));
        const double y = i + 0.5 - n / 2.0;
        for (int j = 0; j < n; ++j) {
            const double x = j + 0.5 - n / 2.0;
            const double d = std::sqrt(x * x + y * y);
            const double a = std::min(std::clamp(outer + 0.5 - d, 0.0, 1.0), std::clamp(d - inner + 0.5, 0.0, 1.0));
            if (a <= 0.0) continue;
            double angle = std::atan2(y, x) * 180.0 / std::numbers::pi;
            if (angle < 0) angle += 360.0;
            const double sat = std::clamp((d - inner) / (outer - inner), 0.0, 1.0);
            QColor colour = QColor::fromHsvF(float(angle / 360.0), float(sat), 1.0f);
            colour.setAlpha(int(std::lround(255 * a)));
            line[j] = qPremultiply(colour.rgba());
        }
    }
    return image;
}

}  // namespace

ColorWheelWidget::ColorWheelWidget(QWidget* parent) : QWidget(parent) {}

ColorWheelWidget::~ColorWheelWidget() = default;

void ColorWheelWidget::setHsl(int h, int s, int l) {
    hue = std::clamp(h, 0, kMax);
    saturation = std::clamp(s, 0, kMax);
    if (l >= 0) lightness = std::min(l, kMax);
    update();
    if (onColorChanged) onColorChanged(hue, saturation);
}

void ColorWheelWidget::updateFromPosition(const QPointF& position) {
    const Geometry g = geometryOf(*this);
    const double dx = position.x() - g.centre.x();
    const double dy = position.y() - g.centre.y();
    double d = std::hypot(dx, dy);
    if (d < g.inner) return;
    d = std::min(d, g.outer);  // outside the ring: its outer edge at the same angle
    double angle = std::atan2(dy, dx);
    if (angle < 0) angle += kTwoPi;
    hue = int(std::lround(angle / kTwoPi * kMax));
    saturation = int(std::lround(std::clamp((d - g.inner) / (g.outer - g.inner), 0.0, 1.0) * kMax));
    update();
    if (onColorChanged) onColorChanged(hue, saturation);
}

void ColorWheelWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) return;
    const Geometry g = geometryOf(*this);
    const QPointF p = event->position() - g.centre;
    if (std::hypot(p.x(), p.y()) < g.inner) return;
    dragging = true;
    updateFromPosition(event->position());
}

void ColorWheelWidget::mouseMoveEvent(QMouseEvent* event) {
    if (dragging) updateFromPosition(event->position());
}

void ColorWheelWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging || event->button() != Qt::LeftButton) return;
    updateFromPosition(event->position());
    dragging = false;
    if (onColorReleased) onColorReleased(hue, saturation);
}

const QImage& ColorWheelWidget::ringImage(int side, qreal dpr) {
    const int n = std::max(1, int(std::ceil(dpr * side)));
    if (ring_.isNull() || ring_.width() != n || ring_.devicePixelRatio() != dpr) ring_ = buildRing(n, dpr);
    return ring_;
}

void ColorWheelWidget::paintEvent(QPaintEvent*) {
    const Geometry g = geometryOf(*this);
    const int side = std::min(width(), height()) - 20;
    if (side <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A wheel that cannot be used looks so.
    if (!isEnabled()) painter.setOpacity(0.35);

    const qreal dpr = std::max(devicePixelRatioF(), qreal(1));
    const QImage& ring = ringImage(side, dpr);
    const QSizeF logical(ring.width() / dpr, ring.height() / dpr);
    painter.drawImage(QRectF(g.centre - QPointF(logical.width() / 2, logical.height() / 2), logical), ring);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHslF(float(hue) / kMax, float(saturation) / kMax, float(lightness) / kMax));
    painter.drawEllipse(g.centre, g.inner + 1, g.inner + 1);

    const double angle = double(hue) / kMax * kTwoPi;
    const double distance = g.inner + double(saturation) / kMax * (g.outer - g.inner);
    const QPointF marker = g.centre + QPointF(std::cos(angle) * distance, std::sin(angle) * distance);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 3));
    painter.drawEllipse(marker, 7, 7);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawEllipse(marker, 9, 9);
}

#include "ui/map/MapGeometry.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kEpsilon = 1e-12;

bool degenerate(const QRectF& rect, const QPointF& d) {
    return rect.width() <= 0 || rect.height() <= 0 || (std::abs(d.x()) <= kEpsilon && std::abs(d.y()) <= kEpsilon);
}

double edgeParameter(double delta, double low, double high, double centre) {
    if (std::abs(delta) <= kEpsilon) return std::numeric_limits<double>::infinity();
    return delta > 0 ? (high - centre) / delta : (low - centre) / delta;
}

}  // namespace

QPointF ellipseEdgePoint(const QRectF& rect, const QPointF& point) {
    const QPointF c = rect.center();
    const QPointF d = point - c;
    if (degenerate(rect, d)) return c;
    const double a = rect.width() / 2, b = rect.height() / 2;
    const double f = std::sqrt(d.x() * d.x() / (a * a) + d.y() * d.y() / (b * b));
    if (std::abs(f) <= kEpsilon) return c;
    return c + d / f;
}

QPointF rectEdgePoint(const QRectF& rect, const QPointF& point) {
    const QPointF c = rect.center();
    const QPointF d = point - c;
    if (degenerate(rect, d)) return c;
    const double tx = edgeParameter(d.x(), rect.left(), rect.right(), c.x());
    const double ty = edgeParameter(d.y(), rect.top(), rect.bottom(), c.y());
    double t = std::min(tx, ty);
    if (!std::isfinite(t) || t < 0) t = 0;
    return c + t * d;
}

/*
 * Finds which handle of a group area lies under a point, picks the cursor for it and stretches the
 * area's path when that handle is dragged. The handle code ties the three together:
 * groupAreaHandleAt yields it, and the other two take it. Hits and sizes are worked out on the
 * bounding rectangle, and the path is then scaled to fit the new one.
 */
#include "ui/map/GroupAreaHandles.h"

#include <QTransform>
#include <cmath>

namespace {

constexpr double kHandleMargin = 18;
constexpr double kMinimumSide = 20;

// A corner code answers to one horizontal and one vertical test, so resizing treats a corner as
// two sides.
bool movesLeft(int code) { return code == HandleLeft || code == HandleTopLeft || code == HandleBottomLeft; }
bool movesRight(int code) { return code == HandleRight || code == HandleTopRight || code == HandleBottomRight; }
bool movesTop(int code) { return code == HandleTop || code == HandleTopLeft || code == HandleTopRight; }
bool movesBottom(int code) { return code == HandleBottom || code == HandleBottomLeft || code == HandleBottomRight; }

}  // namespace

int groupAreaHandleAt(const QPainterPath& area, QPointF p) {
    if (area.isEmpty()) return HandleNone;
    const QRectF b = area.boundingRect();
    const QRectF grown = b.adjusted(-kHandleMargin, -kHandleMargin, kHandleMargin, kHandleMargin);
    // The tests below measure the distance to endless lines, so without this check a point far
    // above the area but level with its left edge would count as near it.
    if (!grown.contains(p)) return HandleNone;
    const bool nearLeft = std::abs(p.x() - b.left()) <= kHandleMargin;
    const bool nearRight = std::abs(p.x() - b.right()) <= kHandleMargin;
    const bool nearTop = std::abs(p.y() - b.top()) <= kHandleMargin;
    const bool nearBottom = std::abs(p.y() - b.bottom()) <= kHandleMargin;
    // Left wins over right and top over bottom on areas thinner than two margins.
    if (nearLeft && nearTop) return HandleTopLeft;
    if (nearRight && nearTop) return HandleTopRight;
    if (nearLeft && nearBottom) return HandleBottomLeft;
    if (nearRight && nearBottom) return HandleBottomRight;
    if (nearLeft) return HandleLeft;
    if (nearRight) return HandleRight;
    if (nearTop) return HandleTop;
    if (nearBottom) return HandleBottom;
    // Moving needs a point inside the path itself; a notch within the bounding rectangle gives no
    // handle.
    return area.contains(p) ? HandleMove : HandleNone;
}

QCursor cursorForGroupAreaHandle(int code) {
    switch (code) {
    case HandleMove: return Qt::SizeAllCursor;
    case HandleLeft:
    case HandleRight: return Qt::SizeHorCursor;
    case HandleTop:
    case HandleBottom: return Qt::SizeVerCursor;
    case HandleTopLeft:
    case HandleBottomRight: return Qt::SizeFDiagCursor;
    case HandleTopRight:
    case HandleBottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
    }
}

QPainterPath resizeGroupAreaPath(const QPainterPath& area, QPointF delta, int code) {
    const QRectF b = area.boundingRect();
    // A flat area comes back unchanged, which also keeps the divisions below from dividing by
    // zero.
    if (b.width() <= 0 || b.height() <= 0) return area;
    double left = b.left(), top = b.top(), width = b.width(), height = b.height();
    // HandleMove matches none of these tests, so delta has no effect for it.
    if (movesLeft(code)) {
        left = b.left() + delta.x();
        width = b.width() - delta.x();
    } else if (movesRight(code)) {
        width = b.right() + delta.x() - left;
    }
    if (movesTop(code)) {
        top = b.top() + delta.y();
        height = b.height() - delta.y();
    } else if (movesBottom(code)) {
        height = b.bottom() + delta.y() - top;
    }
    // A handle dragged past the opposite edge stops at the minimum size,
    // that edge staying where it was.
    if (width < kMinimumSide) {
        // With the left edge at 100, the right at 150 and the left handle dragged by 40, the width
        // of 10 becomes 20 and left goes to 130, so the right edge stays at 150.
        width = kMinimumSide;
        if (movesLeft(code)) left = b.right() - kMinimumSide;
    }
    if (height < kMinimumSide) {
        height = kMinimumSide;
        if (movesTop(code)) top = b.bottom() - kMinimumSide;
    }
    // QTransform applies the last call first: the old corner goes to the origin, the path is
    // scaled there, then it moves to the new corner. In another order the scaling would shift the
    // area as well.
    QTransform t;
    t.translate(left, top);
    t.scale(width / b.width(), height / b.height());
    t.translate(-b.left(), -b.top());
    return t.map(area);
}

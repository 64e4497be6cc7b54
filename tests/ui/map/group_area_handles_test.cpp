#include <gtest/gtest.h>

#include "ui/map/GroupAreaHandles.h"

namespace {

QPainterPath rectPath(const QRectF& r) {
    QPainterPath p;
    p.addRect(r);
    return p;
}

TEST(GroupAreaHandles, handleCodesAroundARectangle) {
    const QPainterPath area = rectPath(QRectF(100, 100, 200, 100));
    const QList<QPair<QPointF, int>> cases = {
        {{90, 95}, 6},   {{290, 150}, 3}, {{200, 203}, 5}, {{200, 150}, 1}, {{200, 121}, 1},
        {{200, 117}, 4}, {{60, 150}, 0},  {{310, 95}, 7},  {{95, 210}, 8},  {{305, 205}, 9}, {{85, 150}, 2},
    };
    for (const auto& [point, code] : cases) {
        EXPECT_EQ(groupAreaHandleAt(area, point), code) << point.x() << "," << point.y();
    }
    EXPECT_EQ(groupAreaHandleAt(QPainterPath(), QPointF(0, 0)), 0);
    // Inside the frame but outside an L-shaped area, away from its edges.
    QPainterPath ell = rectPath(QRectF(0, 0, 200, 60));
    ell.addRect(0, 0, 60, 200);
    ell = ell.simplified();
    EXPECT_EQ(groupAreaHandleAt(ell, QPointF(150, 150)), 0);
    // Narrow areas: left wins over right, top over bottom.
    EXPECT_EQ(groupAreaHandleAt(rectPath(QRectF(0, 0, 20, 20)), QPointF(10, 10)), 6);
}

TEST(GroupAreaHandles, cursors) {
    EXPECT_EQ(cursorForGroupAreaHandle(0).shape(), Qt::ArrowCursor);
    EXPECT_EQ(cursorForGroupAreaHandle(1).shape(), Qt::SizeAllCursor);
    EXPECT_EQ(cursorForGroupAreaHandle(2).shape(), Qt::SizeHorCursor);
    EXPECT_EQ(cursorForGroupAreaHandle(5).shape(), Qt::SizeVerCursor);
    EXPECT_EQ(cursorForGroupAreaHandle(6).shape(), Qt::SizeFDiagCursor);
    EXPECT_EQ(cursorForGroupAreaHandle(7).shape(), Qt::SizeBDiagCursor);
    EXPECT_EQ(cursorForGroupAreaHandle(8).shape(), Qt::SizeBDiagCursor);
    EXPECT_EQ(cursorForGroupAreaHandle(9).shape(), Qt::SizeFDiagCursor);
}

TEST(GroupAreaHandles, resizeKeepsTheMinimumSize) {
    const QPainterPath area = rectPath(QRectF(100, 100, 200, 100));
    EXPECT_EQ(resizeGroupAreaPath(area, QPointF(-190, 0), 3).boundingRect(), QRectF(100, 100, 20, 100));
    EXPECT_EQ(resizeGroupAreaPath(area, QPointF(190, 0), 2).boundingRect(), QRectF(280, 100, 20, 100));
    EXPECT_EQ(resizeGroupAreaPath(area, QPointF(0, 500), 4).boundingRect(), QRectF(100, 180, 200, 20));
    EXPECT_EQ(resizeGroupAreaPath(area, QPointF(0, -500), 5).boundingRect(), QRectF(100, 100, 200, 20));
    EXPECT_EQ(resizeGroupAreaPath(area, QPointF(50, 50), 1), area);
    const QPainterPath flat = rectPath(QRectF(10, 10, 0, 30));
    EXPECT_EQ(resizeGroupAreaPath(flat, QPointF(5, 5), 9), flat);
}

TEST(GroupAreaHandles, cornerDragScalesTheShape) {
    QPainterPath ell;
    ell.moveTo(100, 100);
    ell.lineTo(300, 100);
    ell.lineTo(300, 150);
    ell.lineTo(150, 150);
    ell.lineTo(150, 200);
    ell.lineTo(100, 200);
    ell.closeSubpath();
    const QPainterPath out = resizeGroupAreaPath(ell, QPointF(100, 50), 9);
    EXPECT_EQ(out.boundingRect(), QRectF(100, 100, 300, 150));
    EXPECT_EQ(out.elementCount(), ell.elementCount());
    // The inner corner (150, 150) scales by (1.5, 1.5) from the top-left.
    EXPECT_EQ(QPointF(out.elementAt(3)), QPointF(175, 175));
    EXPECT_FALSE(out.contains(QPointF(350, 220)));
}

}  // namespace

#pragma once
// Where link lines meet the things they join.
#include <QPointF>
#include <QRectF>

// Where the ray from the rectangle's centre towards the point leaves the
// ellipse inscribed in the rectangle.
QPointF ellipseEdgePoint(const QRectF& rect, const QPointF& point);
// Where that ray leaves the rectangle itself.
QPointF rectEdgePoint(const QRectF& rect, const QPointF& point);

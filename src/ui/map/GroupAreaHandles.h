#pragma once
// Grabbing a drawn group area: which handle lies under the pointer, its
// cursor, and how the area scales while a handle is dragged.
#include <QCursor>
#include <QPainterPath>
#include <QPointF>

enum GroupAreaHandle {
    HandleNone = 0,
    HandleMove = 1,
    HandleLeft = 2,
    HandleRight = 3,
    HandleTop = 4,
    HandleBottom = 5,
    HandleTopLeft = 6,
    HandleTopRight = 7,
    HandleBottomLeft = 8,
    HandleBottomRight = 9,
};

int groupAreaHandleAt(const QPainterPath& area, QPointF point);
QCursor cursorForGroupAreaHandle(int code);
// `area` as it was when the drag began, `delta` the pointer's movement since.
QPainterPath resizeGroupAreaPath(const QPainterPath& area, QPointF delta, int code);

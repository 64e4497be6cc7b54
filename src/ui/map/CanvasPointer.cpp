// The canvas's pointer handling: grabbing group areas by their handles,
// and the rubber band of the drawing and erase tools.
#include <QMouseEvent>

#include "ui/map/Canvas.h"
#include "ui/map/GroupAreaHandles.h"
#include "ui/map/GroupKeys.h"
#include "ui/map/MapGroupDirectory.h"

// Searches from the end because later areas are painted over earlier ones, so the upper one is
// grabbed. Areas of other applications can't be grabbed, and handle is HandleNone whenever the
// result is -1.
qsizetype Canvas::areaHandleAt(QPointF pos, int& handle) const {
    for (qsizetype i = groupShapes.size() - 1; i >= 0; --i) {
        if (!isAreaShown(groupShapes[i].groupKey)) continue;
        handle = groupAreaHandleAt(groupShapes[i].path, pos);
        if (handle != HandleNone) return i;
    }
    handle = HandleNone;
    return -1;
}

void Canvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF pos = event->position();
    // While erasing, the handles are ignored so that a band can start on top of an area.
    if (!eraseMode) {
        int handle = HandleNone;
        const qsizetype index = areaHandleAt(pos, handle);
        if (index >= 0) {
            dragAreaIndex = index;
            dragHandle = handle;
            dragStartPos = pos;
            // The path at the press is kept as the basis for each move and, on release, as the old
            // place for retargeting links.
            dragOriginalPath = groupShapes[index].path;
            setCursor(cursorForGroupAreaHandle(handle));
            event->accept();
            return;
        }
    }
    if (!activeLassoTool && !eraseMode) {
        unsetCursor();
        return;
    }
    startBand(pos.toPoint());
}

void Canvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (dragAreaIndex >= 0 && dragAreaIndex < groupShapes.size()) {
        // The offset counts from the press, not from the last move. After moves of 5 and then 15
        // to the right, the original path is shifted by 20, so no rounding or resizing error
        // builds up.
        const QPointF delta = pos - dragStartPos;
        groupShapes[dragAreaIndex].path = dragHandle == HandleMove ? dragOriginalPath.translated(delta)
                                                                   : resizeGroupAreaPath(dragOriginalPath, delta, dragHandle);
        // Just the painting follows the drag; memberships and link lines wait for the release.
        update();
        event->accept();
        return;
    }
    const bool tool = activeLassoTool || eraseMode;
    if (tool && (event->buttons() & Qt::LeftButton)) {
        dragBand(pos.toPoint());
        return;
    }
    if (eraseMode && event->buttons() == Qt::NoButton) return;
    // Hover feedback over the areas' handles.
    int handle = HandleNone;
    if (areaHandleAt(pos, handle) >= 0) setCursor(cursorForGroupAreaHandle(handle));
    else unsetCursor();
}

void Canvas::mouseReleaseEvent(QMouseEvent* event) {
    if (dragAreaIndex >= 0) {
        if (dragAreaIndex < groupShapes.size()) {
            const MapGroupShape& shape = groupShapes[dragAreaIndex];
            // The order matters: publications must point at the new rectangle, and memberships
            // must be settled, before the lines are drawn from them.
            retargetGroupLinks(shape.groupKey, dragOriginalPath.boundingRect().normalized(),
                               shape.path.boundingRect().normalized());
        }
        // The drag state is reset even if the area has gone meanwhile, so the next move doesn't
        // continue it.
        dragAreaIndex = -1;
        dragHandle = HandleNone;
        dragOriginalPath = QPainterPath();
        updateAllGroupMemberships();
        refreshLinkLines();
        update();
        unsetCursor();
        emit nodesOnMapChanged();
        emit mapContentChanged();
        event->accept();
        return;
    }
    if (!activeLassoTool && !eraseMode) {
        unsetCursor();
        return;
    }
    finishBand();
}

// The band previews the selected group's colour, with the base class's colour as the fallback.
QColor Canvas::bandColour() const {
    QString key, colour;
    if (groupsManager && groupsManager->selectedGroup(key, colour)) return QColor(colour);
    return LassoSelect::bandColour();
}

// Erasing needs no selected group, so it is handled first. Drawing without one changes nothing and
// returns false.
bool Canvas::applyBand(const QRect& rect) {
    if (eraseMode) {
        eraseRectFromGroupShapes(rect);
        return true;
    }
    QString key, colour;
    if (!groupsManager || !groupsManager->selectedGroup(key, colour)) return false;
    addRectToGroupShape(rect, normaliseGroupKey(key));
    return true;
}

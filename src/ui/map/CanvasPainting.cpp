// The canvas paints the floor plan and the group areas of the shown
// application; cards and link lines are items of the scene above it.
#include <QPainter>
#include <QPainterPathStroker>

#include "ui/map/Canvas.h"
#include "ui/map/GroupKeys.h"
#include "ui/map/MapGroupDirectory.h"

void Canvas::paintEvent(QPaintEvent* event) {
    LassoSelect::paintEvent(event);
    QPainter p(this);
    if (!floorPlan.isNull()) {
        p.drawPixmap((width() - floorPlan.width()) / 2, (height() - floorPlan.height()) / 2, floorPlan);
    }
    if (!groupsManager) return;
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPathStroker stroker;
    stroker.setWidth(25);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    QFont captionFont = font();
    captionFont.setPixelSize(64);
    captionFont.setBold(true);
    p.setFont(captionFont);
    for (const MapGroupShape& shape : std::as_const(groupShapes)) {
        const QString key = normaliseGroupKey(shape.groupKey);
        if (groupsManager->groupApplication(key) != currentApplication) continue;
        const QColor colour = groupsManager->groupColor(key);
        if (!colour.isValid()) continue;
        QColor fill = colour;
        fill.setAlpha(26);
        p.fillPath(shape.path, fill);
        QColor band = colour;
        band.setAlpha(255);
        p.fillPath(stroker.createStroke(shape.path).subtracted(shape.path), band);
        p.setPen(band);
        p.drawText(shape.path.boundingRect(), Qt::AlignCenter, groupsManager->groupCaption(key));
    }
}

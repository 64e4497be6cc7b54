// The canvas paints the floor plan and the group areas of the shown
// application, the hovered group on top; cards and link lines are items of
// the scene above it.
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPathStroker>

#include "ui/map/Canvas.h"
#include "ui/map/GroupKeys.h"
#include "ui/map/MapGroupDirectory.h"

namespace {

QColor withAlpha(const QColor& c, int alpha) { return QColor(c.red(), c.green(), c.blue(), alpha); }

// The stroke is centred on the outline, so half of it falls inside the area and is cut away. A
// width of 25 leaves a band 12.5 wide outside.
QPainterPath outsideBand(const QPainterPath& area, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    return stroker.createStroke(area).subtracted(area);
}

// The first place inside the area for the caption's label: near the top-left
// corner, else a 13 x 13 grid row by row, else centred on the area.
QRectF captionPlace(const QPainterPath& area, QSizeF label) {
    const QRectF bounds = area.boundingRect().normalized();
    const QRectF first(bounds.topLeft() + QPointF(16, 16), label);
    if (area.contains(first)) return first;
    // A label larger than the area would give a negative range; clamped to 0, the candidates stay
    // at the left or top edge.
    const qreal freeWidth = std::max(bounds.width() - label.width(), 0.0);
    const qreal freeHeight = std::max(bounds.height() - label.height(), 0.0);
    for (int i = 0; i <= 12; ++i) {
        for (int j = 0; j <= 12; ++j) {
            // With bounds 240 wide and a label of 120, the columns are 10 apart and the last one
            // ends exactly at the right edge.
            const QRectF candidate(QPointF(bounds.left() + j * freeWidth / 12, bounds.top() + i * freeHeight / 12), label);
            if (area.contains(candidate)) return candidate;
        }
    }
    QRectF centred(QPointF(), label);
    centred.moveCenter(bounds.center());
    return centred;
}

void drawCaption(QPainter& p, const QPainterPath& area, const QString& caption) {
    if (area.isEmpty() || caption.isEmpty()) return;
    p.save();
    QFont f = p.font();
    f.setBold(true);
    f.setPointSize(34);
    p.setFont(f);
    const QFontMetricsF metrics(f);
    // The extra 20 and 12 are the padding that the text rectangle below takes off again, 10 at
    // each side and 6 above and below.
    const QRectF label = captionPlace(area, QSizeF(metrics.horizontalAdvance(caption) + 20, metrics.height() + 12));
    p.setPen(QPen(QColor(210, 210, 210, 255), 1, Qt::SolidLine));
    p.setBrush(QColor(255, 255, 255, 245));
    p.drawRoundedRect(label, 10, 10, Qt::AbsoluteSize);
    p.setPen(Qt::black);
    p.drawText(label.adjusted(10, 6, -10, -6), Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.restore();
}

}  // namespace

bool Canvas::isAreaShown(const QString& groupKey) const {
    return !groupsManager || groupApplication(groupKey) == currentApplication;
}

// Later drawing covers earlier drawing, so the order is the base class, the floor plan, the plain
// areas and finally the hovered group.
void Canvas::paintEvent(QPaintEvent* event) {
    LassoSelect::paintEvent(event);
    QPainter p(this);
    if (!floorPlan.isNull()) {
        p.drawPixmap((width() - floorPlan.width()) / 2, (height() - floorPlan.height()) / 2, floorPlan);
    }
    if (groupShapes.isEmpty()) return;
    p.setRenderHint(QPainter::Antialiasing);
    // Both sides are normalised before comparing, so different spellings of one group key still
    // match.
    const QString hovered = normaliseGroupKey(hoveredGroupKey);
    const auto drawArea = [&](const MapGroupShape& shape, bool emphasised) {
        if (!isAreaShown(shape.groupKey)) return;
        const QColor colour = groupsManager ? groupsManager->groupColor(shape.groupKey) : QColor();
        // Without a groups manager the colour is invalid and the area is skipped, which is also
        // what lets the caption call below use the manager unchecked.
        if (!colour.isValid()) return;
        // The fill stays translucent so the floor plan shows through: 26 of 255 is about 10
        // percent, and 102 is 40 percent for the hovered group.
        p.fillPath(shape.path, withAlpha(colour, emphasised ? 102 : 26));
        p.fillPath(outsideBand(shape.path, emphasised ? 37 : 25), withAlpha(colour, 255));
        if (emphasised) {
            p.strokePath(shape.path, QPen(QColor(255, 255, 255, 230), 4, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
        }
        drawCaption(p, shape.path, groupsManager->groupCaption(shape.groupKey));
    };
    for (const MapGroupShape& shape : std::as_const(groupShapes)) {
        if (hovered.isEmpty() || normaliseGroupKey(shape.groupKey) != hovered) drawArea(shape, false);
    }
    if (hovered.isEmpty()) return;
    // The hovered group can have several areas, and each of them is drawn with emphasis.
    for (const MapGroupShape& shape : std::as_const(groupShapes)) {
        if (normaliseGroupKey(shape.groupKey) == hovered) drawArea(shape, true);
    }
}

// Colours and captions are fetched while painting, so a repaint is enough to show the change,
// whichever group it was.
void Canvas::onGroupUpdated(const QString&) { update(); }

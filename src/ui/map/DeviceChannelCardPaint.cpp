// Painting of the device card, in its 66 x 66 design units.
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "ui/map/DeviceCatalogue.h"
#include "ui/map/DeviceChannelCard.h"

namespace {

constexpr double kDesign = 66;
// The clip circle has radius 42 about (33, 33). It reaches past the four edges of the card, so
// just the card's corners, about 46.7 from the centre, stay free of the picture.
const QRectF kPictureSquare(-9, -9, 84, 84);
const QRectF kGlowCircle(3, 3, 60, 60);

// Alpha runs from 0 to 255 and is rounded, not cut. The colour comes in by value, so the caller's
// own stays as it was.
QColor withAlpha(QColor c, double alpha) {
    c.setAlpha(static_cast<int>(std::lround(alpha)));
    return c;
}

}  // namespace

void DeviceChannelCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // From here on everything is in design units, pen widths included: on a card 132 pixels wide a
    // pen of 2.5 draws 5 pixels. Channel rectangles therefore go through toDesign before they are
    // drawn.
    p.scale(width() / kDesign, height() / kDesign);

    const QStringList highlighted = property("linkage_highlighted_channel_ids").toStringList();
    const QColor targetFill = QColor::fromString(QLatin1String(linkTargetHighlightColour));
    if (property("linkage_target_highlight").toBool()) {
        p.setPen(Qt::NoPen);
        p.setBrush(targetFill);
        if (highlighted.isEmpty()) {
            // Without channel ids the whole card is the target. The rounded corners end at -5,
            // outside the card, so the fill covers it to its edges.
            p.drawRoundedRect(QRectF(-13, -13, 92, 92), 8, 8);
        } else {
            for (const QString& id : highlighted) {
                const QRectF r = channelRect(id);
                if (r.width() > 0 && r.height() > 0) p.drawRoundedRect(toDesign(r).adjusted(-2, -2, 2, 2), 6, 6);
            }
        }
    }

    const QPixmap picture = devicePicture(data_);
    if (!picture.isNull()) {
        p.save();
        QPainterPath clip;
        clip.addEllipse(kPictureSquare);
        p.setClipPath(clip);
        p.drawPixmap(kPictureSquare, picture, QRectF(picture.rect()));
        p.restore();
    }

    const QColor state = stateColor(data_);
    if (state.isValid()) {
        // A ring: clear in the middle, strongest at three quarters of the radius.
        const double level = std::clamp(data_.lightness / 65535.0, 0.0, 1.0);
        QRadialGradient glow(kGlowCircle.center(), kGlowCircle.width() / 2);
        glow.setColorAt(0, withAlpha(state, 0));
        // The second clear stop holds the middle empty up to 0.55; without it the colour would
        // fade in from the centre. Lightness 32768 gives a level of about 0.5 and so a peak alpha
        // of 105.
        glow.setColorAt(0.55, withAlpha(state, 0));
        glow.setColorAt(0.56, withAlpha(state, level * 80));
        glow.setColorAt(0.75, withAlpha(state, level * 210));
        glow.setColorAt(0.93, withAlpha(state, level * 90));
        glow.setColorAt(1, withAlpha(state, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(kGlowCircle);
    }

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x22, 0xC5, 0x5E), 2.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // These outlines depend on the ids alone and are drawn even when the target highlight is off.
    for (const QString& id : highlighted) {
        const QRectF r = channelRect(id);
        if (!r.isEmpty()) p.drawEllipse(toDesign(r).adjusted(1, 1, -1, -1));
    }

    paintCornerMarks(p, property("topology_hovered_map_channel_ids").toStringList());
    // A separate call gives the hovered channel its own box instead of widening the one above.
    if (!hoveredChannelId.isEmpty()) paintCornerMarks(p, {hoveredChannelId});
}

void DeviceChannelCard::paintCornerMarks(QPainter& p, const QStringList& ids) const {
    QRectF united;
    for (const QString& id : ids) {
        const QRectF r = channelRect(id);
        // The ids share one box around them all; channels without an area are left out.
        if (r.width() > 0 && r.height() > 0) united = united.isNull() ? toDesign(r) : united.united(toDesign(r));
    }
    if (united.isNull()) return;
    // The marks' pen is 6 wide, 3 to each side of the line, so a box kept within 3 to 63 is not
    // cut off at the card's edge.
    const QRectF box = united.intersected(QRectF(3, 3, 60, 60));
    if (box.isEmpty()) return;
    // An arm takes 30% of its side, at most 8: a side of 20 gives 6, a side of 60 gives 8.
    const double ax = std::min(box.width() * 0.3, 8.0), ay = std::min(box.height() * 0.3, 8.0);
    const double l = box.left(), t = box.top(), r = box.right(), b = box.bottom();
    QPainterPath path;
    // Four L-shapes, one per corner.
    path.moveTo(l + ax, t); path.lineTo(l, t); path.lineTo(l, t + ay);
    path.moveTo(r - ax, t); path.lineTo(r, t); path.lineTo(r, t + ay);
    path.moveTo(l + ax, b); path.lineTo(l, b); path.lineTo(l, b - ay);
    path.moveTo(r - ax, b); path.lineTo(r, b); path.lineTo(r, b - ay);
    p.setPen(QPen(QColor::fromString(QLatin1String(cardHighlightColour)), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

#include "ui/map/DeviceChannelCard.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kDesign = 66;
constexpr int kCardSize = 228;  // 66 x 3.456, truncated
const QRectF kPictureSquare(-9, -9, 84, 84);

QColor kindColour(int kind) {
    switch (kind) {
    case Led: return QColor(0xF5, 0x9E, 0x0B);
    case Dimmer: return QColor(0x25, 0x63, 0xEB);
    case Switch: return QColor(0x47, 0x55, 0x69);
    case Sensor: return QColor(0x05, 0x96, 0x69);
    case Nfc: return QColor(0x7C, 0x3A, 0xED);
    default: return QColor(0x64, 0x74, 0x8B);
    }
}

}  // namespace

DeviceChannelCard::DeviceChannelCard(const DeviceCardData& data, QWidget* parent) : QWidget(parent), data_(data) {
    setCursor(Qt::OpenHandCursor);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(false);
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("QWidget { background: transparent; border: none; }"
                                 "QToolTip { background: white; color: black; border: 1px solid #CBD5E1; "
                                 "padding: 0px; }"));
    setFixedSize(kCardSize, kCardSize);
}

void DeviceChannelCard::setCardData(const DeviceCardData& data) {
    data_ = data;
    update();
}

QString DeviceChannelCard::typeName() const {
    return data_.kind == UnknownKind ? data_.type : nodeTypeText(data_.kind);
}

QList<QRectF> DeviceChannelCard::channelRects() const {
    const int n = data_.channelCount;
    if (typeName().compare(QLatin1String("Dimmer"), Qt::CaseInsensitive) == 0 && n == 2) {
        return {QRectF(-9, -9, 84, 42), QRectF(-9, 33, 84, 42)};
    }
    if (n > 1) {
        QList<QRectF> strips;
        for (int i = 0; i < n; ++i) strips.append(QRectF(-9 + i * 84.0 / n, -9, 84.0 / n, 84));
        return strips;
    }
    return {kPictureSquare};
}

QRectF DeviceChannelCard::fromDesign(const QRectF& r) const {
    const double sx = width() / kDesign, sy = height() / kDesign;
    return QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy);
}

QRectF DeviceChannelCard::channelRect(const QString& mapChannelId) const {
    const qsizetype index = property("map_channel_ids").toStringList().indexOf(mapChannelId);
    if (index < 0) return {};
    const QList<QRectF> rects = channelRects();
    return fromDesign(index < rects.size() ? rects[index] : kPictureSquare);
}

QRectF DeviceChannelCard::channelVisualRect(const QString& mapChannelId) const {
    // Without a picture the whole picture square is what is drawn.
    QRectF base = kPictureSquare;
    const qsizetype index = property("map_channel_ids").toStringList().indexOf(mapChannelId);
    const QList<QRectF> rects = channelRects();
    if (index >= 0 && index < rects.size()) base = base.intersected(rects[index]);
    return fromDesign(base).intersected(QRectF(rect()));
}

void DeviceChannelCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(width() / kDesign, height() / kDesign);
    const QColor colour = kindColour(data_.kind);
    const QRectF body(5, 5, 56, 56);
    p.setPen(QPen(data_.linked ? colour : QColor(0x94, 0xA3, 0xB8), 1.5, data_.linked ? Qt::SolidLine : Qt::DashLine));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawRoundedRect(body, 8, 8);

    // One lamp per channel, lit while the channel is on.
    const int n = std::max(1, data_.channelCount);
    const double step = 48.0 / n;
    for (int i = 0; i < n; ++i) {
        const bool on = i < data_.channelOn.size() && data_.channelOn[i] != 0;
        const QRectF lamp(9 + i * step + step / 2 - 3.5, 12, 7, 7);
        p.setPen(QPen(colour, 1));
        p.setBrush(on ? colour : QColor(0xF1, 0xF5, 0xF9));
        p.drawEllipse(lamp);
        if (i > 0) {
            p.setPen(QPen(QColor(0xE2, 0xE8, 0xF0), 0.8));
            p.drawLine(QPointF(9 + i * step, 24), QPointF(9 + i * step, 54));
        }
    }
    QFont f = font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x0F, 0x17, 0x2A));
    p.drawText(QRectF(5, 26, 56, 16), Qt::AlignCenter, typeName());
    f.setPixelSize(6);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(0x47, 0x55, 0x69));
    p.drawText(QRectF(5, 42, 56, 12), Qt::AlignCenter, data_.lightModels.join(QLatin1Char(' ')));
}

/*
 * Works out from a device record which picture, glow colour and channel areas a card has. The
 * static functions depend on the record alone, while the geometry functions also read the widget's
 * dynamic properties, where the order of "map_channel_ids" must match the order of the rectangles
 * from channelRects. Areas are laid out in a fixed design space and scaled to the widget's real
 * size at the end. Link line ends come from channelVisualRect, which combines the glow or the
 * visible part of the picture with the channel's area.
 */
#include "ui/map/DeviceChannelCard.h"

#include <QHash>
#include <QImage>
#include <QPixmapCache>

#include "ui/map/DeviceCatalogue.h"

namespace {

constexpr double kDesign = 66;
// The picture square runs from -9 to 75, so it reaches 9 units past the 66-unit card on each side.
// Channel areas share this overhang.
const QRectF kPictureSquare(-9, -9, 84, 84);
const QRectF kGlowCircle(3, 3, 60, 60);

bool anyModelIs(const QStringList& models, const char* name) {
    return models.contains(QLatin1String(name), Qt::CaseInsensitive);
}

// The first of HSL, CTL and Lightness/LL in list order: "hsl", "ctl", "ll" or empty.
QString firstModel(const QStringList& models) {
    // List order decides, not richness: CTL before HSL gives "ctl" here, whereas
    // profileFromLightModels would answer "hsl".
    for (const QString& m : models) {
        if (m.compare(QLatin1String("HSL"), Qt::CaseInsensitive) == 0) return QStringLiteral("hsl");
        if (m.compare(QLatin1String("CTL"), Qt::CaseInsensitive) == 0) return QStringLiteral("ctl");
        if (m.compare(QLatin1String("Lightness"), Qt::CaseInsensitive) == 0 ||
            m.compare(QLatin1String("LL"), Qt::CaseInsensitive) == 0) {
            return QStringLiteral("ll");
        }
    }
    return {};
}

bool anyChannelOn(const QByteArray& on) {
    for (char c : on) {
        if (c != 0) return true;
    }
    return false;
}

// The part of a picture with visible pixels, in design units of the picture
// square; empty when there is no picture or nothing visible. Link lines ask
// for it on every move, so each picture is scanned once.
QRectF opaquePictureBox(const QString& file) {
    // Entries stay for the life of the program, including the empty box of a picture that failed
    // to load, so a failure is not retried.
    static QHash<QString, QRectF> boxes;
    const auto found = boxes.constFind(file);
    if (found != boxes.constEnd()) return *found;
    QRectF box;
    const QImage image =
        file.isEmpty() ? QImage() : QImage(deviceAssetFolder + file).convertToFormat(QImage::Format_ARGB32);
    // The bounds start inverted, so the first visible pixel sets all four; right stays -1 when
    // there is none.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        // The conversion to ARGB32 is what allows a scan line to be read as QRgb values.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right >= 0) {
        // Pixel bounds are inclusive, hence the + 1. In a picture 168 pixels wide one pixel is 0.5
        // units, so columns 18 to 149 give x = -9 + 9 = 0 and a width of 132 * 0.5 = 66.
        const double sx = kPictureSquare.width() / image.width(), sy = kPictureSquare.height() / image.height();
        box = QRectF(kPictureSquare.x() + left * sx, kPictureSquare.y() + top * sy, (right - left + 1) * sx,
                     (bottom - top + 1) * sy);
    }
    boxes.insert(file, box);
    return box;
}

}  // namespace

DeviceChannelCard::DeviceChannelCard(const DeviceCardData& data, QWidget* parent) : QWidget(parent), data_(data) {
    setCursor(Qt::OpenHandCursor);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(false);
    setMouseTracking(true);
    // The card paints itself on a translucent background; its style sheet,
    // which gives its tool tips their look, is set when the first tip shows,
    // since a sheet per card costs an area of 500 cards a fifth of its load.
    applyCardSize();
}

void DeviceChannelCard::applyToolTipStyle() {
    // A sheet that is already set is kept, so repeated tips do not restyle the card.
    if (!styleSheet().isEmpty()) return;
    setStyleSheet(QStringLiteral("QWidget { background: transparent; border: none; }"
                                 "QToolTip { background-color: white; color: black; border: 1px solid #CBD5E1; "
                                 "padding: 0px; }"));
}

DeviceChannelCard::~DeviceChannelCard() = default;

// The cast drops the fraction of 228.096, so the real scale is 228 / 66 and not 3.456. The
// conversion functions therefore divide the actual width and height by the design size.
void DeviceChannelCard::applyCardSize() {
    const int side = static_cast<int>(kDesign * 3.456);  // 228
    setFixedSize(side, side);
    clearMask();
}

// Only the record changes and a repaint is requested. The node and channel ids are dynamic
// properties and have to be set separately.
void DeviceChannelCard::setCardData(const DeviceCardData& data) {
    data_ = data;
    update();
}

// A kind from Led to Nfc names itself, and other codes except UnknownKind give "Unknown". For
// UnknownKind the type decides, with the models separating dimmers from switches; an unrecognised
// type counts as a sensor.
QString DeviceChannelCard::deviceTypeName(const DeviceCardData& data) {
    if (data.kind >= Led && data.kind <= Nfc) return nodeTypeText(data.kind);
    if (data.kind != UnknownKind) return QStringLiteral("Unknown");
    if (data.type == QLatin1String("LightServer")) return QStringLiteral("Led");
    if (data.type == QLatin1String("LightEncoder")) {
        const QStringList& m = data.lightModels;
        const bool dims = anyModelIs(m, "CTL") || anyModelIs(m, "Lightness") || anyModelIs(m, "LL");
        return dims ? QStringLiteral("Dimmer") : QStringLiteral("Switch");
    }
    return data.type.compare(QLatin1String("Nfc"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Nfc")
                                                                             : QStringLiteral("Sensor");
}

QString DeviceChannelCard::devicePictureFile(const DeviceCardData& data) {
    const int kind = data.kind == UnknownKind ? deviceKindFromString(deviceTypeName(data)) : data.kind;
    // Pictures come in one, two and four channel variants, so 3 or more uses 4 and anything below
    // 2 uses 1.
    const int n = data.channelCount >= 3 ? 4 : (data.channelCount == 2 ? 2 : 1);
    const QString model = firstModel(data.lightModels);
    switch (kind) {
    case Led: {
        const QString base = QStringLiteral("led_%1").arg(model.isEmpty() ? QStringLiteral("onoff") : model);
        if (!data.linked) return base + QStringLiteral("_unassigned.png");
        // Either source of live state is enough: a non-zero channel byte or a lightness above 0.
        const bool on = anyChannelOn(data.channelOn) || data.lightness > 0;
        return base + (on ? QStringLiteral("_on.png") : QStringLiteral("_off.png"));
    }
    case Dimmer: {
        // The whole list is searched here, so a dimmer listing both CTL and Lightness shows the
        // "ll" picture, although firstModel could have said "ctl".
        const bool ll = anyModelIs(data.lightModels, "Lightness") || anyModelIs(data.lightModels, "LL");
        const QString base = QStringLiteral("dimmer_%1_%2").arg(ll ? QStringLiteral("ll") : QStringLiteral("ctl")).arg(n);
        // Only the one-channel picture has an unassigned form; larger dimmers and switches look
        // the same whether linked or not.
        return base + (!data.linked && n == 1 ? QStringLiteral("_unassigned.png") : QStringLiteral(".png"));
    }
    case Switch:
        return QStringLiteral("switch_%1").arg(n) +
               (!data.linked && n == 1 ? QStringLiteral("_unassigned.png") : QStringLiteral(".png"));
    case Sensor:
        // This comes before the linked test, so an environment sensor shows the same picture in
        // every state.
        if (data.lightModels.contains(QLatin1String("environment"), Qt::CaseInsensitive) || data.channelCount >= 4) {
            return QStringLiteral("sensor_environment.png");
        }
        if (!data.linked) return QStringLiteral("sensor_presence_unassigned.png");
        // "Clear" needs live display to be switched on; without it a linked presence sensor keeps
        // its plain picture.
        if (data.showLiveState && !anyChannelOn(data.channelOn)) return QStringLiteral("sensor_presence_clear.png");
        return QStringLiteral("sensor_presence.png");
    case Nfc: return QStringLiteral("nfc.png");
    default: return {};
    }
}

QPixmap DeviceChannelCard::devicePicture(const DeviceCardData& data) {
    const QString file = devicePictureFile(data);
    if (file.isEmpty()) return {};
    // Cards repaint often; the cache keeps one decoded copy per picture.
    const QString path = deviceAssetFolder + file;
    QPixmap pixmap;
    // The file is read only on a cache miss. A failed load is not cached, so it is tried again on
    // the next call and a null pixmap is returned.
    if (!QPixmapCache::find(path, &pixmap) && pixmap.load(path)) QPixmapCache::insert(path, pixmap);
    return pixmap;
}

// The richest model with usable values wins: HSL needs hue and saturation, CTL a temperature, and
// -1 marks a value as absent. A lightness of 0 or less gives no glow at all.
QColor DeviceChannelCard::stateColor(const DeviceCardData& data) {
    if (data.lightness <= 0) return {};
    const QStringList& m = data.lightModels;
    if (anyModelIs(m, "HSL") && data.hue >= 0 && data.saturation >= 0) {
        // Hue and saturation use the full 16-bit range, so a hue of 21845 is one third of the
        // circle, green. The HSL lightness is fixed at one half and does not follow
        // data.lightness.
        return QColor::fromHslF(static_cast<float>(data.hue / 65535.0), static_cast<float>(data.saturation / 65535.0),
                                0.5f, 1.0f);
    }
    if (anyModelIs(m, "CTL") && data.temperature >= 0) {
        const double t = std::clamp(data.temperature, 800, 20000);
        // Maps the clamped range to 0..1, which also keeps the base of pow from going negative. At
        // 800 the hue is 28 degrees with saturation 0.78, a warm orange; at 20000 the hue is 45
        // degrees with saturation 0, which is white.
        const double d = (t - 800) / 19200;
        const double hue = (d * 17 + 28) / 360;
        const double sat = std::pow(1 - d, 1.15) * 0.78;
        return QColor::fromHsvF(static_cast<float>(hue), static_cast<float>(sat), 1.0f, 1.0f);
    }
    if (anyModelIs(m, "Lightness") || anyModelIs(m, "LL")) return QColor(Qt::white);
    return {};
}

QString DeviceChannelCard::nodeId() const { return property("map_node_id").toString(); }

QStringList DeviceChannelCard::channelIds() const { return property("map_channel_ids").toStringList(); }

// A two-channel dimmer is split into an upper and a lower half, other multi-channel cards into
// equal columns from left to right. Four channels give columns 21 wide at -9, 12, 33 and 54; a
// count of 1 or less gives the whole square.
QList<QRectF> DeviceChannelCard::channelRects() const {
    const int n = data_.channelCount;
    if (deviceTypeName(data_).compare(QLatin1String("Dimmer"), Qt::CaseInsensitive) == 0 && n == 2) {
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

QRectF DeviceChannelCard::toDesign(const QRectF& r) const {
    const double sx = kDesign / width(), sy = kDesign / height();
    return QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy);
}

// With a single id the whole card answers for it, wherever the point lies. With several, the point
// is converted to design units and the first rectangle that holds it wins.
QString DeviceChannelCard::channelAt(const QPointF& pos) const {
    const QStringList ids = channelIds();
    if (ids.isEmpty()) return property("map_channel_id").toString();
    if (ids.size() == 1) return ids.first();
    const QPointF d(pos.x() * kDesign / width(), pos.y() * kDesign / height());
    const QList<QRectF> rects = channelRects();
    // The record's channel count and the id list may differ in length, so the loop stops at the
    // shorter one.
    for (qsizetype i = 0; i < rects.size() && i < ids.size(); ++i) {
        if (rects[i].contains(d)) return ids[i];
    }
    return {};
}

QRectF DeviceChannelCard::channelRect(const QString& mapChannelId) const {
    const qsizetype index = channelIds().indexOf(mapChannelId);
    if (index < 0) return {};
    const QList<QRectF> rects = channelRects();
    // A channel beyond the last rectangle is given the whole picture square, not a null rectangle.
    return fromDesign(index < rects.size() ? rects[index] : kPictureSquare);
}

// Starts from the glow circle when there is a glow, otherwise from the visible part of the
// picture, and falls back to the full square. Unlike channelRect, an id that is not on this card
// still gives the whole drawn area.
QRectF DeviceChannelCard::channelVisualRect(const QString& mapChannelId) const {
    QRectF base = kPictureSquare;
    if (stateColor(data_).isValid()) {
        base = kGlowCircle;
    } else {
        const QRectF opaque = opaquePictureBox(devicePictureFile(data_));
        if (!opaque.isEmpty()) base = opaque;
    }
    const qsizetype index = channelIds().indexOf(mapChannelId);
    const QList<QRectF> rects = channelRects();
    if (index >= 0 && index < rects.size()) base = base.intersected(rects[index]);
    // The overhang of the picture square is cut off here, so a link line ends inside the widget.
    return fromDesign(base).intersected(QRectF(rect()));
}

// Draws the device pictures and the logo in one flat style:
//   tavrix-make-pictures <project root>
// writes assets/devices/*.png and assets/logo/*.png. Run it again after a
// change and commit the pictures; the application only reads them.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

constexpr int kSide = 256;
const QPointF kCentre(128, 128);
constexpr double kDeviceScale = 0.8;

const QColor kBody(0xF8, 0xFA, 0xFC);
const QColor kRim(0xCB, 0xD5, 0xE1);
const QColor kBezel(0xE2, 0xE8, 0xF0);
const QColor kInk(0x33, 0x41, 0x55);
const QColor kMuted(0x94, 0xA3, 0xB8);
const QColor kDimmerBlue(0x25, 0x63, 0xEB);
const QColor kSensorGreen(0x05, 0x96, 0x69);
const QColor kNfcViolet(0x7C, 0x3A, 0xED);

using Drawing = std::function<void(QPainter&)>;

QImage render(const Drawing& draw) {
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The card shows the middle 66/84 of a picture: the device keeps inside it.
    p.translate(kCentre);
    p.scale(kDeviceScale, kDeviceScale);
    p.translate(-kCentre);
    draw(p);
    return image;
}

void body(QPainter& p) {
    p.setPen(QPen(kRim, 6));
    p.setBrush(kBody);
    p.drawEllipse(kCentre, 118, 118);
}

QPen roundPen(const QColor& c, double w) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// ---- lights ----------------------------------------------------------------

enum class Lamp { Plain, On, Off };

void lens(QPainter& p, const QString& model, Lamp state) {
    const bool off = state == Lamp::Off;
    const QRectF r(kCentre.x() - 58, kCentre.y() - 58, 116, 116);
    p.setPen(Qt::NoPen);
    if (model == QLatin1String("hsl")) {
        const QColor hues[] = {QColor(0xEF, 0x44, 0x44), QColor(0xF5, 0x9E, 0x0B), QColor(0x22, 0xC5, 0x5E),
                               QColor(0x06, 0xB6, 0xD4), QColor(0x3B, 0x82, 0xF6), QColor(0xD9, 0x46, 0xEF)};
        for (int i = 0; i < 6; ++i) {
            QColor c = hues[i];
            if (off) c = QColor::fromHsv(0, 0, 200 + (i % 2) * 20);
            p.setBrush(c);
            p.drawPie(r, (90 + i * 60) * 16, 60 * 16);
        }
    } else if (model == QLatin1String("ctl")) {
        p.setBrush(off ? QColor(0xCB, 0xD5, 0xE1) : QColor(0xFD, 0xBA, 0x74));
        p.drawPie(r, 90 * 16, 180 * 16);
        p.setBrush(off ? QColor(0xE2, 0xE8, 0xF0) : QColor(0xBA, 0xE6, 0xFD));
        p.drawPie(r, 270 * 16, 180 * 16);
    } else {
        p.setBrush(off ? QColor(0xCB, 0xD5, 0xE1) : QColor(0xFD, 0xE6, 0x8A));
        p.drawEllipse(r);
    }
    if (model == QLatin1String("onoff")) {
        // Power symbol: an open ring and its bar.
        const QColor ink = off ? QColor(0x64, 0x74, 0x8B) : QColor(0xB4, 0x53, 0x09);
        p.setPen(roundPen(ink, 10));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(kCentre.x() - 30, kCentre.y() - 26, 60, 60), 120 * 16, -240 * 16);
        p.drawLine(QPointF(kCentre.x(), kCentre.y() - 38), QPointF(kCentre.x(), kCentre.y() - 4));
    }
    p.setPen(QPen(off ? kMuted : QColor(0xFF, 0xFF, 0xFF, 200), 5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
}

Drawing light(const QString& model, Lamp state) {
    return [=](QPainter& p) {
        body(p);
        p.setPen(Qt::NoPen);
        p.setBrush(kBezel);
        p.drawEllipse(kCentre, 90, 90);
        lens(p, model, state);
        if (state == Lamp::On) {
            p.setPen(roundPen(QColor(0xFB, 0xBF, 0x24), 8));
            p.setBrush(Qt::NoBrush);
            for (int i = 0; i < 8; ++i) {
                const double a = qDegreesToRadians(i * 45.0 + 22.5);
                p.drawLine(kCentre + QPointF(qCos(a), qSin(a)) * 98, kCentre + QPointF(qCos(a), qSin(a)) * 110);
            }
        }
    };
}

// ---- dimmers ---------------------------------------------------------------

QColor scaleColour(bool ctl, int i, int n) {
    const double t = n > 1 ? double(i) / (n - 1) : 0;
    if (ctl) return QColor::fromRgbF(0.99 - 0.26 * t, 0.73 + 0.17 * t, 0.45 + 0.54 * t);
    return QColor::fromRgbF(0.80 + 0.19 * t, 0.84 + 0.06 * t, 0.88 - 0.34 * t);
}

void knob(QPainter& p, QPointF c, double r, bool ctl) {
    // The scale: a three-quarter arc of small steps from dark to bright.
    constexpr int steps = 9;
    for (int i = 0; i < steps; ++i) {
        p.setPen(QPen(scaleColour(ctl, i, steps), r * 0.28, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        const double rr = r * 1.42;
        p.drawArc(QRectF(c.x() - rr, c.y() - rr, 2 * rr, 2 * rr), int((225 - i * 30) * 16), -26 * 16);
    }
    p.setPen(QPen(kDimmerBlue, qMax(3.0, r * 0.1)));
    p.setBrush(Qt::white);
    p.drawEllipse(c, r, r);
    const double a = qDegreesToRadians(-45.0);
    p.setPen(roundPen(kDimmerBlue, qMax(4.0, r * 0.14)));
    p.drawLine(c + QPointF(qCos(a), qSin(a)) * r * 0.25, c + QPointF(qCos(a), qSin(a)) * r * 0.75);
}

Drawing dimmer(bool ctl, int channels) {
    return [=](QPainter& p) {
        body(p);
        p.setPen(QPen(kRim, 3));
        if (channels == 1) {
            knob(p, kCentre, 52, ctl);
        } else if (channels == 2) {
            p.drawLine(QPointF(22, 128), QPointF(234, 128));
            knob(p, QPointF(128, 72), 30, ctl);
            knob(p, QPointF(128, 184), 30, ctl);
        } else {
            for (int i = 1; i < 4; ++i) p.drawLine(QPointF(i * 64, 40), QPointF(i * 64, 216));
            for (int i = 0; i < 4; ++i) knob(p, QPointF(32 + i * 64, 128), 17, ctl);
        }
    };
}

// ---- switches --------------------------------------------------------------

Drawing wallSwitch(int channels) {
    return [=](QPainter& p) {
        body(p);
        // One or two rockers sit on a wall plate; four fill the whole face.
        const double left = channels < 4 ? 52 : 0;
        const double stripe = (channels < 4 ? 152.0 : 256.0) / channels;
        const double w = qMin(stripe - 18, 100.0);
        const double h = channels == 4 ? 84 : 132;
        if (channels < 4) {
            p.setPen(QPen(kMuted, 4));
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(40, 40, 176, 176), 22, 22);
        }
        for (int i = 0; i < channels; ++i) {
            const QRectF rocker(left + (i + 0.5) * stripe - w / 2, 128 - h / 2, w, h);
            p.setPen(QPen(kInk, 4));
            p.setBrush(kBezel);
            p.drawRoundedRect(rocker, 10, 10);
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            p.drawEllipse(QPointF(rocker.center().x(), rocker.top() + 16), 5, 5);
        }
    };
}

// ---- sensors and reader ----------------------------------------------------

Drawing presence(bool occupied) {
    return [=](QPainter& p) {
        body(p);
        const QColor wave = occupied ? kSensorGreen : kRim;
        for (int i = 0; i < 3; ++i) {
            const double r = 56 + i * 20;
            const QRectF box(kCentre.x() - r, kCentre.y() - r, 2 * r, 2 * r);
            p.setPen(roundPen(wave, 9));
            p.setBrush(Qt::NoBrush);
            p.drawArc(box, -35 * 16, 70 * 16);
            p.drawArc(box, 145 * 16, 70 * 16);
        }
        p.setPen(QPen(occupied ? kSensorGreen : kMuted, 6));
        p.setBrush(occupied ? QColor(0xA7, 0xF3, 0xD0) : QColor(0xF1, 0xF5, 0xF9));
        p.drawEllipse(kCentre, 34, 34);
        p.setPen(Qt::NoPen);
        p.setBrush(occupied ? kSensorGreen : kMuted);
        p.drawEllipse(kCentre, 11, 11);
    };
}

Drawing environment() {
    return [](QPainter& p) {
        body(p);
        // Thermometer on the left, a drop on the right.
        p.setPen(QPen(kInk, 6));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(78, 56, 28, 104), 14, 14);
        p.setBrush(QColor(0xF9, 0x73, 0x16));
        p.drawEllipse(QPointF(92, 172), 24, 24);
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(86, 112, 12, 52));
        QPainterPath drop;
        drop.moveTo(166, 70);
        drop.cubicTo(150, 100, 132, 122, 132, 148);
        drop.arcTo(QRectF(132, 114, 68, 68), 180, 180);
        drop.cubicTo(200, 122, 182, 100, 166, 70);
        p.setPen(QPen(kInk, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(0x38, 0xBD, 0xF8));
        p.drawPath(drop);
        p.setPen(roundPen(kSensorGreen, 8));
        p.drawLine(QPointF(60, 210), QPointF(196, 210));
    };
}

Drawing nfcReader() {
    return [](QPainter& p) {
        body(p);
        p.setPen(QPen(kNfcViolet, 7));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(56, 70, 72, 116), 12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xDD, 0xD6, 0xFE));
        p.drawRoundedRect(QRectF(70, 88, 44, 28), 5, 5);
        for (int i = 0; i < 3; ++i) {
            const double r = 26 + i * 22;
            p.setPen(roundPen(kNfcViolet, 9));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(128 - r, 128 - r, 2 * r, 2 * r), -40 * 16, 80 * 16);
        }
    };
}

// Not linked to a mesh node: the same device, faded to grey, in a dashed rim.
Drawing unassigned(const Drawing& device) {
    return [=](QPainter& p) {
        QImage image = render(device);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int a = qAlpha(line[x]);
                if (a == 0) continue;
                // Premultiplied: grey of the colour, then lightened towards white.
                const int g = qGray(line[x]);
                const int v = qMin(a, g + (a - g) * 45 / 100);
                line[x] = qRgba(v, v, v, a);
            }
        }
        p.save();
        p.resetTransform();
        p.drawImage(0, 0, image);
        p.restore();
        QPen dash(kMuted, 6, Qt::DashLine, Qt::FlatCap);
        dash.setDashPattern({3, 2});
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(kCentre, 118, 118);
    };
}

// ---- logo ------------------------------------------------------------------

void mark(QPainter& p, const QRectF& box) {
    // A rounded square with three mesh nodes joined in a triangle.
    const double s = box.width();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x17, 0x72, 0xE8));
    p.drawRoundedRect(box, s * 0.22, s * 0.22);
    const QPointF a = box.topLeft() + QPointF(s * 0.50, s * 0.24);
    const QPointF b = box.topLeft() + QPointF(s * 0.25, s * 0.72);
    const QPointF c = box.topLeft() + QPointF(s * 0.75, s * 0.72);
    p.setPen(roundPen(QColor(0xBF, 0xDB, 0xFE), s * 0.07));
    p.drawLine(a, b);
    p.drawLine(b, c);
    p.drawLine(c, a);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (const QPointF& n : {a, b, c}) p.drawEllipse(n, s * 0.11, s * 0.11);
    p.setBrush(QColor(0xFB, 0xBF, 0x24));
    p.drawEllipse(a, s * 0.055, s * 0.055);
}

bool save(const QImage& image, const QString& path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <project root>\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QString devices = root.filePath(QStringLiteral("assets/devices"));
    const QString logo = root.filePath(QStringLiteral("assets/logo"));
    if (!QDir().mkpath(devices) || !QDir().mkpath(logo)) return 1;

    QList<QPair<QString, Drawing>> pictures;
    const QStringList models = {QStringLiteral("ctl"), QStringLiteral("hsl"), QStringLiteral("ll"),
                                QStringLiteral("onoff")};
    for (const QString& m : models) {
        pictures.append({QStringLiteral("led_%1").arg(m), light(m, Lamp::Plain)});
        pictures.append({QStringLiteral("led_%1_on").arg(m), light(m, Lamp::On)});
        pictures.append({QStringLiteral("led_%1_off").arg(m), light(m, Lamp::Off)});
        pictures.append({QStringLiteral("led_%1_unassigned").arg(m), unassigned(light(m, Lamp::Off))});
    }
    for (bool ctl : {true, false}) {
        const QString m = ctl ? QStringLiteral("ctl") : QStringLiteral("ll");
        for (int n : {1, 2, 4}) pictures.append({QStringLiteral("dimmer_%1_%2").arg(m).arg(n), dimmer(ctl, n)});
        pictures.append({QStringLiteral("dimmer_%1_1_unassigned").arg(m), unassigned(dimmer(ctl, 1))});
    }
    for (int n : {1, 2, 4}) pictures.append({QStringLiteral("switch_%1").arg(n), wallSwitch(n)});
    pictures.append({QStringLiteral("switch_1_unassigned"), unassigned(wallSwitch(1))});
    pictures.append({QStringLiteral("sensor_presence"), presence(true)});
    pictures.append({QStringLiteral("sensor_presence_clear"), presence(false)});
    pictures.append({QStringLiteral("sensor_presence_unassigned"), unassigned(presence(false))});
    pictures.append({QStringLiteral("sensor_environment"), environment()});
    pictures.append({QStringLiteral("nfc"), nfcReader()});

    bool ok = true;
    for (const auto& [name, draw] : pictures) ok = save(render(draw), devices + QLatin1Char('/') + name + ".png") && ok;

    QImage icon(48, 48, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        mark(p, QRectF(2, 2, 44, 44));
    }
    ok = save(icon, logo + QStringLiteral("/tavrix-icon-48.png")) && ok;

    QImage banner(1120, 240, QImage::Format_ARGB32_Premultiplied);
    banner.fill(Qt::transparent);
    {
        QPainter p(&banner);
        p.setRenderHint(QPainter::Antialiasing);
        mark(p, QRectF(40, 30, 180, 180));
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(132);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(0x1E, 0x29, 0x3B));
        p.drawText(QRectF(260, 0, 840, 240), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tavrix"));
    }
    ok = save(banner, logo + QStringLiteral("/tavrix-logo@2x.png")) && ok;
    std::printf("%lld pictures\n", static_cast<long long>(pictures.size()));
    return ok ? 0 : 1;
}

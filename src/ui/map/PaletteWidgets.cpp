#include "ui/map/PaletteWidgets.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "ui/common/CounterLabel.h"

namespace {

const QString kButtonStyle = QStringLiteral(
    "QPushButton { background-color: %1; border: 1px solid %2; border-top-right-radius: 6px; "
    "border-bottom-right-radius: 6px; padding: 8px 38px 8px 5px; font-size: 10px; color: #1E293B; "
    "font-weight: bold; text-align: left; }"
    "QPushButton:hover { background-color: %3; }"
    "QPushButton:pressed { background-color: #efefef; }"
    "QToolTip { background-color: white; color: black; }");

const QString kGroupBoxStyle = QStringLiteral(
    "QGroupBox { background-color: white; border: 1px solid #e6e6e6; border-radius: 6px; margin-top: 12px; "
    "padding: 12px 5px; color: #1E293B; font-weight: bold; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 12px; top: 5px; "
    "padding: 0 6px; }");

const QString kLabelEnding = QStringLiteral("_label");

}  // namespace

VirtualDeviceButton::VirtualDeviceButton(QWidget* parent) : CheckableTextButton(parent, true) {
    badge = new CounterLabel(parentWidget());
    badge->setText(QStringLiteral("0"));
    badge->raise();
    badge->show();
    applyCheckedStyle(false);
    connect(this, &QAbstractButton::toggled, this, &VirtualDeviceButton::applyCheckedStyle);
}

void VirtualDeviceButton::applyCheckedStyle(bool checked) {
    setStyleSheet(checked ? kButtonStyle.arg("#d0eaff", "#62b9ff", "#c1e3ff")
                          : kButtonStyle.arg("white", "#e6e6e6", "#f5f5f5"));
}

void VirtualDeviceButton::resizeEvent(QResizeEvent* event) {
    CheckableTextButton::resizeEvent(event);
    if (!badge) return;
    badge->setObjectName(objectName() + QStringLiteral("_counter"));
    QWidget* row = parentWidget();
    const int rowWidth = row ? row->width() : width();
    badge->move(rowWidth - badge->width() - 6, (height() - badge->height()) / 2);
}

QPixmap trimToOpaqueSquare(const QPixmap& picture) {
    if (picture.isNull()) return picture;
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return picture;
    const int w = right - left + 1, h = bottom - top + 1;
    const int side = std::max(w, h) + 8;
    QPixmap square(side, side);
    square.fill(Qt::transparent);
    QPainter p(&square);
    p.drawImage(QPoint((side - w) / 2, (side - h) / 2), image.copy(left, top, w, h));
    return square;
}

VirtualDeviceIcon::VirtualDeviceIcon(QWidget* parent) : QLabel(parent) {
    setScaledContents(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolTip { background-color: white; color: black; }"));
    if (parent) {
        if (auto* row = qobject_cast<QHBoxLayout*>(parent->layout())) row->setSpacing(0);
        if (QWidget* box = parent->parentWidget()) box->setStyleSheet(kGroupBoxStyle);
    }
    // After the form has given the icon its picture and name.
    QTimer::singleShot(0, this, &VirtualDeviceIcon::polishPicture);
}

void VirtualDeviceIcon::polishPicture() {
    QPixmap picture = trimToOpaqueSquare(pixmap());
    if (!picture.isNull()) {
        QPixmap rounded(picture.size());
        rounded.fill(Qt::transparent);
        QPainter p(&rounded);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rounded.rect()), 6, 6);
        p.setClipPath(clip);
        p.drawPixmap(0, 0, picture);
        p.end();
        setPixmap(rounded);
    }
    QWidget* row = parentWidget();
    QWidget* box = row ? row->parentWidget() : nullptr;
    if (!box || !objectName().endsWith(kLabelEnding)) return;
    const QString buttonName = objectName().chopped(kLabelEnding.size());
    if (auto* button = box->findChild<QWidget*>(buttonName)) setFixedSize(button->height(), button->height());
}

void VirtualDeviceIcon::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        objectName().endsWith(kLabelEnding) && parentWidget()) {
        const QString buttonName = objectName().chopped(kLabelEnding.size());
        if (auto* button = parentWidget()->findChild<QAbstractButton*>(buttonName)) button->click();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

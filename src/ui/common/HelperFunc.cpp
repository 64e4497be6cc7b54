#include "ui/common/HelperFunc.h"

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>

namespace {

const QString kIconFolder = QStringLiteral(":/DORNAX/assets");

}  // namespace

HelperFunc* HelperFunc::instance() {
    // A function-local static is initialised once, also under concurrent first calls;
    // it lives until the program exits.
    static HelperFunc* const helper = new HelperFunc;
    return helper;
}

QPixmap HelperFunc::tintPixmap(const QPixmap& source, const QColor& color) {
    if (source.isNull()) return {};
    QPixmap tinted(source.size());
    tinted.setDevicePixelRatio(source.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, source);
    // SourceIn keeps the source's alpha and replaces its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    return tinted;
}

QString HelperFunc::pixmapToBase64(const QPixmap& pixmap) {
    if (pixmap.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.save(&buffer, "PNG")) qDebug() << "Failed to save pixmap to buffer.";
    return QString::fromLatin1(bytes.toBase64());
}

QPixmap HelperFunc::pixmapFromBase64(const QString& text) {
    QPixmap pixmap;
    if (text.isEmpty()) return pixmap;
    if (!pixmap.loadFromData(QByteArray::fromBase64(text.toLatin1()), "PNG")) return {};
    return pixmap;
}

void HelperFunc::addPasswordToggle(QLineEdit* field) {
    if (!field) return;
    QAction* toggle = field->addAction(QIcon(kIconFolder + QStringLiteral("/eye.svg")), QLineEdit::TrailingPosition);
    if (auto* button = field->findChild<QWidget*>()) {
        button->setCursor(Qt::PointingHandCursor);
        auto* effect = new QGraphicsOpacityEffect(button);
        effect->setOpacity(0.5);
        button->setGraphicsEffect(effect);
    }
    QObject::connect(toggle, &QAction::triggered, field, [field, toggle] {
        const bool hidden = field->echoMode() == QLineEdit::Password;
        field->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        toggle->setIcon(QIcon(kIconFolder + (hidden ? QStringLiteral("/eye-closed.svg") : QStringLiteral("/eye.svg"))));
    });
}

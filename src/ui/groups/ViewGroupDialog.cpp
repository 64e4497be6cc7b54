#include "ui/groups/ViewGroupDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolTip>
#include <QVBoxLayout>

#include "ui/common/Dialogs.h"
#include "ui/common/HelperFunc.h"
#include "ui/common/TextButton.h"
#include "ui/groups/GroupAddresses.h"

namespace {

const char* const kCaptionStyle = "color: #718096; font-weight: 600; font-size: 11px; text-transform: uppercase;";
const char* const kValueStyle = "color: #2D3748; font-weight: 500; font-size: 12px;";

QPixmap asset(const char* name) { return QPixmap(QStringLiteral(":/DORNAX/assets") + QLatin1String(name)); }

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QLatin1String(kCaptionStyle));
    return label;
}

QLabel* value(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QLatin1String(kValueStyle));
    return label;
}

// "#" and eight digits: alpha, red, green, blue.
QString displayColorText(const QColor& color) {
    QColor c = color;
    c.setAlpha(75);
    return c.name(QColor::HexArgb);
}

}  // namespace

ViewGroupDialog::ViewGroupDialog(QWidget* parent, const QString& name, const QString& groupKey, quint16 address,
                                 bool isVirtual, const Key128& labelUuid, const QColor& color, const QPixmap& icon)
    : QDialog(parent) {
    const bool hasColor = color.isValid();
    const QString display = hasColor ? displayColorText(color) : QString();

    setWindowTitle(QStringLiteral("Group Details"));
    setWindowIcon(QIcon(asset("/layers-2.svg")));
    setModal(true);
    setMinimumWidth(360);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(14);

    // Header: badge, name and key.
    auto* header = new QFrame(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 8, 10, 8);
    headerLayout->setSpacing(12);
    auto* badge = new QLabel(header);
    badge->setFixedSize(36, 36);
    badge->setAlignment(Qt::AlignCenter);
    if (!icon.isNull()) {
        badge->setPixmap(HelperFunc::tintPixmap(icon.scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                                                QColor(QStringLiteral("#000"))));
        badge->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 6px;")
                                 .arg(hasColor ? display : QStringLiteral("#FFFFFF")));
    } else {
        badge->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 18px; border: 2px solid #E0E0E0;")
                                 .arg(hasColor ? display : QStringLiteral("#197DFF")));
    }
    headerLayout->addWidget(badge);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameLabel = new QLabel(name.isEmpty() ? QStringLiteral("(Unnamed Group)") : name, header);
    QFont nameFont = nameLabel->font();
    nameFont.setPointSize(12);
    nameFont.setBold(true);
    nameLabel->setFont(nameFont);
    nameLabel->setStyleSheet(QStringLiteral("color: #1A1A1A;"));
    auto* keyLabel = new QLabel(groupKey, header);
    keyLabel->setStyleSheet(QStringLiteral("color: #7A869A; font-size: 11px;"));
    texts->addWidget(nameLabel);
    texts->addWidget(keyLabel);
    headerLayout->addLayout(texts, 1);
    root->addWidget(header);

    // Details card.
    auto* card = new QFrame(this);
    card->setStyleSheet(QStringLiteral("background: #FFFFFF; border-radius: 8px;"));
    auto* form = new QFormLayout(card);
    form->setContentsMargins(14, 12, 14, 12);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    form->setLabelAlignment(Qt::AlignLeft);
    const QString addressText = address != 0 ? QStringLiteral("0x%1 (%2)")
                                                   .arg(address, 4, 16, QLatin1Char('0'))
                                                   .arg(address)
                                                   .toUpper()
                                             : QStringLiteral("Unassigned");
    form->addRow(caption(QStringLiteral("Address"), card), value(addressText, card));
    form->addRow(caption(QStringLiteral("Type"), card),
                 value(isVirtual ? QStringLiteral("Virtual Group") : QStringLiteral("Standard Group"), card));
    if (isVirtual) form->addRow(caption(QStringLiteral("UUID"), card), value(labelUuidDisplayText(labelUuid), card));

    auto* colorRow = new QWidget(card);
    auto* colorLayout = new QHBoxLayout(colorRow);
    colorLayout->setContentsMargins(0, 0, 0, 0);
    colorLayout->setSpacing(8);
    auto* swatch = new QLabel(colorRow);
    swatch->setFixedSize(20, 20);
    swatch->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 15px; border: 1px solid #CBD5E0;")
                              .arg(hasColor ? display : QStringLiteral("#FFFFFF")));
    auto* chip = new QFrame(colorRow);
    chip->setStyleSheet(QStringLiteral("border: 1px solid #E2E8F0;"));
    auto* chipLayout = new QHBoxLayout(chip);
    chipLayout->setContentsMargins(10, 3, 8, 3);
    chipLayout->setSpacing(8);
    colorTextLabel = new QLabel(hasColor ? display.toUpper() : QStringLiteral("Default"), chip);
    colorTextLabel->setStyleSheet(
        QStringLiteral("color: #2D3748; font-weight: 500; font-size: 11px; padding: 0px; border: 0px;"));
    copyButton = new TextButton(chip, true);
    // The dialogs' button padding does not fit a 20 x 20 button, nor the chip's border.
    copyButton->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 0px; min-height: 0px; border: none; border-radius: 4px; background: transparent; }"
        "QPushButton:hover { background: #EDF2F7; }"));
    copyButton->setIcon(QIcon(HelperFunc::tintPixmap(asset("/clipboard-copy.svg"), QColor(QStringLiteral("#4B5870")))));
    connect(copyButton, &QPushButton::clicked, this, &ViewGroupDialog::copyColor);
    chipLayout->addWidget(colorTextLabel);
    chipLayout->addWidget(copyButton);
    colorLayout->addWidget(swatch);
    colorLayout->addWidget(chip);
    colorLayout->addStretch();
    form->addRow(caption(QStringLiteral("Color"), card), colorRow);

    if (icon.isNull()) {
        form->addRow(caption(QStringLiteral("Icon"), card), value(QStringLiteral("None"), card));
    } else {
        auto* iconLabel = new QLabel(card);
        iconLabel->setFixedSize(24, 24);
        iconLabel->setPixmap(HelperFunc::tintPixmap(icon.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                                                    QColor(Qt::black)));
        form->addRow(caption(QStringLiteral("Icon"), card), iconLabel);
    }
    root->addWidget(card);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    closeButton = new TextButton(this);
    closeButton->setText(QStringLiteral("Close"));
    closeButton->setIcon(QIcon(HelperFunc::tintPixmap(asset("/x.svg"), QColor(QStringLiteral("#4B5870")))));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(closeButton);
    root->addLayout(buttons);

    adjustSize();  // the size it shows with, so that the centre is right
    ui::centreOnOwner(this, parentWidget());
}

ViewGroupDialog::~ViewGroupDialog() = default;

void ViewGroupDialog::copyColor() {
    QApplication::clipboard()->setText(colorTextLabel->text());
    QToolTip::showText(copyButton->mapToGlobal(copyButton->rect().bottomLeft()), QStringLiteral("Copied to clipboard!"),
                       copyButton);
}

#include "ui/main/DialogParts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "ui/common/HelperFunc.h"
#include "ui/common/TextButton.h"

QIcon tintedIcon(const QString& file, const QString& colour)
{
    const QPixmap picture = QIcon(QStringLiteral(":/DORNAX/assets") + file).pixmap(QSize(32, 32));
    const QPixmap tinted = HelperFunc::tintPixmap(picture, QColor(colour));
    QIcon icon;
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
        for (QIcon::State state : {QIcon::On, QIcon::Off}) icon.addPixmap(tinted, mode, state);
    return icon;
}

QIcon whiteIcon(const QString& file) { return tintedIcon(file, QStringLiteral("#ffffff")); }

QDialog* makeConfirmDialog(QWidget* parent, const QString& title, QVBoxLayout** layout)
{
    auto* dialog = new QDialog(parent ? parent->window() : nullptr, Qt::Dialog);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setMinimumWidth(400);
    *layout = new QVBoxLayout(dialog);
    (*layout)->setContentsMargins(20, 12, 20, 20);
    (*layout)->setSpacing(8);
    return dialog;
}

QLabel* addHeading(QVBoxLayout* layout, const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    layout->addWidget(label);
    return label;
}

TextButton* makeDialogButton(const QString& text, const QIcon& icon, const char* role, QWidget* parent)
{
    auto* button = new TextButton(parent);
    button->setText(text);
    button->setCheckable(false);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    if (role) button->setProperty("dialogRole", QString::fromLatin1(role));
    return button;
}

TextButton* makeCancelButton(QDialog* dialog)
{
    TextButton* cancel =
        makeDialogButton(QStringLiteral("Cancel"), tintedIcon(QStringLiteral("/x.svg"), QStringLiteral("#4B5870")), nullptr, dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return cancel;
}

QHBoxLayout* makeButtonRow(TextButton* first, TextButton* second)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch();
    row->addWidget(first);
    row->addWidget(second);
    return row;
}

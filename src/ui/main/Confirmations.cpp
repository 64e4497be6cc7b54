#include "ui/main/Confirmations.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/common/TextButton.h"
#include "ui/main/DialogParts.h"

ClearMode clearModeFrom(int mode)
{
    if (mode == 1) return ClearMode::Devices;
    if (mode == 2) return ClearMode::Groups;
    return ClearMode::Canvas;
}

bool isDeleteConfirmed(const QString& typed) { return typed.trimmed() == QLatin1String("DELETE"); }

QDialog* buildDeleteNetworkDialog(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = makeConfirmDialog(parent, QStringLiteral("Delete Network"), &layout);
    addHeading(layout, QStringLiteral("Are you sure you want to delete this network?"));
    layout->addWidget(new QLabel(QStringLiteral("All devices in relation to this network will be permanently deleted.")));
    auto* warning = new QLabel(QStringLiteral("This action is non-reversible!"));
    warning->setStyleSheet(QStringLiteral("font-weight: bold; color: red;"));
    layout->addWidget(warning);
    layout->addSpacing(15);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addSpacing(15);
    auto* prompt = new QLabel(QStringLiteral("Type \"DELETE\" to confirm delete."));
    prompt->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(prompt);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("confirmField"));
    field->setMinimumHeight(32);
    layout->addWidget(field);

    TextButton* remove = makeDialogButton(QStringLiteral("Delete"), tintedIcon(QStringLiteral("/trash.svg"), QStringLiteral("#fff")),
                                          "destructive", dialog);
    remove->setObjectName(QStringLiteral("confirmButton"));
    remove->setEnabled(false);
    QObject::connect(field, &QLineEdit::textChanged, remove,
                     [remove](const QString& text) { remove->setEnabled(isDeleteConfirmed(text)); });
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addLayout(makeButtonRow(remove, makeCancelButton(dialog)));
    return dialog;
}

QDialog* buildClearDialog(QWidget* parent, ClearMode mode)
{
    QString question = QStringLiteral("Are you sure you want to clear the canvas?");
    QString explanation = QStringLiteral("All devices and groups on the canvas will be removed.");
    if (mode == ClearMode::Devices) {
        question = QStringLiteral("Are you sure you want to clear all devices?");
        explanation = QStringLiteral("All current devices on the canvas will be removed.");
    } else if (mode == ClearMode::Groups) {
        question = QStringLiteral("Are you sure you want to clear all groups?");
        explanation = QStringLiteral("All current groups drawn on the canvas will be removed.");
    }
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = makeConfirmDialog(parent, QStringLiteral("Clear Canvas"), &layout);
    addHeading(layout, question);
    layout->addWidget(new QLabel(explanation));
    layout->addSpacing(15);
    TextButton* confirm = makeDialogButton(QStringLiteral("Confirm"), whiteIcon(QStringLiteral("/check.svg")), "primary", dialog);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addLayout(makeButtonRow(confirm, makeCancelButton(dialog)));
    return dialog;
}

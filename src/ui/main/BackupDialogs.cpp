#include "ui/main/BackupDialogs.h"

#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/common/HelperFunc.h"
#include "ui/common/TextButton.h"
#include "ui/main/DialogParts.h"

namespace {

QDialog* makeBackupDialog(QWidget* parent, const QString& title, int minimumWidth, int spacing, QVBoxLayout** layout)
{
    auto* dialog = new QDialog(parent ? parent->window() : nullptr, Qt::Dialog);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setMinimumWidth(minimumWidth);
    *layout = new QVBoxLayout(dialog);
    (*layout)->setContentsMargins(20, 12, 20, 20);
    (*layout)->setSpacing(spacing);
    return dialog;
}

QLabel* makeLabel(const QString& text, const QString& style)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(style);
    return label;
}

QLabel* makeHint(const QString& text)
{
    QLabel* hint = makeLabel(text, QStringLiteral("color: grey; font-size: 10px;"));
    hint->setWordWrap(true);
    return hint;
}

QLineEdit* makePasswordField(const QString& objectName)
{
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setMinimumHeight(32);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

TextButton* makePrimaryButton(QDialog* dialog, const QString& text, const QString& icon, const QString& objectName)
{
    TextButton* button = makeDialogButton(text, whiteIcon(icon), "primary", dialog);
    button->setObjectName(objectName);
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
    return button;
}

void addButtonRow(QVBoxLayout* layout, QDialog* dialog, TextButton* confirm)
{
    layout->addSpacing(12);
    layout->addLayout(makeButtonRow(confirm, makeCancelButton(dialog)));
}

const QString kBold = QStringLiteral("font-weight: bold;");
const QString kTitle = QStringLiteral("font-size: 16px; font-weight: bold;");
const QString kError = QStringLiteral("color: red; font-size:10px;");

}  // namespace

QDialog* buildExportDialog(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = makeBackupDialog(parent, QStringLiteral("Export Project"), 390, 6, &layout);
    layout->addWidget(makeLabel(QStringLiteral("Export Project"), kTitle));
    layout->addWidget(makeHint(QStringLiteral("You must remember the password, for import later. Leave the password "
                                              "blank if you choose not to use password.")));
    layout->addSpacing(12);
    layout->addWidget(makeLabel(QStringLiteral("Password"), kBold));
    QLineEdit* password = makePasswordField(QStringLiteral("passwordField"));
    layout->addWidget(password);
    layout->addWidget(makeLabel(QStringLiteral("Confirm Password"), kBold));
    QLineEdit* confirm = makePasswordField(QStringLiteral("confirmPasswordField"));
    layout->addWidget(confirm);
    for (QLineEdit* field : {password, confirm}) HelperFunc::instance()->addPasswordToggle(field);
    QLabel* error = makeLabel(QString(), kError);
    error->setObjectName(QStringLiteral("errorLabel"));
    layout->addWidget(error);
    TextButton* exportButton =
        makePrimaryButton(dialog, QStringLiteral("Export"), QStringLiteral("/cloud-upload.svg"), QStringLiteral("exportButton"));
    addButtonRow(layout, dialog, exportButton);

    // Compared exactly: a password is taken as typed, spaces included.
    const auto check = [password, confirm, error, exportButton] {
        const bool same = password->text() == confirm->text();
        error->setText(same ? QString() : QStringLiteral("Confirm password does not match!"));
        exportButton->setEnabled(same);
    };
    QObject::connect(password, &QLineEdit::textChanged, dialog, check);
    QObject::connect(confirm, &QLineEdit::textChanged, dialog, check);
    check();
    return dialog;
}

QDialog* buildImportDialog(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = makeBackupDialog(parent, QStringLiteral("Import Data"), 390, 8, &layout);
    layout->addWidget(makeLabel(QStringLiteral("Import Data"), kTitle));
    layout->addWidget(makeHint(QStringLiteral("Are you sure to import, because the existing data will be replaced.")));
    addButtonRow(layout, dialog,
                 makePrimaryButton(dialog, QStringLiteral("Import"), QStringLiteral("/cloud-download.svg"),
                                   QStringLiteral("importButton")));
    return dialog;
}

QDialog* buildUnlockDialog(QWidget* parent, const QString& error, const QString& password)
{
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = makeBackupDialog(parent, QStringLiteral("Data is Protected!"), 350, 8, &layout);
    // No way out but the password or Escape.
    dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
    layout->addWidget(makeLabel(QStringLiteral("Password"), kBold));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    QLineEdit* field = makePasswordField(QStringLiteral("passwordField"));
    row->addWidget(field);
    TextButton* unlock = makePrimaryButton(dialog, QStringLiteral("Unlock"), QStringLiteral("/lock-keyhole-open.svg"),
                                           QStringLiteral("unlockButton"));
    row->addWidget(unlock);
    layout->addLayout(row);
    const auto follow = [unlock](const QString& text) { unlock->setEnabled(!text.trimmed().isEmpty()); };
    QObject::connect(field, &QLineEdit::textChanged, unlock, follow);
    field->setText(password);
    follow(password);
    if (!error.isEmpty()) {
        QLabel* label = makeLabel(error, kError);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        // A disk's reason names its folder: it wraps within the dialog.
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("errorLabel"));
        layout->addWidget(label);
    }
    return dialog;
}

QString defaultBackupName(const QDateTime& now)
{
    return QStringLiteral("data_backup_%1.zip").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString withZipSuffix(const QString& path)
{
    return QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".zip") : path;
}

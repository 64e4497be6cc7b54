#pragma once
// Modal boxes, file pickers and input prompts, behind one seam.
//
// Windows and controllers ask here instead of calling QMessageBox,
// QFileDialog or QInputDialog directly, so that a test answers them through
// setDialogAnswerer and never waits in a modal loop. Without an answerer the
// real Qt dialog is shown.
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QWidget;

namespace ui {

struct DialogRequest {
    enum class Kind {
        Information,
        Warning,
        Critical,
        Question,
        OpenFile,
        SaveFile,
        ExistingDirectory,
        Text,       // QInputDialog::getText
        Password,   // getText with the echo mode Password
        Integer,    // QInputDialog::getInt
        Item,       // QInputDialog::getItem
    };
    Kind kind = Kind::Information;
    QWidget* parent = nullptr;
    QString title;
    QString text;       // the message, the prompt label or the file dialog's start folder
    QString filter;     // file dialogs: the name filter
    QStringList items;  // Item
    QVariant value;     // Text/Integer/Item: the initial value
    int minimum = 0;    // Integer
    int maximum = 0;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // Boxes: the line below the message.
    QString informativeText;
    // Boxes: buttons with texts of their own, placed with the standard ones;
    // the answer names the one chosen by its place in this list.
    struct Button {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    };
    QList<Button> customButtons;
    int defaultCustomButton = -1;  // takes the place of defaultButton when 0 or more
};

struct DialogAnswer {
    QMessageBox::StandardButton button = QMessageBox::Ok;  // boxes
    bool accepted = true;                                  // pickers and prompts
    QVariant value;                                        // the chosen path, text, number or item
    int customButton = -1;  // the place of the chosen custom button; -1: a standard one or none
};

using DialogAnswerer = std::function<DialogAnswer(const DialogRequest&)>;

// Tests: answers every dialog. Pass {} to show real dialogs again.
void setDialogAnswerer(DialogAnswerer answerer);

DialogAnswer askDialog(const DialogRequest& request);

// The usual forms.
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// Empty when cancelled.
QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString saveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString existingDirectory(QWidget* parent, const QString& caption, const QString& folder);

// Places a dialog of its present size centred on its owner's window (on the primary screen
// without an owner), kept inside that screen.
void centreOnOwner(QWidget* dialog, QWidget* owner);

}  // namespace ui

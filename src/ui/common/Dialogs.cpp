#include "ui/common/Dialogs.h"

#include <QDir>
#include <algorithm>

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>

namespace ui {
namespace {

DialogAnswerer& answererSlot()
{
    static DialogAnswerer answerer;
    return answerer;
}

QMessageBox::Icon iconOf(DialogRequest::Kind kind)
{
    switch (kind) {
    case DialogRequest::Kind::Warning: return QMessageBox::Warning;
    case DialogRequest::Kind::Critical: return QMessageBox::Critical;
    case DialogRequest::Kind::Question: return QMessageBox::Question;
    default: return QMessageBox::Information;
    }
}

DialogAnswer showReal(const DialogRequest& r)
{
    DialogAnswer a;
    bool ok = false;
    switch (r.kind) {
    case DialogRequest::Kind::OpenFile:
        a.value = QFileDialog::getOpenFileName(r.parent, r.title, r.text, r.filter);
        a.accepted = !a.value.toString().isEmpty();
        return a;
    case DialogRequest::Kind::SaveFile:
        a.value = QFileDialog::getSaveFileName(r.parent, r.title, r.text, r.filter);
        a.accepted = !a.value.toString().isEmpty();
        return a;
    case DialogRequest::Kind::ExistingDirectory:
        a.value = QFileDialog::getExistingDirectory(r.parent, r.title, r.text);
        a.accepted = !a.value.toString().isEmpty();
        return a;
    case DialogRequest::Kind::Text:
    case DialogRequest::Kind::Password:
        a.value = QInputDialog::getText(r.parent, r.title, r.text,
                                        r.kind == DialogRequest::Kind::Password ? QLineEdit::Password
                                                                                : QLineEdit::Normal,
                                        r.value.toString(), &ok);
        a.accepted = ok;
        return a;
    case DialogRequest::Kind::Integer:
        a.value = QInputDialog::getInt(r.parent, r.title, r.text, r.value.toInt(), r.minimum, r.maximum, 1, &ok);
        a.accepted = ok;
        return a;
    case DialogRequest::Kind::Item:
        a.value = QInputDialog::getItem(r.parent, r.title, r.text, r.items,
                                        qMax(0, int(r.items.indexOf(r.value.toString()))), false, &ok);
        a.accepted = ok;
        return a;
    default: {
        QMessageBox box(iconOf(r.kind), r.title, r.text, r.buttons, r.parent);
        box.setInformativeText(r.informativeText);
        QList<QPushButton*> custom;
        for (const DialogRequest::Button& b : r.customButtons) custom.append(box.addButton(b.text, b.role));
        if (r.defaultCustomButton >= 0 && r.defaultCustomButton < custom.size())
            box.setDefaultButton(custom[r.defaultCustomButton]);
        else if (r.defaultButton != QMessageBox::NoButton)
            box.setDefaultButton(r.defaultButton);
        box.exec();
        a.customButton = int(custom.indexOf(box.clickedButton()));
        a.button = a.customButton >= 0 ? QMessageBox::NoButton : box.standardButton(box.clickedButton());
        a.accepted = a.button == QMessageBox::Ok || a.button == QMessageBox::Yes;
        return a;
    }
    }
}

QMessageBox::StandardButton box(DialogRequest::Kind kind, QWidget* parent, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton)
{
    DialogRequest r;
    r.kind = kind;
    r.parent = parent;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    r.defaultButton = defaultButton;
    return askDialog(r).button;
}

QString& lastPickedFolder()
{
    static QString folder;
    return folder;
}

// A picker opens where the user last picked something in this run, else in the home folder: the
// working folder the application was started in (often its build folder) means nothing to a user.
// A suggested file name alone is placed in that folder.
QString startingPlace(const QString& suggested)
{
    const QString& last = lastPickedFolder();
    const QString base = !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
    if (suggested.isEmpty()) return base;
    if (QDir::isAbsolutePath(suggested)) return suggested;
    return QDir(base).filePath(suggested);
}

QString pick(DialogRequest::Kind kind, QWidget* parent, const QString& caption, const QString& folder,
             const QString& filter)
{
    DialogRequest r;
    r.kind = kind;
    r.parent = parent;
    r.title = caption;
    r.text = startingPlace(folder);
    r.filter = filter;
    const DialogAnswer a = askDialog(r);
    if (!a.accepted) return QString();
    const QString path = a.value.toString();
    if (!path.isEmpty())
        lastPickedFolder() = kind == DialogRequest::Kind::ExistingDirectory ? path : QFileInfo(path).absolutePath();
    return path;
}

}  // namespace

void setDialogAnswerer(DialogAnswerer answerer) { answererSlot() = std::move(answerer); }

DialogAnswer askDialog(const DialogRequest& request)
{
    if (const DialogAnswerer& answerer = answererSlot())
        return answerer(request);
    return showReal(request);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text)
{
    return box(DialogRequest::Kind::Information, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return box(DialogRequest::Kind::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text)
{
    return box(DialogRequest::Kind::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return box(DialogRequest::Kind::Question, parent, title, text, buttons, defaultButton);
}

QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return pick(DialogRequest::Kind::OpenFile, parent, caption, folder, filter);
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return pick(DialogRequest::Kind::SaveFile, parent, caption, folder, filter);
}

QString existingDirectory(QWidget* parent, const QString& caption, const QString& folder)
{
    return pick(DialogRequest::Kind::ExistingDirectory, parent, caption, folder, {});
}

void centreOnOwner(QWidget* dialog, QWidget* owner)
{
    if (!dialog) return;
    QWidget* window = owner ? owner->window() : nullptr;
    QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
    const QPoint centre = window ? window->frameGeometry().center() : available.center();
    QRect frame(QPoint(0, 0), dialog->frameGeometry().size());
    frame.moveCenter(centre);
    frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
    frame.moveTop(std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - frame.height())));
    dialog->move(frame.topLeft());
}

}  // namespace ui

/*
 * Shows warnings, a saving overlay and a save-failure question on the window that belongs to a
 * given object. At most one overlay exists at a time: showing a new one closes the previous one,
 * and the destructor closes what is left.
 */
#include "ui/main/MainAreaPrompts.h"

#include <QWidget>

#include "ui/common/Dialogs.h"
#include "ui/main/SavingOverlay.h"

namespace {

// Null for a null anchor or one that is not a widget; the warning then has no parent window and no
// overlay is shown.
QWidget* windowOf(QObject* anchor)
{
    auto* widget = qobject_cast<QWidget*>(anchor);
    return widget ? widget->window() : nullptr;
}

}  // namespace

MainAreaPrompts::~MainAreaPrompts() { closeSavingOverlay(); }

void MainAreaPrompts::warn(QObject* anchor, const QString& title, const QString& text)
{
    ui::warning(windowOf(anchor), title, text);
}

void MainAreaPrompts::showSavingOverlay(QObject* anchor)
{
    closeSavingOverlay();
    QWidget* window = windowOf(anchor);
    if (!window) return;
    overlay_ = new SavingOverlay(window);
    overlay_->show();
    overlay_->raise();
    overlay_->activateWindow();
    overlay_->setFocus();
}

void MainAreaPrompts::closeSavingOverlay()
{
    // The QPointer turns null when the overlay is destroyed elsewhere, so it is not deleted twice
    // and repeated calls do nothing.
    if (!overlay_) return;
    overlay_->close();
    delete overlay_.data();
}

AutosaveFailedChoice MainAreaPrompts::askAutosaveFailed(QObject* parent)
{
    ui::DialogRequest request;
    request.kind = ui::DialogRequest::Kind::Warning;
    request.parent = qobject_cast<QWidget*>(parent);
    request.title = QStringLiteral("Autosave Failed");
    request.text = QStringLiteral("The latest map changes could not be saved.");
    request.informativeText = QStringLiteral("Try saving again before continuing?");
    // The order matters: the switch below reads the answer as a position in this list, 0 for
    // saving again and 1 for continuing. Any other value, as when Cancel is chosen, counts as
    // Cancel.
    request.customButtons = {{QStringLiteral("Save Again"), QMessageBox::AcceptRole},
                             {QStringLiteral("Continue Without Saving"), QMessageBox::DestructiveRole}};
    request.defaultCustomButton = 0;
    request.buttons = QMessageBox::Cancel;
    request.defaultButton = QMessageBox::NoButton;
    switch (ui::askDialog(request).customButton) {
    case 0: return AutosaveFailedChoice::SaveAgain;
    case 1: return AutosaveFailedChoice::ContinueWithoutSaving;
    default: return AutosaveFailedChoice::Cancel;
    }
}

// The backup entries of the Project menu and the unlock at start-up. The
// backend is stopped only once everything is chosen, and comes back after.
#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>

#include <functional>
#include <optional>

#include "app/AreasManager.h"
#include "app/BackupOperations.h"
#include "app/BackupRunner.h"
#include "app/ProtectedFile.h"
#include "host/MeshHostWrapper.h"
#include "storage/ProjectDatabasesClosed.h"
#include "ui/common/Dialogs.h"
#include "ui/main/BackupDialogs.h"
#include "ui/main/BackupProgress.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MenuManager.h"

namespace {

// The text of the dialog's field as it was accepted; none when it was not.
std::optional<QString> acceptedText(int (*run)(QDialog*), QDialog* dialog, const char* fieldName)
{
    auto* field = dialog->findChild<QLineEdit*>(QLatin1String(fieldName));
    std::optional<QString> text;
    QObject::connect(dialog, &QDialog::accepted, dialog, [field, &text] { text = field ? field->text() : QString(); });
    if (run(dialog) != QDialog::Accepted) return std::nullopt;
    return text;
}

// The result box, with the step that brings the network back before a
// success is shown and after a failure is.
void report(QWidget* parent, const QString& title, const BackupResult& result, const QString& done,
            const std::function<void()>& onSuccess, const std::function<void()>& onFailure)
{
    if (result.ok) {
        onSuccess();
        ui::information(parent, title, done);
    } else {
        ui::warning(parent, title, result.error);
        onFailure();
    }
}

}  // namespace

// The operation runs while the GUI's events go on: the open network is
// saved now, and then the project's databases are closed, so that nothing
// the window does on a snapshot, a timer or an event writes them while they
// are copied or replaced. A mesh model that could not be saved stays loaded,
// and a later stop would write it over the imported database: nothing goes
// ahead then.
bool MenuManager::settleForBackup(const QString& title, const QString& doing)
{
    auto* side = window_ ? window_->findChild<MainProvWindow*>() : nullptr;
    // Stopping the backend closes the dongle's port or the proxy link: the user hears of it before, not after.
    const QString port = side ? side->openDonglePort() : QString();
    const QString proxy = side ? side->openGattProxy() : QString();
    if (!port.isEmpty() || !proxy.isEmpty()) {
        ui::DialogRequest request;
        request.kind = ui::DialogRequest::Kind::Question;
        request.parent = window_;
        request.title = title;
        request.text = port.isEmpty() ? QStringLiteral("%1 closes the connection to %2.").arg(doing, proxy)
                                      : QStringLiteral("%1 closes the connection to the dongle on %2.").arg(doing, port);
        request.informativeText = QStringLiteral("The connection is opened again when it ends.");
        request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        request.defaultButton = QMessageBox::Ok;
        if (ui::askDialog(request).button != QMessageBox::Ok) return false;
    }
    if (!leaveOpenNetwork()) return false;
    MeshHostWrapper* wrapper = side ? side->meshHostWrapper() : nullptr;
    if (side) side->reopenPortAfterwards(port);
    if (side && !proxy.isEmpty()) side->reopenGattAfterwards();
    if (!wrapper || wrapper->prepareAreaTransition(false)) {
        storage::setProjectDatabasesClosed(true);
        return true;
    }
    ui::warning(window_, title, QStringLiteral("The mesh model could not be saved, so the backup was not started."));
    reopenMeshProjectLater();
    return false;
}

BackupResult MenuManager::runSettledBackup(const QString& title, const QString& text,
                                           const std::function<bool(BackupRunner&)>& start)
{
    backupRunning_ = true;
    const BackupResult result = runBackupWithProgress(window_, title, text, start);
    backupRunning_ = false;
    return result;
}

// The imported files are in place: the window's old state is dropped with
// the old project and the catalogue's projects are read again.
void MenuManager::reopenAfterImport()
{
    // Closing the old project drops the remembered port: the imported network gets it back.
    auto* side = window_ ? window_->findChild<MainProvWindow*>() : nullptr;
    const QString port = side ? side->pendingReopenPortName() : QString();
    const bool gatt = side && side->pendingReopenGatt();
    storage::setProjectDatabasesClosed(false);
    reloadProjects();
    if (side && areas_ && areas_->currentArea().id >= 0) {
        side->reopenPortAfterwards(port);
        if (gatt) side->reopenGattAfterwards();
    }
}

void MenuManager::showExportDialog()
{
    const std::optional<QString> password =
        acceptedText(&MenuManager::runMenuDialog, buildExportDialog(window_), "passwordField");
    if (!password) return;
    const QString title = QStringLiteral("Export Data");
    QString path = ui::saveFileName(window_, title, defaultBackupName(QDateTime::currentDateTime()),
                                    QStringLiteral("Zip Archive (*.zip)"));
    if (path.isEmpty()) return;
    path = withZipSuffix(path);
    if (!settleForBackup(title, QStringLiteral("Exporting"))) return;
    const BackupResult result =
        runSettledBackup(title, QStringLiteral("Exporting data..."),
                         [&](BackupRunner& runner) { return runner.startExport(path, *password); });
    const auto reopen = [this] { reopenMeshProjectLater(); };
    report(window_, title, result, QStringLiteral("Data exported successfully."), reopen, reopen);
}

void MenuManager::showImportDialog()
{
    const QString title = QStringLiteral("Import Data");
    if (runMenuDialog(buildImportDialog(window_)) != QDialog::Accepted) return;
    const QString path = ui::openFileName(window_, title, QString(),
                                          QStringLiteral("Data Backup (*.zip *.zip.enc);;All Files (*.*)"));
    if (path.isEmpty()) return;
    QString error;
    const bool isProtected = isProtectedBackup(path, &error);
    if (!error.isEmpty()) {
        ui::warning(window_, title, error);
        return;
    }
    QString password;
    if (isProtected) {
        ui::DialogRequest request;
        request.kind = ui::DialogRequest::Kind::Password;
        request.parent = window_;
        request.title = title;
        request.text = QStringLiteral("Password");
        request.value = QString();
        const ui::DialogAnswer answer = ui::askDialog(request);
        if (!answer.accepted) return;
        password = answer.value.toString();
    }
    if (!settleForBackup(title, QStringLiteral("Importing"))) return;
    const BackupResult result =
        runSettledBackup(title, QStringLiteral("Importing data..."),
                         [&](BackupRunner& runner) { return runner.startImport(path, password); });
    report(window_, title, result, QStringLiteral("Data imported successfully."), [this] { reopenAfterImport(); },
           [this] { reopenMeshProjectLater(); });
}

// A loop in place of the dialog calling itself: each failed restore shows a
// new dialog with its reason, until one succeeds or Escape ends it. A
// password that did not open the data is asked for again; any other failure
// (a full disk, a failed write, an unreadable marker) leaves the data locked
// and as it was, says so, and keeps the password typed, so that Unlock tries
// again once the disk is mended.
void MenuManager::showUnlockDialog(bool showError)
{
    const QString incorrect = QStringLiteral("Password is incorrect!");
    QString error = showError ? incorrect : QString();
    QString kept;
    for (;;) {
        const std::optional<QString> typed =
            acceptedText(&MenuManager::runMenuDialog, buildUnlockDialog(window_, error, kept), "passwordField");
        if (!typed) return;
        const QString password = typed->trimmed();
        const BackupResult result =
            runBackupWithProgress(window_, QStringLiteral("Data is Protected!"), QStringLiteral("Restoring data..."),
                                  [&](BackupRunner& runner) { return runner.startRestore(password, kProtectedMarker); });
        if (result.ok) return;
        error = result.wrongPassword ? incorrect : result.error;
        kept = result.wrongPassword ? QString() : *typed;
    }
}

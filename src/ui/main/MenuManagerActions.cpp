// The menu entries that run a dialog: the confirmations, the documents and
// About.
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <memory>

#include "app/AreasManager.h"
#include "ui/common/Dialogs.h"
#include "ui/main/Confirmations.h"
#include "ui/main/DocumentViewer.h"
#include "ui/main/MenuManager.h"
#include "ui/map/Canvas.h"
#include "ui/map/ZoomableView.h"

namespace {

MenuManager::DialogRunner& dialogRunner()
{
    static MenuManager::DialogRunner runner;
    return runner;
}

}  // namespace

int MenuManager::runMenuDialog(QDialog* dialog)
{
    const std::unique_ptr<QDialog> owned(dialog);
    return dialogRunner() ? dialogRunner()(dialog) : dialog->exec();
}

void MenuManager::setDialogRunnerForTesting(DialogRunner runner) { dialogRunner() = std::move(runner); }

void MenuManager::showDeleteNetworkDialog()
{
    if (!areas_ || !window_) return;
    QDialog* dialog = buildDeleteNetworkDialog(window_);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("confirmField"));
    QString typed;
    QObject::connect(dialog, &QDialog::accepted, dialog, [field, &typed] { typed = field->text(); });
    if (runMenuDialog(dialog) != QDialog::Accepted || !isDeleteConfirmed(typed)) return;
    const int areaId = areas_->currentArea().id;
    if (areaId < 0 || !areas_->deleteArea(areaId)) return;
    removeRecentArea(areaId);
    if (!mapView_) return;
    mapView_->canvas->clearNodes();
    mapView_->clearMap();
    mapView_->removeNodeItems();
}

void MenuManager::showClearDialog(int mode)
{
    const ClearMode what = clearModeFrom(mode);
    if (runMenuDialog(buildClearDialog(window_, what)) != QDialog::Accepted) return;
    clearMapContent(what);
}

// Each choice empties only what it names, and the change is saved like any
// other edit of the map.
void MenuManager::clearMapContent(ClearMode what)
{
    if (!mapView_) return;
    Canvas* canvas = mapView_->canvas;
    if (what != ClearMode::Devices) canvas->clearGroupShapes();
    if (what != ClearMode::Groups) {
        canvas->clearNodes();
        mapView_->removeNodeItems();
    }
    canvas->update();
    if (areas_) areas_->onMapContentChanged();
}

void MenuManager::showDocument(const QString& title, const QString& fileName)
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString path = QDir(folder).filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ui::warning(window_, title,
                    QStringLiteral("Unable to open %1.\n\nExpected location:\n%2").arg(fileName, QDir::toNativeSeparators(path)));
        return;
    }
    runMenuDialog(buildDocumentViewer(window_, title, QString::fromUtf8(file.readAll()), folder));
}

void MenuManager::showAboutDialog()
{
    runMenuDialog(buildAboutDialog(window_, readAppVersion(QCoreApplication::applicationDirPath())));
}

// The network entries of the menus and tool bar: new, open, rename and
// close, and the deferred reopening of the mesh state after a backup.
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "storage/ProjectDatabasesClosed.h"
#include "ui/common/Dialogs.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MenuManager.h"
#include "ui/main/NewNetworkDialog.h"

namespace {

bool confirmed(QWidget* parent, const QString& title, const QString& text)
{
    return ui::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

QWidget* MenuManager::dialogParent() const { return window_ ? window_->window() : nullptr; }

void MenuManager::openArea(const AreaRecord& area)
{
    if (!areas_) return;
    if (areas_->currentArea().id >= 0) {
        if (!leaveOpenNetwork()) return;
        if (!confirmed(dialogParent(), QStringLiteral("Open Network"),
                       QStringLiteral("A network is currently open. Are you sure you want to open a different network?")))
            return;
    }
    if (!areas_->loadArea(area.id)) {
        ui::warning(window_, QStringLiteral("Open Network"), QStringLiteral("Network file not found in the list."));
        return;
    }
    areas_->setCurrentArea(area.name, area.id, false);
    addRecentArea(area.id, area.name);
}

void MenuManager::showNewAreaDialog()
{
    if (!areas_) return;
    if (projects_ && projects_->currentProjectId() < 0) {
        ui::warning(dialogParent(), QStringLiteral("New Network"),
                    QStringLiteral("Please open or create a project first before creating an network."));
        return;
    }
    if (areas_->currentArea().id >= 0) {
        if (!leaveOpenNetwork()) return;
        if (!confirmed(dialogParent(), QStringLiteral("New Network"),
                       QStringLiteral("A network is currently open. Creating a new network will close it. Continue?")))
            return;
    }
    auto* dialog = new NewNetworkDialog(window_, QStringLiteral("New Layout #%1").arg(areas_->areaIdCounter() + 1),
                                        [this] { return chooseFloorPlanFile(); });
    QString name;
    QString image;
    connect(dialog, &QDialog::accepted, dialog, [dialog, &name, &image] {
        name = dialog->name();
        image = dialog->imagePath();
    });
    if (runMenuDialog(dialog) != QDialog::Accepted) return;
    areas_->createArea(name, image);
}

void MenuManager::showRenameAreaDialog()
{
    if (!areas_) return;
    const QString title = QStringLiteral("Rename Network");
    const AreaRecord open = areas_->currentArea();
    if (open.id < 0) {
        ui::warning(window_, title, QStringLiteral("No network is currently open to rename."));
        return;
    }
    ui::DialogRequest request;
    request.kind = ui::DialogRequest::Kind::Text;
    request.parent = window_;
    request.title = title;
    request.text = QStringLiteral("Network Name:");
    request.value = open.name;
    const ui::DialogAnswer answer = ui::askDialog(request);
    if (!answer.accepted) return;
    const QString name = answer.value.toString().trimmed();
    if (name.isEmpty())
        ui::warning(window_, title, QStringLiteral("Network names cannot be empty."));
    else if (areas_->renameArea(open.id, name))
        addRecentArea(open.id, name);
    else
        ui::warning(window_, title, QStringLiteral("The network could not be renamed."));
}

void MenuManager::closeNetwork()
{
    if (!areas_) return;
    if (areas_->currentArea().id >= 0) {
        if (!leaveOpenNetwork()) return;
        if (!confirmed(window_, QStringLiteral("Close Network"),
                       QStringLiteral("Are you sure you want to close the current network?")))
            return;
    }
    areas_->closeArea();
}

// After a backup stopped the backend, the open network's mesh state comes
// back once the current event is done, and with it the project's databases.
void MenuManager::reopenMeshProjectLater()
{
    auto* side = areas_ && window_ ? window_->findChild<MainProvWindow*>() : nullptr;
    if (!side) {
        storage::setProjectDatabasesClosed(false);
        return;
    }
    const int areaId = areas_->loadedAreaId();
    QTimer::singleShot(0, side, [self = QPointer<MenuManager>(this), side, areaId] {
        // A backup started since then has the databases, and reopens them when it ends.
        if (self && self->backupRunning_) return;
        storage::setProjectDatabasesClosed(false);
        side->openMeshProject(areaId);
        if (ComPanel* panel = side->comPanel()) panel->updateConnectButton();
    });
}

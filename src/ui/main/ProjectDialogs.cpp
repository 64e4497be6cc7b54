// The project entries of the menu bar: new, rename, remove, open and close.
#include <QAction>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QVBoxLayout>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "host/MeshHostWrapper.h"
#include "ui/common/Dialogs.h"
#include "ui/common/TextButton.h"
#include "ui/main/Confirmations.h"
#include "ui/main/DialogParts.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MenuManager.h"

namespace {

// Longest name the rename dialog accepts, measured after trimming. Its warning text spells the
// number out, so both must change together.
constexpr int kMaxProjectName = 32;

}  // namespace

// Surrounding spaces are ignored but case is not: " REMOVE " passes, while "remove" and an empty
// field do not. The dialog enables its button with this test, and showRemoveProjectDialog repeats
// it on the text it got back.
bool isRemoveConfirmed(const QString& typed) { return typed.trimmed() == QLatin1String("REMOVE"); }

// Builds the dialog without running it, and its Remove button only accepts it.
// showRemoveProjectDialog finds the text field by the object name "confirmField", so the name must
// stay the same in both places.
QDialog* buildRemoveProjectDialog(QWidget* parent, const QString& projectName)
{
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = makeConfirmDialog(parent, QStringLiteral("Remove Project"), &layout);
    addHeading(layout, QStringLiteral("Are you sure you want to remove '%1'?").arg(projectName));
    layout->addWidget(new QLabel(
        QStringLiteral("This project cannot be restored within the application, but all of its files will be retained.")));
    auto* hidden = new QLabel(QStringLiteral("The project will be hidden from the project list."));
    hidden->setStyleSheet(QStringLiteral("font-weight: bold; color: red;"));
    layout->addWidget(hidden);
    layout->addSpacing(15);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addSpacing(15);
    auto* prompt = new QLabel(QStringLiteral("Type \"REMOVE\" to confirm removal."));
    prompt->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(prompt);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("confirmField"));
    field->setMinimumHeight(32);
    layout->addWidget(field);
    TextButton* remove = makeDialogButton(QStringLiteral("Remove"), tintedIcon(QStringLiteral("/trash.svg"), QStringLiteral("#fff")),
                                          "destructive", dialog);
    remove->setObjectName(QStringLiteral("confirmButton"));
    // textChanged fires only on a change, so the button of the still empty field has to be
    // disabled here.
    remove->setEnabled(false);
    QObject::connect(field, &QLineEdit::textChanged, remove,
                     [remove](const QString& text) { remove->setEnabled(isRemoveConfirmed(text)); });
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addLayout(makeButtonRow(remove, makeCancelButton(dialog)));
    return dialog;
}

// Goes from the main window to the MainProvWindow among its descendants and on to the wrapper, and
// does nothing when one of them is absent. Creating, opening, closing and removing a project call
// it after the last point where the user can cancel and just before projects_ acts.
void MenuManager::stopMeshBackend()
{
    if (!window_) return;
    if (auto* side = window_->findChild<MainProvWindow*>())
        if (MeshHostWrapper* wrapper = side->meshHostWrapper()) wrapper->stop();
}

// Returns true when the caller may go on. A negative id means no network is open, so there is
// nothing to save; otherwise saveBeforeLeaving decides, and on false the callers return at once.
bool MenuManager::leaveOpenNetwork()
{
    if (!areas_ || areas_->currentArea().id < 0) return true;
    return areas_->saveBeforeLeaving(window_);
}

void MenuManager::showNewProjectDialog()
{
    // The open network is handled before the name is asked for, so cancelling the name dialog
    // keeps the project open although the save step has already run.
    if (!projects_ || !leaveOpenNetwork()) return;
    ui::DialogRequest request;
    request.kind = ui::DialogRequest::Kind::Text;
    request.parent = window_;
    request.title = QStringLiteral("New Project");
    request.text = QStringLiteral("Project Name:");
    request.value = QStringLiteral("Project %1").arg(projects_->nextProjectId());
    const ui::DialogAnswer answer = ui::askDialog(request);
    const QString name = answer.value.toString().trimmed();
    // A blank name ends the dialog like a cancel, without the warning that renaming gives.
    if (!answer.accepted || name.isEmpty()) return;
    stopMeshBackend();
    projects_->createProject(name, QString());
}

void MenuManager::showRenameProjectDialog()
{
    if (!projects_ || projects_->currentProjectId() < 0) return;
    ui::DialogRequest request;
    request.kind = ui::DialogRequest::Kind::Text;
    request.parent = window_;
    request.title = QStringLiteral("Rename Project");
    request.text = QStringLiteral("Project Name:");
    request.value = projects_->currentProject().name;
    const ui::DialogAnswer answer = ui::askDialog(request);
    if (!answer.accepted) return;
    const QString name = answer.value.toString().trimmed();
    const QString title = QStringLiteral("Rename Project");
    // The chain reaches renameProject only with a trimmed name of 1 to 32 characters and shows at
    // most one warning. A name of 33 characters stops at the second test.
    if (name.isEmpty())
        ui::warning(window_, title, QStringLiteral("Project names cannot be empty."));
    else if (name.size() > kMaxProjectName)
        ui::warning(window_, title, QStringLiteral("Project names are limited to 32 characters."));
    else if (!projects_->renameProject(projects_->currentProjectId(), name))
        ui::warning(window_, title, QStringLiteral("The project could not be renamed."));
}

void MenuManager::showRemoveProjectDialog()
{
    if (!projects_ || projects_->currentProjectId() < 0) return;
    // A copy taken before the dialog runs, so the project removed is the one whose name was shown.
    const ProjectRecord project = projects_->currentProject();
    QDialog* dialog = buildRemoveProjectDialog(window_, project.name);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("confirmField"));
    QString typed;
    // The text is copied out on accept, so nothing after runMenuDialog has to reach into the
    // dialog again. typed is captured by reference and must outlive the dialog's run.
    QObject::connect(dialog, &QDialog::accepted, dialog, [field, &typed] { typed = field->text(); });
    if (runMenuDialog(dialog) != QDialog::Accepted || !isRemoveConfirmed(typed)) return;
    stopMeshBackend();
    projects_->removeProject(project.id);
}

void MenuManager::fillOpenProjectMenu()
{
    if (!openProjectMenu_ || !projects_) return;
    openProjectMenu_->clear();
    const QList<ProjectRecord> available = projects_->availableProjects();
    if (available.isEmpty()) {
        openProjectMenu_->addAction(QStringLiteral("No projects"))->setEnabled(false);
        return;
    }
    for (const ProjectRecord& project : available) {
        const bool current = project.id == projects_->currentProjectId();
        QAction* action = openProjectMenu_->addAction(current ? project.name + QStringLiteral(" (Current)") : project.name);
        if (current) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
        }
        // The lambda keeps the id by value, because a click comes long after the loop's record is
        // gone.
        const int id = project.id;
        connect(action, &QAction::triggered, this, [this, id] { openProject(id); });
    }
}

void MenuManager::openProject(int projectId)
{
    // With no network open, both the save step and the question are skipped. Saving comes first,
    // so answering No keeps the project open with the save step already done.
    if (areas_ && areas_->currentArea().id >= 0) {
        if (!leaveOpenNetwork()) return;
        const auto answer = ui::question(
            window_ ? window_->window() : nullptr, QStringLiteral("Open Project"),
            QStringLiteral("A network from this project is currently open. Are you sure you want to open a different project?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    stopMeshBackend();
    projects_->openProject(projectId);
}

void MenuManager::closeProject()
{
    if (!projects_ || projects_->currentProjectId() < 0) return;
    // A project can be open without a network; it then closes without a question.
    if (areas_ && areas_->currentArea().id >= 0) {
        if (!leaveOpenNetwork()) return;
        const auto answer = ui::question(
            window_, QStringLiteral("Close Project"),
            QStringLiteral("A network from this project is currently open. Are you sure you want to close the current "
                           "project and network?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    stopMeshBackend();
    projects_->closeProject();
}

void MenuManager::reloadProjects()
{
    if (!projects_) return;
    // What is open is closed before initialize runs. With no project open, only the network is
    // closed.
    if (projects_->currentProjectId() >= 0)
        projects_->closeProject();
    else if (areas_)
        areas_->closeArea();
    projects_->initialize();
    if (areas_) {
        const int projectId = projects_->currentProjectId();
        // Only a project that is open after initialize is handed to areas_. A network still open
        // from another project is closed before the data is loaded.
        if (projectId >= 0) {
            areas_->setProjectId(projectId);
            if (areas_->currentArea().id >= 0 && areas_->currentArea().projectId != projectId) areas_->closeArea();
        }
        areas_->loadDataFromJson();
        // Network 0 when there is one, else the project's first.
        AreaRecord chosen;
        for (const AreaRecord& area : areas_->areas())
            if (area.id == 0) chosen = area;
        // A negative id marks chosen as still unset. If no network 0 exists and the project lists
        // 4 and then 7, network 4 is chosen.
        if (chosen.id < 0 && !areas_->projectAreas().isEmpty()) chosen = areas_->projectAreas().first();
        if (chosen.id >= 0) {
            areas_->setCurrentArea(chosen.name, chosen.id, true);
            addRecentArea(chosen.id, chosen.name);
            reopenMeshProjectLater();
        }
    }
    // These run even without areas_, so the menu, network box and button are refreshed after each
    // reload.
    fillOpenProjectMenu();
    refreshNetworkBox();
    updateOpenLatestButton();
}

#include "ui/main/MainWindow.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QJsonValue>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include "app/AreasManager.h"
#include "app/BackupInstall.h"
#include "app/BackupOperations.h"
#include "app/ProjectsManager.h"
#include "ui/common/ComPortController.h"
#include "ui/common/Dialogs.h"
#include "ui/common/TextButton.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/FullWidthCheckBox.h"
#include "ui/groups/GroupsManager.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MenuManager.h"
#include "ui/map/ZoomableView.h"

DORNAX::DORNAX(QWidget* parent) : QMainWindow(parent)
{
    ui.setupUi(this);

    // Status bar.
    statusBarWidget = new ApplicationStatusBar(ui.statusBar);
    ui.statusBar->setSizeGripEnabled(false);
    ui.statusBar->setMinimumHeight(32);
    ui.statusBar->setStyleSheet(QStringLiteral(
        "QStatusBar { background: #FFFFFF; border-top: 1px solid #E2E6EC; }QStatusBar::item { border: none; }"));
    ui.statusBar->addWidget(statusBarWidget, 1);
    MainProvWindow* side = ui.mainProvWindow;
    connect(side, &MainProvWindow::operationStatusChanged, statusBarWidget, &ApplicationStatusBar::setOperationStatus);
    connect(side, &MainProvWindow::operationSummaryChanged, statusBarWidget,
            &ApplicationStatusBar::setOperationSummary);
    connect(side, &MainProvWindow::connectionStatusChanged, statusBarWidget,
            &ApplicationStatusBar::setConnectionStatus);
    if (ComPortController* com = side->comPortController()) {
        const int state = com->state();
        statusBarWidget->setConnectionStatus(com->statusText(), com->connected(),
                                             state == ComPortController::Opening || state == ComPortController::Closing);
    } else {
        statusBarWidget->setConnectionStatus(QString(), false, false);
    }

    // Side panel sizing.
    side->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    if (auto* box = qobject_cast<QBoxLayout*>(side->parentWidget() ? side->parentWidget()->layout() : nullptr))
        box->setStretchFactor(side, 1);

    createGroupsManager();
    createToolsManager();
    connectMapAndTree();
    refreshTreeMapNodes();
    createDevicesManager();
    createApplicationsManager();

    managers_.projects = new ProjectsManager(this);
    createAreasManager();
    managers_.menus = new MenuManager(this, managers_.areas, managers_.projects, ui.graphicsView, ui.menuBar,
                                      ui.mainToolBar);
    managers_.menus->setupMenus();
    managers_.menus->setupToolbar();
    managers_.menus->setupConnections();
    managers_.areas->setMenuManager(managers_.menus);
    managers_.areas->setSaveButtons(ui.saveButton, ui.saveAsButton, ui.cancelButton);

    QTimer::singleShot(0, this, &DORNAX::startupStage1);
}

DORNAX::~DORNAX()
{
    QSettings settings(QStringLiteral("DORNAX"), QStringLiteral("App"));
    settings.setValue(QStringLiteral("App/geometry"), saveGeometry());
    if (managers_.groups) managers_.groups->persistAllGroups();
    releaseMapManagers();
}

QObject* DORNAX::projectsManager() const { return managers_.projects; }

void DORNAX::closeEvent(QCloseEvent* event)
{
    ComPortController* com = ui.mainProvWindow->comPortController();
    const bool portConnected = com && com->connected();
    const bool networkOpen = managers_.areas && managers_.areas->currentArea().id >= 0;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    if (portConnected) {
        answer = ui::warning(this, QStringLiteral("COM Port Active"),
                             QStringLiteral("The COM port is still connected.\nAre you sure you want to close the "
                                            "application without disconnecting?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    } else if (networkOpen) {
        answer = ui::question(this, QStringLiteral("Exit Application"),
                              QStringLiteral("Are you sure you want to close the application?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    }
    if (answer != QMessageBox::Yes || (managers_.areas && !managers_.areas->saveBeforeLeaving(this))) {
        event->ignore();
        return;
    }
    event->accept();
}

void DORNAX::onProjectClosed()
{
    managers_.areas->closeArea();
    managers_.areas->setProjectId(-1);
}

void DORNAX::resetOperationDisplay(int) { statusBarWidget->resetOperationDisplay(); }

void DORNAX::reloadGroupsForArea(int)
{
    reloadGroupsOfCurrentApplication();
    refreshTreeMapNodes();
}

void DORNAX::rememberLastArea(int areaId)
{
    const int project = managers_.projects->currentProjectId();
    if (areaId >= 0 && project >= 0) managers_.projects->setLastAreaId(project, areaId);
}

void DORNAX::forgetRemovedArea(int areaId)
{
    const int project = managers_.projects->currentProjectId();
    if (project >= 0) managers_.projects->clearLastAreaId(project, areaId);
}

int storedLastAreaId(const QJsonObject& appSettings, int projectId)
{
    const QJsonValue byProject = appSettings.value(QStringLiteral("lastAreaIdByProject"));
    const QJsonValue value = byProject.toObject().value(QString::number(projectId));
    if (!value.isDouble()) return -1;
    const double id = value.toDouble();
    if (!(id >= -2147483648.0 && id <= 2147483647.0)) return -1;
    return int(id);
}

void DORNAX::makeCurrentProject(int projectId)
{
    AreasManager* areas = managers_.areas;
    areas->setProjectId(projectId);
    const AreaRecord open = areas->currentArea();
    if (open.id >= 0 && open.projectId != projectId) areas->closeArea();
}

void DORNAX::reopenLastArea(int projectId)
{
    makeCurrentProject(projectId);
    AreasManager* areas = managers_.areas;
    areas->loadDataFromJson();
    bool ok = false;
    const QJsonObject settings = managers_.projects->readAppSettings(ok);
    if (!ok) return;
    const int areaId = storedLastAreaId(settings, projectId);
    if (areaId < 0) return;
    for (const AreaRecord& area : areas->projectAreas()) {
        if (area.id != areaId) continue;
        areas->setCurrentArea(area.name, area.id, true);
        return;
    }
    managers_.projects->clearLastAreaId(projectId, areaId);
}

void DORNAX::startupStage1()
{
    // An import, restore or project creation that a crash interrupted is
    // finished or undone before anything reads the data folder.
    const QString recovered = recoverInterruptedInstall(dataFolderPath());
    if (!recovered.isEmpty()) ui::information(this, QStringLiteral("Data Recovery"), recovered);
    if (hasProtectedData()) {
        if (auto* menus = qobject_cast<MenuManager*>(managers_.menus)) menus->showUnlockDialog(false);
        if (hasProtectedData()) return;
    }
    ui.graphicsView->setLoadingOverlayVisible(true, QStringLiteral("Loading map..."));
    // Paint the overlay before the loading work; the user cannot act meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QTimer::singleShot(0, this, &DORNAX::startupStage2);
}

void DORNAX::startupStage2()
{
    managers_.projects->initialize();
    const int project = managers_.projects->currentProjectId();
    if (project >= 0) makeCurrentProject(project);
    reloadGroupsOfCurrentApplication();
    ui.graphicsView->setLoadingOverlayVisible(false, QString());
    startupDone = true;
}

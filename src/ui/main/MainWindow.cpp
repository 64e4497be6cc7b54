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

#include "ui/common/ComPortController.h"
#include "ui/common/Dialogs.h"
#include "ui/common/TextButton.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/FullWidthCheckBox.h"
#include "ui/main/MainProvWindow.h"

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

    // Groups card and tools: what the form holds of them; their managers
    // are created with the floor map's.
    ui.createGroupButton->setToolTip(QStringLiteral("Create new group"));
    ui.groupsListWidget->setStyleSheet(QStringLiteral(
        "QListWidget { outline: none; padding: 0px; }QListWidget::item:selected { border: none; }"
        "QListWidget::item { padding: 0px; margin: 0px; }"));
    ui.eraseMode->setChecked(false);
    ui.selectTool->hide();
    ui.appComboBox->setProperty("dialogTheme", true);
    pending::createMapManagers(this, ui, managers_);
    refreshTreeMapNodes();

    projects = pending::createProjectsManager(this);
    pending::createAreasManager(this, ui, managers_);
    ui.selectedAreaLabel->setMinimumHeight(32);
    pending::createMenus(this, ui, managers_);

    QTimer::singleShot(0, this, &DORNAX::startupStage1);
}

DORNAX::~DORNAX()
{
    QSettings settings(QStringLiteral("DORNAX"), QStringLiteral("App"));
    settings.setValue(QStringLiteral("App/geometry"), saveGeometry());
    pending::persistAllGroups(managers_);
}

void DORNAX::refreshTreeMapNodes() { pending::refreshTreeMapNodes(ui); }

void DORNAX::closeEvent(QCloseEvent* event)
{
    ComPortController* com = ui.mainProvWindow->comPortController();
    const bool portConnected = com && com->connected();
    const bool networkOpen = pending::openNetworkId(managers_) >= 0;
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
    if (answer != QMessageBox::Yes || !pending::saveBeforeLeaving(managers_, this)) {
        event->ignore();
        return;
    }
    event->accept();
}

void DORNAX::onProjectClosed()
{
    pending::closeNetwork(managers_);
    pending::setAreasProject(managers_, -1);
}

void DORNAX::resetOperationDisplay(int) { statusBarWidget->resetOperationDisplay(); }

void DORNAX::reloadGroupsForArea(int)
{
    pending::reloadGroups(managers_);
    refreshTreeMapNodes();
}

void DORNAX::rememberLastArea(int areaId)
{
    const int project = pending::currentProjectId(projects);
    if (areaId >= 0 && project >= 0) pending::setLastAreaId(projects, project, areaId);
}

void DORNAX::forgetRemovedArea(int areaId)
{
    const int project = pending::currentProjectId(projects);
    if (project >= 0) pending::clearLastAreaId(projects, project, areaId);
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

void DORNAX::reopenLastArea(int projectId)
{
    pending::setAreasProject(managers_, projectId);
    pending::closeNetworkOfOtherProject(managers_, projectId);
    // Without a network list there is nothing to reopen, and nothing stale to drop.
    if (!pending::loadNetworkList(managers_)) return;
    bool ok = false;
    const QJsonObject settings = pending::readAppSettings(projects, ok);
    if (!ok) return;
    const int areaId = storedLastAreaId(settings, projectId);
    if (areaId < 0) return;
    if (!pending::openNetwork(managers_, areaId)) pending::clearLastAreaId(projects, projectId, areaId);
}

void DORNAX::startupStage1()
{
    if (pending::hasProtectedData()) {
        pending::showUnlockDialog(managers_);
        if (pending::hasProtectedData()) return;
    }
    pending::setLoadingOverlayVisible(ui.graphicsView, true, QStringLiteral("Loading map..."));
    // Paint the overlay before the loading work; the user cannot act meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QTimer::singleShot(0, this, &DORNAX::startupStage2);
}

void DORNAX::startupStage2()
{
    pending::initializeProjects(projects);
    const int project = pending::currentProjectId(projects);
    if (project >= 0) {
        pending::setAreasProject(managers_, project);
        pending::closeNetworkOfOtherProject(managers_, project);
    }
    pending::reloadGroups(managers_);
    pending::setLoadingOverlayVisible(ui.graphicsView, false, QString());
    startupDone = true;
}

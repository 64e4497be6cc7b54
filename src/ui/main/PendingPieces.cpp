#include "ui/main/PendingPieces.h"

#include <QGroupBox>
#include <QMenu>
#include <QLabel>
#include <QWidget>

#include "storage/DataFolders.h"
#include "ui/main/MainWindowForm.h"

#include "app/BackupOperations.h"
#include "app/ProjectsManager.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/map/Canvas.h"

namespace pending {

ComPanel* createConnectionCard(ComPortController* com, QWidget* parent) { return new ComPanel(com, parent); }
QWidget* asWidget(ComPanel* card) { return card; }
void setConnectionCardNodeCount(ComPanel* card, int count)
{
    if (card) card->setMeshNodeCount(count);
}
void updateConnectButton(ComPanel* card)
{
    if (card) card->updateConnectButton();
}

ProvPanel* createTreePanel(MeshHostWrapper*, ComPortController*, ProvisionRecoveryController*, QWidget*)
{
    return nullptr;
}

QWidget* asWidget(ProvPanel*) { return nullptr; }
void connectTreePanel(MainProvWindow*, ProvPanel*) {}
QObject* treeSniffManager(ProvPanel*) { return nullptr; }
bool treePanelBusy(ProvPanel*) { return false; }
void refreshTreeForOpenedArea(ProvPanel*) {}
void clearTreeConfigInputMap(ProvPanel*) {}
void highlightLinkedMeshItem(ProvPanel*, const QString&, const QString&) {}
void activateMapNode(ProvPanel*, const QString&, const QString&) {}
void populateMapMeshLinkMenu(ProvPanel*, const QString&, const QString&, QMenu*) {}
void unlinkMapNode(ProvPanel*, const QString&, const QString&) {}

bool enginesBusy(QObject* root, ProvisionRecoveryController* recovery)
{
    if (recovery && recovery->isBusy()) return true;
    for (ProfileRunner* runner : root->findChildren<ProfileRunner*>())
        if (runner->isRunning()) return true;
    for (UIPreConfigController* pre : root->findChildren<UIPreConfigController*>())
        if (pre->isBusy()) return true;
    return false;
}
void shutdownFirmwareUpdates(QObject*) {}

// Until the devices manager lands the palette shows the sections of the
// Lighting application, the one selected at start.
void createMapManagers(DORNAX* window, DORNAXClass& form, MainWindowManagers&)
{
    // The map and tree links that need no manager.
    Canvas* canvas = form.graphicsView->canvas;
    MainProvWindow* side = form.mainProvWindow;
    QObject::connect(canvas, &Canvas::nodesOnMapChanged, window, &DORNAX::refreshTreeMapNodes);
    QObject::connect(side, &MainProvWindow::mapLinksChanged, canvas, &Canvas::refreshMapNodeLinkStates);
    QObject::connect(canvas, &Canvas::mapTopologyHoverChanged, side, &MainProvWindow::highlightLinkedMeshItem);
    QObject::connect(canvas, &Canvas::mapNodeClicked, side, &MainProvWindow::activateMapNode);
    QObject::connect(canvas, &Canvas::mapLinkTargetClicked, side, &MainProvWindow::activateMapNode);
    QObject::connect(canvas, &Canvas::populateMapMeshLinkMenuRequested, side, &MainProvWindow::populateMapMeshLinkMenu);
    QObject::connect(canvas, &Canvas::mapNodeUnlinkRequested, side, &MainProvWindow::unlinkMapNode);
    QObject::connect(side, &MainProvWindow::meshElementOnOffStateChanged, canvas,
                     &Canvas::onMeshElementOnOffStateChanged);
    QObject::connect(side, &MainProvWindow::meshElementLightnessStateChanged, canvas,
                     &Canvas::onMeshElementLightnessStateChanged);
    QObject::connect(side, &MainProvWindow::meshElementTemperatureStateChanged, canvas,
                     [canvas](ushort element, int temperature, int) {
                         canvas->onMeshElementTemperatureStateChanged(element, temperature);
                     });
    QObject::connect(side, &MainProvWindow::meshElementHslStateChanged, canvas, &Canvas::onMeshElementHslStateChanged);

    for (QGroupBox* box : {form.led_groupBox, form.dimmer_groupBox, form.switch_groupBox, form.motionsensor_groupBox})
        box->setVisible(true);
    for (QGroupBox* box : {form.environmentsensor_groupBox, form.nfc_groupBox}) box->setVisible(false);
}

void createAreasManager(DORNAX*, DORNAXClass&, MainWindowManagers&) {}
void createMenus(DORNAX*, DORNAXClass&, MainWindowManagers&) {}
void refreshTreeMapNodes(DORNAXClass&) {}
void reloadGroups(const MainWindowManagers&) {}
void persistAllGroups(const MainWindowManagers&) {}

// Without the area manager the storage's notion of the open area stands in.
int openNetworkId(const MainWindowManagers&) { return currentAreaId.load(); }
bool saveBeforeLeaving(const MainWindowManagers&, QWidget*) { return true; }
void setAreasProject(const MainWindowManagers&, int) {}
void closeNetworkOfOtherProject(const MainWindowManagers&, int) {}
void closeNetwork(const MainWindowManagers&) {}
bool loadNetworkList(const MainWindowManagers&) { return false; }
bool openNetwork(const MainWindowManagers&, int) { return false; }

QObject* createProjectsManager(DORNAX* window)
{
    auto* projects = new ProjectsManager(window);
    QObject::connect(projects, &ProjectsManager::projectOpened, window, &DORNAX::reopenLastArea);
    QObject::connect(projects, &ProjectsManager::projectClosed, window, &DORNAX::onProjectClosed);
    return projects;
}
void initializeProjects(QObject* projects)
{
    if (auto* p = qobject_cast<ProjectsManager*>(projects)) p->initialize();
}
int currentProjectId(QObject* projects)
{
    auto* p = qobject_cast<ProjectsManager*>(projects);
    return p ? p->currentProjectId() : -1;
}
QJsonObject readAppSettings(QObject* projects, bool& ok)
{
    ok = false;
    auto* p = qobject_cast<ProjectsManager*>(projects);
    return p ? p->readAppSettings(ok) : QJsonObject();
}
void setLastAreaId(QObject* projects, int projectId, int areaId)
{
    if (auto* p = qobject_cast<ProjectsManager*>(projects)) p->setLastAreaId(projectId, areaId);
}
void clearLastAreaId(QObject* projects, int projectId, int areaId)
{
    if (auto* p = qobject_cast<ProjectsManager*>(projects)) p->clearLastAreaId(projectId, areaId);
}

bool hasProtectedData() { return ::hasProtectedData(); }

void showUnlockDialog(const MainWindowManagers&) {}

// The map view's own overlay replaces this label once it lands.
void setLoadingOverlayVisible(MapViewWidget* view, bool visible, const QString& text)
{
    if (!view) return;
    QWidget* viewport = view->viewport();
    auto* overlay = viewport->findChild<QLabel*>(QStringLiteral("loadingOverlay"), Qt::FindDirectChildrenOnly);
    if (!overlay) {
        if (!visible) return;
        overlay = new QLabel(viewport);
        overlay->setObjectName(QStringLiteral("loadingOverlay"));
        overlay->setAlignment(Qt::AlignCenter);
        overlay->setStyleSheet(QStringLiteral(
            "QLabel#loadingOverlay { background: rgba(248, 250, 252, 220); color: #334155; font-size: 14px;"
            " font-weight: 600; }"));
    }
    overlay->setText(text);
    overlay->setGeometry(viewport->rect());
    overlay->setVisible(visible);
    if (visible) overlay->raise();
}

}  // namespace pending

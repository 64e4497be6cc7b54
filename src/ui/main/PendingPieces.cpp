#include "ui/main/PendingPieces.h"

#include <QAction>

#include "app/AreasManager.h"
#include "ui/main/MenuManager.h"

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
#include "ui/common/SpinnerWidget.h"
#include "ui/control/SniffManager.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/map/Canvas.h"
#include "ui/tree/ProvPanel.h"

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

ProvPanel* createTreePanel(MeshHostWrapper* wrapper, ComPortController* com, ProvisionRecoveryController* recovery,
                           QWidget* parent)
{
    return new ProvPanel(wrapper, com, recovery, parent);
}

QWidget* asWidget(ProvPanel* tree) { return tree; }

void connectTreePanel(MainProvWindow* panel, ProvPanel* tree)
{
    MainProvWindow::Form* f = panel->form();
    // The live-state refresh (its button's handler) comes with the tree's node
    // operations; until then the button stays without one.
    QObject::connect(tree, &ProvPanel::topologyLiveStateRefreshChanged, panel, [panel, f](bool busy) {
        f->btnRefreshNodeStates->setVisible(!busy);
        if (SpinnerWidget* spinner = panel->findChild<SpinnerWidget*>(QStringLiteral("refreshSpinner")))
            spinner->setVisible(busy);
    });
    QObject::connect(tree, &ProvPanel::meshNodeCountChanged, panel, &MainProvWindow::updateDeviceCount);
    QObject::connect(tree, &ProvPanel::meshNodeCountChanged, panel,
                     [panel](int count) { setConnectionCardNodeCount(panel->comPanel(), qMax(0, count)); });
    QObject::connect(tree, &ProvPanel::selectedElement, panel,
                     [panel](const QString& text) { emit panel->selectedElement(QString(text)); });
    QObject::connect(tree, &ProvPanel::mapNodeLinkHoverChanged, panel, &MainProvWindow::mapNodeLinkHoverChanged);
    QObject::connect(tree, &ProvPanel::linkageMapTargetsChanged, panel, &MainProvWindow::linkageMapTargetsChanged);
    QObject::connect(tree, &ProvPanel::mapLinksChanged, panel, &MainProvWindow::mapLinksChanged);
    QObject::connect(tree, &ProvPanel::meshElementOnOffStateChanged, panel,
                     &MainProvWindow::meshElementOnOffStateChanged);
    QObject::connect(tree, &ProvPanel::meshElementLightnessStateChanged, panel,
                     &MainProvWindow::meshElementLightnessStateChanged);
    QObject::connect(tree, &ProvPanel::meshElementTemperatureStateChanged, panel,
                     &MainProvWindow::meshElementTemperatureStateChanged);
    QObject::connect(tree, &ProvPanel::meshElementHslStateChanged, panel, &MainProvWindow::meshElementHslStateChanged);
    QObject::connect(tree, &ProvPanel::mapNodeDeleted, panel, &MainProvWindow::mapNodeDeleted);
    QObject::connect(tree, &ProvPanel::operationStatusChanged, panel, &MainProvWindow::operationStatusChanged);
    QObject::connect(tree, &ProvPanel::operationSummaryChanged, panel, &MainProvWindow::operationSummaryChanged);
}

QObject* treeSniffManager(ProvPanel* tree) { return tree ? tree->sniffManager() : nullptr; }
// The tree's own activity (pre-configuration, assign, deletions, linkage,
// live-state refresh) is reported once its node operations land.
bool treePanelBusy(ProvPanel*) { return false; }

void refreshTreeForOpenedArea(ProvPanel* tree)
{
    if (!tree) return;
    tree->refreshAreaKeyContext(true);
    // The mesh-to-map links are reloaded and their targets recomputed here
    // once the tree's linking lands.
    tree->scheduleMapReconfigurationCheck();
}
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

void createMenus(DORNAX* window, DORNAXClass& form, MainWindowManagers& managers)
{
    auto* areas = qobject_cast<AreasManager*>(managers.areas);
    auto* menus = new MenuManager(window, areas, window->findChild<ProjectsManager*>(), form.graphicsView, form.menuBar,
                                  form.mainToolBar);
    menus->setupMenus();
    menus->setupToolbar();
    menus->setupConnections();
    managers.menus = menus;
    createAreaSaveButtons(form, managers);
}
void refreshTreeMapNodes(DORNAXClass& form)
{
    ProvPanel* tree = form.mainProvWindow->provPanel();
    if (!tree) return;
    tree->refreshAreaKeyContext(true);
    tree->setMapNodes(form.graphicsView->canvas->collectMapNodes());
    // The link store reload and the link targets follow with the tree's linking.
    tree->scheduleMapReconfigurationCheck();
}
void reloadGroups(const MainWindowManagers&) {}
void persistAllGroups(const MainWindowManagers&) {}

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

void showUnlockDialog(const MainWindowManagers& managers)
{
    if (auto* menus = qobject_cast<MenuManager*>(managers.menus)) menus->showUnlockDialog(false);
}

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

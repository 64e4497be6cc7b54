// The main window's floor-map managers: groups, tools, the map and tree
// links, the device palette and the application selector, created and
// connected in this order.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QMenu>

#include "ui/groups/ApplicationsManager.h"
#include "ui/groups/GroupToolButtons.h"
#include "ui/groups/GroupsManager.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/FullWidthCheckBox.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/map/Canvas.h"
#include "ui/map/DevicesManager.h"
#include "ui/map/ExclusiveButton.h"
#include "ui/map/PaletteWidgets.h"
#include "ui/map/ToolsManager.h"
#include "ui/map/ZoomableView.h"
#include "ui/tree/ProvPanel.h"

namespace {

// The palette buttons in the order the devices manager takes them.
const char* const kDeviceButtonOrder[] = {
    "led_ctl",  "led_lightness", "led_onoff", "led_hsl",         "dimmer_ctl_1",       "dimmer_ctl_2", "dimmer_ll_1",
    "dimmer_ll_2", "switch_1",   "switch_2",  "switch_4", "sensor_presence", "sensor_environment", "nfc"};

}  // namespace

void DORNAX::createGroupsManager()
{
    auto* groups = new GroupsManager(this);
    managers_.groups = groups;
    // The create button's tool tip, the list's look, delegate and hover
    // filter, the row clicks and the card menu's merge and delete.
    groups->setupPanel(ui.mainProvWindow->meshHostWrapper(), ui.groupsListWidget, ui.createGroupButton, ui.toolButton,
                       this);
    Canvas* canvas = ui.graphicsView->canvas;
    canvas->groupsManager = groups;
    connect(groups, &GroupsManager::mergeGroups, canvas,
            [canvas](const QStringList& keys, const QList<int>& rows) { canvas->mergeGroupShapes(keys, rows); });
    connect(groups, &GroupsManager::groupHoverChanged, canvas, &Canvas::onGroupHoverChanged);
    connect(groups, &GroupsManager::groupUpdated, canvas, &Canvas::onGroupUpdated);
    connect(groups, &GroupsManager::deleteGroups, canvas, &Canvas::removeGroups);
    ApplicationStatusBar* bar = statusBarWidget;
    connect(groups, &GroupsManager::drawingStopped, bar,
            [bar](const QString& text) { bar->setOperationStatus(text, false, false); });
}

void DORNAX::createToolsManager()
{
    auto* tools = new ToolsManager(this);
    managers_.tools = tools;
    GroupsManager* groups = managers_.groups;
    tools->canvas = ui.graphicsView->canvas;
    tools->groupsManager = groups;
    tools->clearGroupSelection = [groups] { groups->clearSelection(); };
    tools->setToolButtons({ui.selectTool});
    tools->eraseModeButton = ui.eraseMode;
    ui.eraseMode->setChecked(false);
    connect(ui.eraseMode, &QAbstractButton::toggled, tools, &ToolsManager::onEraseModeToggled);
    ui.selectTool->hide();
}

void DORNAX::connectMapAndTree()
{
    Canvas* canvas = ui.graphicsView->canvas;
    MainProvWindow* side = ui.mainProvWindow;
    connect(canvas, &Canvas::nodesOnMapChanged, this, &DORNAX::refreshTreeMapNodes);
    connect(managers_.groups, &GroupsManager::groupsListChanged, this, &DORNAX::refreshTreeMapNodes);
    connect(side, &MainProvWindow::mapNodeLinkHoverChanged, canvas, &Canvas::highlightMapLinkTarget);
    connect(side, &MainProvWindow::linkageMapTargetsChanged, canvas,
            [canvas](const QStringList& nodeIds, const QStringList& channelIds) {
                canvas->setLinkageTargets(nodeIds, channelIds);
            });
    connect(side, &MainProvWindow::mapLinksChanged, canvas, &Canvas::refreshMapNodeLinkStates);
    connect(canvas, &Canvas::mapTopologyHoverChanged, side, &MainProvWindow::highlightLinkedMeshItem);
    connect(canvas, &Canvas::mapNodeClicked, side, &MainProvWindow::activateMapNode);
    connect(canvas, &Canvas::mapLinkTargetClicked, side, &MainProvWindow::activateMapNode);
    connect(canvas, &Canvas::populateMapMeshLinkMenuRequested, side, &MainProvWindow::populateMapMeshLinkMenu);
    connect(canvas, &Canvas::mapNodeUnlinkRequested, side, &MainProvWindow::unlinkMapNode);
    connect(side, &MainProvWindow::meshElementOnOffStateChanged, canvas, &Canvas::onMeshElementOnOffStateChanged);
    connect(side, &MainProvWindow::meshElementLightnessStateChanged, canvas,
            &Canvas::onMeshElementLightnessStateChanged);
    connect(side, &MainProvWindow::meshElementTemperatureStateChanged, canvas,
            [canvas](ushort element, int temperature, int) {
                canvas->onMeshElementTemperatureStateChanged(element, temperature);
            });
    connect(side, &MainProvWindow::meshElementHslStateChanged, canvas, &Canvas::onMeshElementHslStateChanged);

    // What the map asks of the side panel: its subscription input map
    // emptied when the map is cleared, and the tree's view of an element.
    canvas->setConfigInputMapClearer([side] { side->clearConfigInputMap(); });
    canvas->setTreeNodeLookup([side](quint16 element) -> std::optional<Canvas::TreeNodeEntry> {
        ProvPanel* tree = side->provPanel();
        const std::optional<UiNodeDetails> node = tree ? tree->findNodeByElementAddress(element) : std::nullopt;
        if (!node) return std::nullopt;
        return Canvas::TreeNodeEntry{node->mac, tree->channelElementAddresses(*node)};
    });
}

void DORNAX::createDevicesManager()
{
    auto* devices = new DevicesManager(this);
    managers_.devices = devices;
    devices->toolsManager = managers_.tools;
    devices->applicationWidgets[0] = {ui.led_groupBox, ui.dimmer_groupBox, ui.switch_groupBox,
                                      ui.motionsensor_groupBox};
    devices->applicationWidgets[1] = {ui.environmentsensor_groupBox};
    devices->applicationWidgets[2] = {ui.nfc_groupBox};
    devices->setApplication(devices->currentApplication);
    QList<QAbstractButton*> buttons;
    for (const char* key : kDeviceButtonOrder) buttons.append(ui.paletteButtons.value(QLatin1String(key)));
    devices->setDeviceButtons(buttons);
}

void DORNAX::createApplicationsManager()
{
    auto* applications = new ApplicationsManager(this);
    managers_.applications = applications;
    Canvas* canvas = ui.graphicsView->canvas;
    connect(applications, &ApplicationsManager::currentApplicationChanged, canvas, [canvas](int application) {
        canvas->currentApplication = application > 0 ? application : 1;
        canvas->applyApplicationFilter();
        canvas->refreshLinkLines();
        canvas->update();
    });
    connect(managers_.groups, &GroupsManager::groupsListChanged, canvas, [canvas] { canvas->update(); });
    // Connects the combo box, marks it with the dialog look and selects
    // application 1 in the palette, the groups and the map.
    applications->setupComboBox(ui.appComboBox, managers_.devices, managers_.groups);
}

void DORNAX::refreshTreeMapNodes()
{
    const QList<MapNodeInfo> nodes = ui.graphicsView->canvas->collectMapNodes();
    ProvPanel* tree = ui.mainProvWindow->provPanel();
    if (!tree) return;
    tree->setMapNodes(nodes);
    ui.mainProvWindow->refreshTreeMapLinks();
}

void DORNAX::reloadGroupsOfCurrentApplication()
{
    GroupsManager* groups = managers_.groups;
    if (!groups) return;
    groups->reloadGroups();
    if (managers_.applications) groups->setApplication(managers_.applications->currentApplication);
}

void DORNAX::releaseMapManagers()
{
    // The groups and devices managers filter the events of the groups list
    // and the map view, which those widgets still send while they are
    // destroyed: the managers go first, in reverse order of creation.
    ui.graphicsView->canvas->groupsManager = nullptr;
    delete managers_.applications;
    delete managers_.devices;
    delete managers_.tools;
    delete managers_.groups;
    managers_.applications = nullptr;
    managers_.devices = nullptr;
    managers_.tools = nullptr;
    managers_.groups = nullptr;
}

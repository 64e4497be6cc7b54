#pragma once
// The main window's joints with its pieces, in one place: where each piece
// is created, connected or called. For the pieces that are not in the build
// yet (the groups, the devices and applications managers, the firmware-update controller)
// the function does nothing or a plain stand-in does the least, so the
// window runs without them.
#include <QJsonObject>
#include <QLabel>
#include <QString>

#include "ui/common/CheckableTextButton.h"
#include "ui/common/EllipsisToolButton.h"
#include "ui/map/ZoomableView.h"

// ---- floor map widget classes of the main window's form ----
// Stand-ins until the floor map's own classes are in the build: the "Draw
// Group(s)" button (ExclusiveButton), the groups card's menu button
// (GroupsToolButton) and the palette's picture and device button
// (VirtualDeviceIcon, VirtualDeviceButton).
using MapViewWidget = ZoomableView;
using DrawGroupsButton = CheckableTextButton;
using GroupsMenuButton = EllipsisToolButton;
using PaletteIcon = QLabel;
using PaletteButton = CheckableTextButton;


class ComPanel;
class DORNAX;
struct DORNAXClass;
class ComPortController;
class MainProvWindow;
class ProvPanel;
class MeshHostWrapper;
class QGraphicsView;
class QMenu;
class QObject;
class QWidget;
class ProvisionRecoveryController;

namespace pending {

// ---- connection card (side panel) ----
ComPanel* createConnectionCard(ComPortController* com, QWidget* parent);
QWidget* asWidget(ComPanel* card);
void setConnectionCardNodeCount(ComPanel* card, int count);
void updateConnectButton(ComPanel* card);

// ---- network tree panel (side panel) ----
// The tree panel, or nullptr.
ProvPanel* createTreePanel(MeshHostWrapper* wrapper, ComPortController* com, ProvisionRecoveryController* recovery,
                         QWidget* parent);
// Re-emits the tree panel's signals as the side panel's, the node count to
// the count label and the connection card, the refresh button and spinner.
void connectTreePanel(MainProvWindow* panel, ProvPanel* tree);
QWidget* asWidget(ProvPanel* tree);
// Its sniffer, for the audit recorder; nullptr without one.
QObject* treeSniffManager(ProvPanel* tree);
bool treePanelBusy(ProvPanel* tree);
// After an area's mesh state opened: key context (forced), links, targets,
// re-configuration check.
void refreshTreeForOpenedArea(ProvPanel* tree);
void clearTreeConfigInputMap(ProvPanel* tree);
void highlightLinkedMeshItem(ProvPanel* tree, const QString& mapNodeId, const QString& mapChannelId);
void activateMapNode(ProvPanel* tree, const QString& mapNodeId, const QString& mapChannelId);
void populateMapMeshLinkMenu(ProvPanel* tree, const QString& mapNodeId, const QString& mapChannelId, QMenu* menu);
void unlinkMapNode(ProvPanel* tree, const QString& mapNodeId, const QString& mapChannelId);

// ---- commissioning and firmware-update engines below the side panel ----
// A running configuration runner, a pre-configuration with work, a busy
// recovery or a firmware-update scan or upload below `root`.
bool enginesBusy(QObject* root, ProvisionRecoveryController* recovery);
void shutdownFirmwareUpdates(QObject* root);

// ---- managers of the main window ----
// Created by the main window in its order; each returns nullptr until its
// class exists. The connections of each are made where it is created.
struct MainWindowManagers {
    QObject* groups = nullptr;        // GroupsManager
    QObject* tools = nullptr;         // ToolsManager
    QObject* devices = nullptr;       // DevicesManager
    QObject* applications = nullptr;  // ApplicationsManager
    QObject* areas = nullptr;         // AreasManager
    QObject* menus = nullptr;         // MenuManager
};

// Steps 4 to 9 of the window's construction: groups, tools, map and tree
// links, the palette and the application selector.
void createMapManagers(DORNAX* window, DORNAXClass& form, MainWindowManagers& managers);
// The area manager with its guard, Canvas, title label and connections.
void createAreasManager(DORNAX* window, DORNAXClass& form, MainWindowManagers& managers);
// The menu bar and tool bar, then the save buttons of the area manager.
void createMenus(DORNAX* window, DORNAXClass& form, MainWindowManagers& managers);
void createAreaSaveButtons(DORNAXClass& form, const MainWindowManagers& managers);
// Hands the map's devices to the tree panel.
void refreshTreeMapNodes(DORNAXClass& form);
void reloadGroups(const MainWindowManagers& managers);
void persistAllGroups(const MainWindowManagers& managers);

// Areas.
int openNetworkId(const MainWindowManagers& managers);
bool saveBeforeLeaving(const MainWindowManagers& managers, QWidget* parent);
void setAreasProject(const MainWindowManagers& managers, int projectId);
void closeNetworkOfOtherProject(const MainWindowManagers& managers, int projectId);
void closeNetwork(const MainWindowManagers& managers);
// The project's network list; false without an area manager.
bool loadNetworkList(const MainWindowManagers& managers);
// Opens the project's network `areaId`; false when the list has none.
bool openNetwork(const MainWindowManagers& managers, int areaId);

// Projects (the catalogue and the project lifecycle). Connects
// projectOpened to DORNAX::reopenLastArea and projectClosed to
// DORNAX::onProjectClosed.
QObject* createProjectsManager(DORNAX* window);
void initializeProjects(QObject* projects);
// -1 when none is open or there is no project manager.
int currentProjectId(QObject* projects);
// The application settings; ok false when they cannot be read.
QJsonObject readAppSettings(QObject* projects, bool& ok);
void setLastAreaId(QObject* projects, int projectId, int areaId);
void clearLastAreaId(QObject* projects, int projectId, int areaId);

// Start-up.
bool hasProtectedData();
void showUnlockDialog(const MainWindowManagers& managers);
void setLoadingOverlayVisible(MapViewWidget* view, bool visible, const QString& text);

}  // namespace pending


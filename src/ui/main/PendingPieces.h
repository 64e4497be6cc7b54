#pragma once
// The main window's joints with the pieces that are not in the build yet:
// the network tree panel, the floor map, the groups, the area manager, the
// menus and the commissioning and firmware-update engines. Each function is
// where that piece is created or called; until its class exists it does
// nothing (or makes a plain stand-in widget), so the window runs without it.
// The connection card and the project catalogue are wired through their own
// headers as soon as those are present.
#include <QString>

class ComPanel;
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

}  // namespace pending

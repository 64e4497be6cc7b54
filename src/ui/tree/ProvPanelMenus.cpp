// The tree's pop-up menu and the floor map's entry points, hooked up.
#include <QCursor>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/control/UICommandController.h"
#include "ui/tree/ControlTargets.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MapLinkEntryPoints.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"
#include "ui/tree/TreeContextMenu.h"

// Gives both menu helpers their hooks into the panel. The hooks read the panel when they are
// called, so a later change of mode or of commandController_ takes effect without a new setup.
// linking_ and configController_ are handed over here and must be set before.
void ProvPanel::setupMenus()
{
    TreeContextMenu::Hooks th;
    th.advancedMode = [this] { return advancedMode_; };
    th.linkingMode = [this] { return linkingMode_; };
    // Stricter than the map's check below: it also refuses while another run is configuring nodes,
    // whereas the map's control dialog only asks for a connection.
    th.ensureConnected = [this] { return ensureFreeForConfigRequest(); };
    th.appKeyNetKeys = [this] { return appKeyNetKeys_; };
    th.selectedNodeUnicasts = [this] { return selectedNodeUnicasts(); };
    th.requestNodeDeletion = [this](const QList<int>& unicasts) { requestNodeDeletion(unicasts); };
    th.setHoverLink = [this](const QString& mapNodeId, const QString& channelId) {
        setHoverLink(mapNodeId, channelId);
    };
    th.showRssiDialog = [this](ushort element) { showElementRssiDialog(element); };
    th.afterUnlink = [this] {
        rebuildTopologyTree(false);
        updateLinkageMapTargets();
    };
    th.vendorModelTarget = tree::buildVendorModelMenuTarget;
    contextMenu_ = new TreeContextMenu(std::move(th), linking_, configController_, this, this);

    MapLinkEntryPoints::Hooks mh;
    mh.linkingMode = [this] { return linkingMode_; };
    mh.startLinkageConfigureForSelection = [this](const QString& mapNodeId, const QString& channelId) {
        startLinkageConfigureForSelection(mapNodeId, channelId);
    };
    mh.openSensorWindowForMapNode = [this](const QString& mapNodeId) { openSensorWindowForMapNode(mapNodeId); };
    mh.highlightLinkedMeshItem = [this](const QString& mapNodeId, const QString& channelId) {
        highlightLinkedMeshItem(mapNodeId, channelId);
    };
    // The index counts elements in advanced mode and channels otherwise, so the caller must pick
    // it for the mode in force at the call.
    mh.controlTarget = [this](const UiNodeDetails& node, int index) {
        return advancedMode_ ? buildElementTarget(node, index) : buildChannelTarget(node, index);
    };
    mh.ensureConnected = [this] { return ensureConnected(); };
    mh.openControlDialog = [this](const UICommandTarget& target) {
        if (commandController_) commandController_->openDialog(target, window(), nullptr);
    };
    mh.clearHoverHighlights = [this] { clearHoverHighlights(); };
    // An unknown key leaves the tree as it is. The key is looked up again after the reveal, so the
    // outline does not rest on an index taken before it.
    mh.highlightRow = [this](const QString& key) {
        if (!ui_->treeViewNodes || !findRowByLinkKey(key).isValid()) return;
        revealRowByLinkKey(key);
        setHoverHighlight(findRowByLinkKey(key), true);
    };
    mh.afterUnlink = [this] {
        rebuildTopologyTree(false);
        updateLinkageMapTargets();
    };
    mh.runMenu = [this](QMenu& menu) { runMenu(menu, QCursor::pos()); };
    mapEntryPoints_ = new MapLinkEntryPoints(std::move(mh), linking_, this, this);

    // Qt emits this signal only while the view's context menu policy is Qt::CustomContextMenu.
    connect(ui_->treeViewNodes, &QTreeView::customContextMenuRequested, this, &ProvPanel::showAdvancedContextMenu);
}

// A menuRunner_ that is set takes the place of exec(). exec() returns only when the menu has
// closed, so callers can pass a menu they own locally.
void ProvPanel::runMenu(QMenu& menu, const QPoint& globalPos)
{
    if (menuRunner_) menuRunner_(menu, globalPos);
    else menu.exec(globalPos);
}

// Gives each node once, in the order of the selection, however many of its rows are selected. Rows
// that yield 5, 5, 0 and 9 give 5 and 9.
QList<int> ProvPanel::selectedNodeUnicasts() const
{
    QList<int> out;
    QItemSelectionModel* selection = ui_ && ui_->treeViewNodes ? ui_->treeViewNodes->selectionModel() : nullptr;
    if (!selection) return out;
    for (const QModelIndex& index : selection->selectedRows(0)) {
        const int unicast = tree::rowNodeUnicast(index);
        if (unicast > 0 && !out.contains(unicast)) out.append(unicast);
    }
    return out;
}

// Node and element rows get the menu built by contextMenu_; other rows get the controller's model
// menu, if a target can be made for them. Rows without a kind or a positive node address get none.
void ProvPanel::showAdvancedContextMenu(const QPoint& pos)
{
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    if (!view || !host_ || !contextMenu_) return;
    // A click in another column counts for the row's first cell, which is where the roles are
    // read.
    const QModelIndex index = view->indexAt(pos).siblingAtColumn(0);
    if (!index.isValid() || !index.data(tree::RowKindRole).isValid() || tree::rowNodeUnicast(index) <= 0) return;
    refreshAreaKeyContext(true);
    // The position arrives in viewport coordinates, so mapping it from the view itself would shift
    // the menu by the header and frame.
    const QPoint global = view->viewport()->mapToGlobal(pos);
    const int kind = index.data(tree::RowKindRole).toInt();
    if (kind == tree::NodeRow || kind == tree::ElementRow) {
        const bool selected = view->selectionModel() && view->selectionModel()->isSelected(index);
        // No menu is shown when the builder returns null. Otherwise the pointer keeps the menu
        // alive until runMenu returns.
        if (std::unique_ptr<QMenu> menu = contextMenu_->buildMenu(index, selected)) runMenu(*menu, global);
        return;
    }
    const std::optional<ConfigMenuTarget> target = contextMenu_->configMenuTarget(index);
    // The check for a running configuration is passed along for the controller to call; it is not
    // made here.
    if (target && configController_)
        configController_->showModelContextMenu(*target, this, global,
                                                [this] { return ensureFreeForConfigRequest(); });
}

// This and the next two methods do nothing until setupMenus has created mapEntryPoints_.
void ProvPanel::activateMapNode(const QString& mapNodeId, const QString& channelId)
{
    if (mapEntryPoints_) mapEntryPoints_->activateMapNode(mapNodeId, channelId);
}

void ProvPanel::populateMapMeshLinkMenu(const QString& mapNodeId, const QString& channelId, QMenu* menu)
{
    if (mapEntryPoints_) mapEntryPoints_->populateMapMeshLinkMenu(mapNodeId, channelId, menu);
}

void ProvPanel::unlinkMapNode(const QString& mapNodeId, const QString& channelId)
{
    if (mapEntryPoints_) mapEntryPoints_->unlinkMapNode(mapNodeId, channelId);
}

void ProvPanel::reloadMeshToMapData()
{
    if (linking_) linking_->reloadMeshToMapData();
}

// Without linkage_ the change is dropped and the save step is not run from here.
void ProvPanel::commitLinkChange(const QString& key, const ConfigInputTable& cfg, const LinkSaveStep& save)
{
    if (linkage_) linkage_->commitLinkChange(key, cfg, save);
}

void ProvPanel::checkNewNodeMapLinks(ushort unicast)
{
    if (linking_) linking_->checkNewNodeMapLinks(unicast);
}

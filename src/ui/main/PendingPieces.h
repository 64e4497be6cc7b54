#pragma once
// The main window's joints with pieces that are not in the build yet: the
// tree panel's floor-map calls and its Configure button, and the
// protected-data unlock dialog. Until each lands, its function does nothing.
#include <QString>

struct MainWindowManagers;
class ProvPanel;
class QMenu;

namespace pending {

// The side panel's four forwards from the floor map to the tree panel.
void highlightLinkedMeshItem(ProvPanel* tree, const QString& mapNodeId, const QString& mapChannelId);
void activateMapNode(ProvPanel* tree, const QString& mapNodeId, const QString& mapChannelId);
void populateMapMeshLinkMenu(ProvPanel* tree, const QString& mapNodeId, const QString& mapChannelId, QMenu* menu);
void unlinkMapNode(ProvPanel* tree, const QString& mapNodeId, const QString& mapChannelId);
// Empties the tree's config input map, saves it and refreshes its Configure button.
void clearTreeConfigInputMap(ProvPanel* tree);

// "Data is Protected!" at start-up.
void showUnlockDialog(const MainWindowManagers& managers);

}  // namespace pending

#include "ui/main/PendingPieces.h"

namespace pending {

void highlightLinkedMeshItem(ProvPanel*, const QString&, const QString&) {}
void activateMapNode(ProvPanel*, const QString&, const QString&) {}
void populateMapMeshLinkMenu(ProvPanel*, const QString&, const QString&, QMenu*) {}
void unlinkMapNode(ProvPanel*, const QString&, const QString&) {}
void clearTreeConfigInputMap(ProvPanel*) {}

void showUnlockDialog(const MainWindowManagers&) {}

}  // namespace pending

#include "ui/main/PendingPieces.h"

#include <QWidget>

#if __has_include("ui/main/ComPanel.h")
#include "ui/main/ComPanel.h"
#define TAVRIX_HAS_COM_PANEL 1
#endif

namespace pending {

#ifdef TAVRIX_HAS_COM_PANEL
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
#else
ComPanel* createConnectionCard(ComPortController*, QWidget*) { return nullptr; }
QWidget* asWidget(ComPanel*) { return nullptr; }
void setConnectionCardNodeCount(ComPanel*, int) {}
void updateConnectButton(ComPanel*) {}
#endif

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

bool enginesBusy(QObject*, ProvisionRecoveryController*) { return false; }
void shutdownFirmwareUpdates(QObject*) {}

}  // namespace pending

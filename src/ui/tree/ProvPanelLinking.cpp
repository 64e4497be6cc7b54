// The panel's link model, linkage configuration and RSSI dialog hooked up.
#include <QFrame>
#include <QTimer>
#include <QTreeView>

#include "host/MeshHostWrapper.h"
#include "storage/DataFolders.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/TextButton.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"
#include "ui/tree/RssiDongleDialog.h"

void ProvPanel::setupLinking()
{
    if (!configController_) configController_ = new UIConfigController(host_, comController_, this);

    LinkageConfig::Hooks lh;
    lh.ensureConnected = [this] { return ensureFreeForConfig(); };
    lh.refreshAreaKeyContext = [this](bool force) { refreshAreaKeyContext(force); };
    lh.netKeyIndex = [this] { return lightingNetKeyIndex_; };
    lh.appKeyIndex = [this] { return lightingAppKeyIndex_; };
    lh.areaGeneration = [this] { return areaGeneration_; };
    lh.areaOpen = [this] { return host_ && currentAreaId.load() >= 0; };
    lh.uiStore = [this]() -> const UiStore* { return host_ ? host_->uiStore() : nullptr; };
    lh.defaultSettings = [this] { return host_ ? host_->defaultSettings() : DeviceDefaultSettings{}; };
    lh.rebuildTree = [this] { rebuildTopologyTree(false); };
    lh.updateConfigureButton = [this] { updateConfigureButton(); };
    lh.updateLinkageMapTargets = [this] { updateLinkageMapTargets(); };
    lh.revealCurrentLinkageTarget = [this] { revealCurrentLinkageTarget(); };
    lh.clearLinkSelection = [this] {
        linkSelectedNode_ = 0;
        linkSelectedElement_ = 0;
        clearLinkTargetHighlights();
    };
    lh.updateMapReconfigurationAlert = [this] { updateMapReconfigurationAlert(); };
    linkage_ = new LinkageConfig(std::move(lh), configController_, this, this);

    MeshMapLinking::Hooks mh;
    if (host_) mh.snapshot = [this] { return host_->nodesSnapshot(); };
    // A link made here is configured next: that node is the configuration's focus.
    mh.revealNode = [this](int unicast) {
        configFocusUnicast_ = unicast;
        revealNodeForStatusText(QString());
    };
    linking_ = new MeshMapLinking(std::move(mh), linkage_, this, this);
    linking_->setSensorDescriptors(&sensorDescriptors_);
    linking_->loadConfigInput();
    linkage_->setLinking(linking_);
    connect(linking_, &MeshMapLinking::mapLinksChanged, this, &ProvPanel::mapLinksChanged);

    connect(configController_, &UIConfigController::assignFinished, linkage_, &LinkageConfig::onAssignFinished);
    connect(configController_, &UIConfigController::assignProgressChanged, this, &ProvPanel::onAssignProgress);
    connect(configController_, &UIConfigController::assignStateChanged, this, [this] {
        linkage_->onAssignStateChanged();
        updateConfigureButton();
        updateMapReconfigurationAlert();
    });
    connect(ui_->treeViewNodes, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { handleLinkingRowActivation(index); });
    connect(mapReconfigurationTimer_, &QTimer::timeout, linkage_, &LinkageConfig::recomputeMapReconfigurationPlan);
    if (ui_ && ui_->btnApplyMapReconfiguration)
        connect(ui_->btnApplyMapReconfiguration, &TextButton::clicked, linkage_,
                &LinkageConfig::applyMapReconfiguration);
    connect(ui_->btnAssign, &TextButton::clicked, this, &ProvPanel::onConfigureClicked);
    if (host_)
        connect(host_, &MeshHostWrapper::areaOperationsCancelled, this, &ProvPanel::onAreaOperationsCancelled);
    setupMenus();
    updateLinkingModeUi();
    updateConfigureButton();
    if (window() != this) window()->installEventFilter(this);
}

void ProvPanel::updateMapReconfigurationAlert()
{
    if (!ui_ || !ui_->mapReconfigurationAlert || !ui_->btnApplyMapReconfiguration || !linkage_) return;
    const bool applying = linkage_->mapReconfigurationApplying();
    ui_->mapReconfigurationAlert->setVisible(linkage_->mapReconfigurationAvailable() && !linkage_->linkageBusy());
    ui_->btnApplyMapReconfiguration->setText(applying ? QStringLiteral("Applying re-configuration...")
                                                      : QStringLiteral("Apply re-configuration"));
    ui_->btnApplyMapReconfiguration->setEnabled(linkage_->mapReconfigurationAvailable() && !linkage_->assignActive() &&
                                                !applying);
    ui_->btnApplyMapReconfiguration->setToolTip(linkage_->mapReconfigurationError());
}

void ProvPanel::showElementRssiDialog(ushort element)
{
    auto* dialog = new RssiDongleDialog(element, sniffManager_, this);
    dialog->show();
}

void ProvPanel::setMapNodes(const QList<MapNodeInfo>& nodes)
{
    mapNodes_ = nodes;
    if (linking_) linking_->setMapNodes(nodes);
}

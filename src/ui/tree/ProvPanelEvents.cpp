// The panel's events (hover, double click, relayout), the Configure button,
// the linking-mode controls and the reset when the area's operations are
// abandoned.
#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <utility>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/common/TextButton.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/tree/DeviceTreeBuilder.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"
#include "ui/tree/TreeContextMenu.h"

// Routes events of the top-level window and the tree's viewport to column layout, hover and the
// link menu, and keeps the Configure button and the linking-mode box in step with the panel's
// state. Starting and cancelling a configuration run share one click handler, which hands the
// controller the input map held by linking_. When the area's operations are abandoned, one reset
// raises areaGeneration_, stops timers and controllers, and then empties the pending requests,
// cached states and tree rows. Viewport events go on to QWidget's handler unless a double click
// was used for linking or a menu.
bool ProvPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window() && watched != this && event->type() == QEvent::Resize) {
        relayoutTreeColumns();
        return QWidget::eventFilter(watched, event);
    }
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    // QTreeView gets its mouse events through the viewport, so the positions below are already in
    // the coordinates indexAt expects.
    if (!view || watched != view->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex index = view->indexAt(pos);
        // Linking comes first. Returning true keeps the double click from the view, which could
        // otherwise expand or collapse the row as well.
        if (handleLinkingRowActivation(index)) {
            event->accept();
            return true;
        }
        if (!linkingMode_ && rowOffersLinkMenu(index)) {
            showAdvancedContextMenu(pos);
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        onTreeHoverIndex(view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
        break;
    case QEvent::Leave:
        onTreeHoverIndex(QModelIndex());
        break;
    case QEvent::Resize:
        // The viewport narrows when the vertical scroll bar appears: the columns
        // (and with them the row widgets) follow, so no horizontal scroll bar
        // shows up for a few pixels.
        relayoutTreeColumns();
        break;
    case QEvent::Show:
        relayoutRowWidgets();
        break;
    case QEvent::Polish:
    case QEvent::StyleChange:
        keepViewportOpaque(view->viewport());
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool ProvPanel::rowOffersLinkMenu(const QModelIndex& indexIn)
{
    const QModelIndex index = indexIn.siblingAtColumn(0);
    const int unicast = tree::rowNodeUnicast(index);
    if (!index.isValid() || unicast <= 0 || !host_ || !linking_) return false;
    // node points into this list, so the local list has to live as long as the pointer is used.
    const QList<UiNodeDetails> nodes = linking_->snapshot();
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
    if (!node) return false;
    // A missing role would read as 0 through toInt and could pass for a row kind; -1 keeps it
    // apart.
    const int kind = index.data(tree::RowKindRole).isValid() ? index.data(tree::RowKindRole).toInt() : -1;
    if (kind == tree::NodeRow) {
        // A sensor-only node needs just one element, while any other node row needs at least one
        // linked map node.
        if (tree::isSensorOnlyNode(*node)) return !node->elements.isEmpty();
        return !linking_->linkedMapNodeIds(*node).isEmpty();
    }
    const ushort element = ushort(index.data(tree::ElementAddressRole).toUInt());
    if (kind != tree::ElementRow || element == 0) return false;
    // A Sensor element qualifies only with a map id that is not blank; elements of other kinds
    // qualify without a link.
    return tree::elementDeviceKind(*node, element) != QLatin1String("Sensor") ||
           !linking_->meshToMap().mapIdForAddress(element).trimmed().isEmpty();
}

void ProvPanel::updateConfigureButton()
{
    if (!ui_) return;
    const bool hasRows = treeModel_ && treeModel_->rowCount() > 0;
    UIPreConfigController* pre = configController_ ? configController_->preConfigController() : nullptr;
    const bool preBusy = pre && pre->isBusy();
    const bool active = configController_ && configController_->isAssignActive();
    const bool hasInput = linking_ && !linking_->configInputMap().isEmpty();
    // False during a run, yet the button stays enabled then through active, or the run could not
    // be cancelled.
    const bool canConfigure = hasRows && !preBusy && !active && hasInput;
    ui_->btnInitiateSelected->hide();
    ui_->btnInitiateSelected->setEnabled(false);
    // Visible only during a run, where a click cancels it.
    ui_->btnAssign->setVisible(active);
    ui_->btnAssign->setEnabled(canConfigure || active);
    ui_->btnAssign->setText(active ? QStringLiteral("Cancel..") : QStringLiteral("Configure"));
}

void ProvPanel::onConfigureClicked()
{
    if (!configController_ || !linking_) return;
    // Read before startAssign, which can change the answer; the same click starts a run or cancels
    // the running one.
    const bool running = configController_->isAssignActive();
    if (!running) setPanelStatusText(QString());
    refreshAreaKeyContext(true);
    configController_->startAssign(linking_->configInputMap(), [this] { return ensureFreeForConfig(); },
                                   lightingNetKeyIndex_, lightingAppKeyIndex_);
    // A cancelling click also ends the background linkage configuration; a starting one leaves it
    // alone.
    if (running && linkage_) linkage_->abortBackgroundLinkageConfigure();
}

void ProvPanel::clearConfigInputMap()
{
    if (linking_) {
        // The emptied map is saved too, so the old input does not come back from the stored copy.
        linking_->configInputMap().clear();
        saveConfigInputMap(linking_->configInputMap());
    }
    updateConfigureButton();
}

void ProvPanel::updateLinkingModeUi()
{
    QCheckBox* box = ui_ ? ui_->checkBoxLinkageMode : nullptr;
    if (!box) return;
    if (ui_->btnLinkageModeInfo) ui_->btnLinkageModeInfo->setVisible(linkingMode_);
    box->setText(QStringLiteral("Linking Mode"));
    box->setStyleSheet(QString());
    // Font and palette start from the application's values on each call, so leaving the mode takes
    // back the bold red text.
    QFont font = QApplication::font(box);
    font.setBold(linkingMode_);
    box->setFont(font);
    QPalette palette = QApplication::palette(box);
    if (linkingMode_) palette.setColor(QPalette::WindowText, Qt::red);
    box->setPalette(palette);
}

void ProvPanel::onAreaOperationsCancelled()
{
    // Work queued earlier compares the generation it captured with this one and drops itself, such
    // as the answer to a reset question or a delayed scroll.
    ++areaGeneration_;
    mapReconfigurationTimer_->stop();
    if (linkage_) linkage_->resetMapReconfiguration();
    updateMapReconfigurationAlert();
    if (sniffManager_) sniffManager_->stopSniffing();
    if (configController_) configController_->cancelAll();
    if (linkage_) linkage_->abortBackgroundLinkageConfigure();

    for (QTimer* t : {hoverTimer_, markerTimer_, liveRefreshTimer_}) t->stop();
    liveRefreshQueue_.clear();
    liveRefreshIndex_ = 0;
    liveRefreshStarting_ = 0;
    for (QHash<ushort, quint64>* gets :
         {&pendingOnOffGets_, &pendingLightnessGets_, &pendingCtlGets_, &pendingHslGets_})
        gets->clear();
    for (QSet<ushort>* pending : {&pendingDescriptorGets_, &sensorWindowDescriptorGets_}) pending->clear();
    composedNodes_.clear();
    descriptorFailures_.clear();
    // Ends the deletion without a cleanup: with deletingUnicast_ at zero, later snapshots pass
    // continueDeletionAfterSnapshot without effect.
    deleteQueue_.clear();
    deletingUnicast_ = 0;
    deleteWithoutReset_ = false;
    deleteNodeKeys_.clear();
    deleteElementAddresses_.clear();

    compositionGetActive_ = false;
    // The refresh indicator ends with its requests, and the sensor window
    // belongs to the area that goes.
    if (std::exchange(liveRefreshActive_, false)) emit topologyLiveStateRefreshChanged(false);
    liveRefreshDeferred_ = false;
    hideSensorWindow();
    areaKeyContextValid_ = false;
    meshToMapLoaded_ = false;
    if (linking_) linking_->forgetMeshToMap();

    lastOnOffStates_.clear();
    lastLightnessStates_.clear();
    lastTemperatureStates_.clear();
    sensorValues_.clear();
    // What the rows knew of the area's elements goes with the controllers'
    // caches: the next area's (or this one's again) toggles show unknown
    // until their elements report.
    if (genericController_) genericController_->clearCaches();
    if (lightingController_) lightingController_->clearCaches();
    knownOnOff_.clear();
    knownLightness_.clear();
    onOffFailures_.clear();
    pendingOnOffSets_.clear();
    onOffClicks_.clear();
    switchAfterRead_.clear();
    channelExpansion_.clear();
    // Empties the copy in memory only; unlike clearConfigInputMap, this saves nothing.
    if (linking_) linking_->configInputMap().clear();

    // The row widgets belong to the rows that go with the model.
    clearRowWidgets();
    if (treeModel_) {
        // clear() on a QStandardItemModel drops the header too, so it is set again for the empty
        // tree.
        treeModel_->clear();
        tree::setDeviceTreeHeader(*treeModel_);
    }
}

#include "ui/tree/ProvPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QTreeView>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "host/MeshHostWrapper.h"
#include "storage/AreaApplicationKeys.h"
#include "storage/DataFolders.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/ComPortController.h"
#include "ui/common/Dialogs.h"
#include "ui/common/HelperFunc.h"
#include "ui/common/TextButton.h"
#include "ui/common/WrapperCall.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UICommandController.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/control/UISensorController.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanelForm.h"

namespace {

const char* kLinkingHelp = "To link, double-click the mesh device, then double-click the map device";

QIcon tintedIcon(const char* name)
{
    return QIcon(HelperFunc::tintPixmap(QPixmap(QStringLiteral(":/DORNAX/assets") + QLatin1String(name)),
                                        QColor(QStringLiteral("#64748B"))));
}

}  // namespace

ProvPanel::ProvPanel(MeshHostWrapper* host, ComPortController* comController,
                     ProvisionRecoveryController* recoveryController, QWidget* parent)
    : QWidget(parent),
      recoveryController_(recoveryController),
      ui_(new Ui::ProvPanel),
      host_(host),
      comController_(comController),
      markerTimer_(new QTimer(this)),
      hoverTimer_(new QTimer(this)),
      mapReconfigurationTimer_(new QTimer(this)),
      liveRefreshTimer_(new QTimer(this))
{
    ui_->setupUi(this);
    // The linking-mode row goes last, below the map re-configuration alert.
    ui_->verticalLayout->removeItem(ui_->horizontalLayoutLinkageMode);
    ui_->verticalLayout->addLayout(ui_->horizontalLayoutLinkageMode);
    setupStyle();

    QAction* search = ui_->lineEditTopologyFilter->addAction(tintedIcon("/search.svg"), QLineEdit::TrailingPosition);
    connect(search, &QAction::triggered, ui_->lineEditTopologyFilter, [this] { ui_->lineEditTopologyFilter->setFocus(); });
    ui_->lineEditTopologyFilter->setPlaceholderText(QStringLiteral("Search devices"));

    sniffManager_ = new SniffManager(host_, comController_, this);
    sniffManager_->startSniffing();
    genericController_ = new UIGenericController(host_, comController_, sniffManager_, this);
    lightingController_ = new UILightingController(host_, comController_, sniffManager_, this);
    sensorController_ = new UISensorController(host_, comController_, this);
    commandController_ = new UICommandController(host_, genericController_, lightingController_, sensorController_,
                                                 sniffManager_, this);
    connectControllers();
    connectLiveState();
    connectMarkers();

    for (QTimer* t : {markerTimer_, hoverTimer_, mapReconfigurationTimer_, liveRefreshTimer_}) t->setSingleShot(true);
    mapReconfigurationTimer_->setInterval(150);

    setupDeviceTree();
    wireUiActions();

    if (recoveryController_)
        connect(recoveryController_, &ProvisionRecoveryController::recordsChanged, this,
                [this] { rebuildTopologyTree(false); }, Qt::QueuedConnection);
    refreshOperationStatus();
    setupLinking();
    connectConfigOutcomes();
    connectRecovery();
}

ProvPanel::~ProvPanel()
{
    // The sensor window belongs to the top-level window but works for this panel.
    delete sensorWindow();
    delete ui_;
}

void ProvPanel::setupStyle()
{
    setStyleSheet(QStringLiteral(
        "QWidget#ProvPanel { background: transparent; }"
        "QLabel { color: #0F172A; }"
        "QLineEdit { min-height: 24px; background: #FFFFFF; border: 1px solid #D9DEE7; border-radius: 5px; "
        "padding: 1px 4px; color: #0F172A; }"
        "QLineEdit:focus { border-color: #8B7CF6; }"
        "QCheckBox { spacing: 5px; }"
        "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #94A3B8; border-radius: 3px; "
        "background: #FFFFFF; }"
        "QCheckBox::indicator:hover { border-color: #1772E8; }"
        "QCheckBox::indicator:checked { background: #1772E8; border-color: #1772E8; "
        "image: url(:/DORNAX/assets/check-white.svg); }"
        "QScrollBar:vertical { width: 7px; margin: 0px; background: transparent; }"
        "QScrollBar::handle:vertical { min-height: 22px; border-radius: 3px; background: #CBD5E1; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"));
}

void ProvPanel::connectControllers()
{
    // A report, or the end of another request of the element, is not the end of its Get.
    const auto dropEnded = [this](QHash<ushort, quint64>& gets, auto ended) {
        return [this, &gets, ended](ushort element, bool) {
            const auto get = gets.constFind(element);
            if (get == gets.cend() || !ended(element, *get)) return;
            gets.erase(get);
            updateLiveRefreshActive();
        };
    };
    const auto onOffEnded = [g = genericController_](ushort e, quint64 n) { return g->onOffRequestEnded(e, n); };
    const auto lightingEnded = [l = lightingController_](ushort e, quint64 n) { return l->lightingRequestEnded(e, n); };
    connect(genericController_, &UIGenericController::onOffStateUpdated, this,
            &ProvPanel::meshElementOnOffStateChanged);
    rememberOnOffReports();
    connect(genericController_, &UIGenericController::onOffRequestFinished, this,
            dropEnded(pendingOnOffGets_, onOffEnded));
    connect(lightingController_, &UILightingController::brightnessStateUpdated, this,
            &ProvPanel::meshElementLightnessStateChanged);
    connect(lightingController_, &UILightingController::brightnessRequestFinished, this,
            dropEnded(pendingLightnessGets_, lightingEnded));
    connect(lightingController_, &UILightingController::temperatureStateUpdated, this,
            &ProvPanel::meshElementTemperatureStateChanged);
    connect(lightingController_, &UILightingController::temperatureRequestFinished, this,
            dropEnded(pendingCtlGets_, lightingEnded));
    connect(lightingController_, &UILightingController::hslStateUpdated, this, &ProvPanel::meshElementHslStateChanged);
    connect(lightingController_, &UILightingController::hslRequestFinished, this,
            dropEnded(pendingHslGets_, lightingEnded));
}

void ProvPanel::wireUiActions()
{
    if (comController_) {
        connect(comController_, &ComPortController::dongleStateChanged, this, [this](bool opened) {
            if (!opened) resetLiveStateRequests();
        });
        connect(comController_, &ComPortController::backendStateChanged, this, [this](bool running) {
            if (!running || !host_) return;
            ui::invokeWrapper(host_, "requestNetKeys");
            ui::invokeWrapper(host_, "requestGroups");
        });
    }
    if (host_) {
        connect(host_, &MeshHostWrapper::backendStateChanged, this, [this](bool running) {
            if (running && sniffManager_) sniffManager_->startSniffing();
            setSendingStoppedText({});  // a stopped backend leaves its area's notice behind
        });
        connect(host_, &MeshHostWrapper::sendingStateChanged, this,
                [this](bool stopped, const QString& message) { setSendingStoppedText(stopped ? message : QString()); });
        connect(host_, &MeshHostWrapper::ioStateChanged, this, [this](bool open) {
            if (open) ui::invokeWrapper(host_, "requestNodesSnapshot");
            else resetLiveStateRequests();
        });
        connect(host_, &MeshHostWrapper::backendReady, this, [this] {
            host_->requestKeysSnapshot();
            rebuildTopologyTree(false);
        });
        connect(host_, &MeshHostWrapper::nodesSnapshotChanged, this, &ProvPanel::onNodesSnapshotChanged);
        connect(host_, &MeshHostWrapper::nodeResetFailed, this, &ProvPanel::onNodeResetFailed);
        connect(host_, &MeshHostWrapper::groupsChanged, this, [this] { rebuildTopologyTree(false); });
        connect(host_, &MeshHostWrapper::appKeysChanged, this, [this](const QList<int>&) {
            host_->requestKeysSnapshot();
        });
        host_->requestKeysSnapshot();
    }
    // "Compose" has no state in which it shows.
    ui_->btnInitiateSelected->hide();
    ui_->checkBoxLinkageMode->setMinimumWidth(ui_->checkBoxLinkageMode->sizeHint().width());
    connect(ui_->checkBoxLinkageMode, &QCheckBox::toggled, this, &ProvPanel::onLinkingModeToggled);
    setupLinkageModeInfo();
    rebuildTopologyTree(false);
}

void ProvPanel::setupLinkageModeInfo()
{
    QToolButton* info = ui_->btnLinkageModeInfo;
    info->setText(QString());
    info->setIcon(tintedIcon("/info.svg"));
    info->setIconSize(QSize(14, 14));
    info->setToolTip(QLatin1String(kLinkingHelp));
    info->setAccessibleName(QStringLiteral("Linking Mode help"));
    info->setCursor(Qt::PointingHandCursor);
    info->setFixedSize(18, 18);
    info->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid #64748B; border-radius: 9px; color: #334155; font-weight: 700; "
        "background: transparent; padding: 0px;}QToolButton:hover { background: #E2E8F0;}"));
    connect(info, &QToolButton::clicked, this, [info] {
        QToolTip::showText(info->mapToGlobal(QPoint(info->width() / 2, info->height())), QLatin1String(kLinkingHelp),
                           info, QRect());
    });
}

void ProvPanel::refreshAreaKeyContext(bool force)
{
    const int areaId = currentAreaId.load();
    if (!force && areaKeyContextValid_ && areaKeyContextAreaId_ == areaId) return;
    {
        std::lock_guard<std::mutex> lock(currentAreaAppKeysMutex);
        lightingAppKeyIndex_ = currentAreaAppKeys.lightingAppKeyIndex;
        lightingNetKeyIndex_ = currentAreaAppKeys.netKeyIndex;
    }
    areaKeyContextAreaId_ = areaId;
    areaKeyContextValid_ = true;
}

bool ProvPanel::ensureConnected()
{
    if (comController_ && comController_->isConnected()) return true;
    // A GATT proxy link serves as well as the dongle.
    if (host_ && host_->isGattMode() && host_->isIoOpen()) return true;
    ui::warning(window(), QStringLiteral("Connection required"), QStringLiteral("Please connect first."));
    return false;
}

QString ProvPanel::currentAssignStatusText() const
{
    if (!panelStatusText_.isEmpty() || !configController_) return panelStatusText_;
    return configController_->assignStatus();
}

void ProvPanel::setSendingStoppedText(const QString& text)
{
    if (text == sendingStoppedText_) return;
    sendingStoppedText_ = text;
    refreshOperationStatus();
}

void ProvPanel::setPanelStatusText(const QString& text)
{
    if (text == panelStatusText_) return;
    panelStatusText_ = text;
    emit assignStatusTextChanged(panelStatusText_);
    refreshOperationStatus();
}

tree::OperationStatusInputs ProvPanel::operationStatusInputs() const
{
    tree::OperationStatusInputs in;
    in.deleting = deletingUnicast_ > 0 || !deleteQueue_.isEmpty();
    in.compositionGetActive = compositionGetActive_;
    in.liveRefreshActive = liveRefreshActive_;
    in.assignStatusText = currentAssignStatusText();
    in.sendingStoppedText = sendingStoppedText_;
    fillOutcomeInputs(in);
    return in;
}

void ProvPanel::refreshOperationStatus()
{
    const tree::OperationStatus s = tree::chooseOperationStatus(operationStatusInputs());
    emit operationStatusChanged(s.text, s.busy, s.failed);
}

void ProvPanel::setAdvancedMode(bool enabled)
{
    if (enabled == advancedMode_) return;
    advancedMode_ = enabled;
    if (advancedMode_) expandedPathKeys_.clear();
    emit advancedModeChanged(advancedMode_);
    rebuildTopologyTree(false);
}

void ProvPanel::scheduleMapReconfigurationCheck()
{
    mapReconfigurationTimer_->start();
}

std::optional<UiNodeDetails> ProvPanel::findNodeByElementAddress(quint16 address) const
{
    if (!host_) return std::nullopt;
    return tree::findNodeByElementAddress(host_->nodesSnapshot(), address);
}

QList<ushort> ProvPanel::channelElementAddresses(const UiNodeDetails& node) const
{
    return tree::channelElementAddresses(node);
}

void ProvPanel::onLinkingModeToggled(bool on)
{
    linkingMode_ = on;
    updateLinkingModeUi();
    ui_->treeViewNodes->setExpandsOnDoubleClick(!on);
    if (!on) {
        linkSelectedNode_ = 0;
        linkSelectedElement_ = 0;
        clearLinkTargetHighlights();
        emit linkageMapTargetsChanged({}, {});
    }
    rebuildTopologyTree(false);
    updateLinkageMapTargets();
}

void ProvPanel::onNodesSnapshotChanged()
{
    // A node whose composition was just read is new to the area: the store
    // must not link it yet.
    const QList<int> composed = composedNodes_.values();
    for (int unicast : composed) {
        if (!host_ || unicast == 0) continue;
        const QList<UiNodeDetails> nodes = host_->nodesSnapshot();
        const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
        if (!node || node->elements.isEmpty()) continue;
        focusNodeUnicast_ = unicast;
        focusNodeDeferred_ = false;
        composedNodes_.remove(unicast);
        checkNewNodeMapLinks(ushort(unicast));
    }
    rebuildTopologyTree(false);
    refreshSensorWindow();
    continueDeletionAfterSnapshot();
    // A linked light may have left its group: the map plan is checked again.
    scheduleMapReconfigurationCheck();
}


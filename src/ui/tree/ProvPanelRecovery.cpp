// The recovery cell of a node row: "Retry" for a node whose commissioning
// stopped (the stage and reason in its tool tip), or the spinner while the
// recovery controller works on it. A Retry waits while another run of this
// panel configures nodes, since both would select a node of their own.
#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/common/ComPortController.h"
#include "ui/common/Dialogs.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/WrapperCall.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"

namespace {

const char* kRecoveryRetryName = "recoveryRetry";
const char* kRecoveryRetryStyle = R"(
        QPushButton { background: #1769E8; color: #FFFFFF; border: 1px solid #1769E8; border-radius: 4px;
                      padding: 1px 10px; font-weight: 600; }
        QPushButton:hover { background: #0F5BD3; border-color: #0F5BD3; }
        QPushButton:pressed { background: #0B4EB8; border-color: #0B4EB8; }
        QPushButton:disabled { background: #CBD5E1; color: #64748B; border-color: #CBD5E1; }
    )";

QString retryToolTip(const ProvisionRecoveryRecord& record)
{
    const QString error = QString::fromStdString(record.lastError);
    return QStringLiteral("Retry %1%2")
        .arg(provisionRecoveryStageName(record.stage), error.isEmpty() ? QString() : QStringLiteral(": ") + error);
}

}  // namespace

bool ProvPanel::nodeHasRecoveryCell(int unicast) const
{
    return recoveryController_ && recoveryController_->recordFor(unicast).second;
}

// What the node's recovery cell is made from; empty when the node has none. The Retry button's
// enabled state is kept up to date in place (updateRecoveryRetryEnabled).
QString ProvPanel::recoveryCellSignature(int unicast) const
{
    if (!recoveryController_) return {};
    const auto [record, found] = recoveryController_->recordFor(unicast);
    if (!found) return {};
    const bool onThisNode =
        recoveryController_->isBusy() && int(recoveryController_->currentRecord().unicast) == unicast;
    return QStringLiteral("recovery|%1|").arg(int(onThisNode)) + retryToolTip(record);
}

void ProvPanel::spanNodeRows(const QSet<int>* onlyNodes)
{
    QTreeView* view = ui_->treeViewNodes;
    // A record can come or go without its node changing: the rows of nodes
    // that gained or lost one since the last time are set as well.
    QSet<int> withRecord;
    if (recoveryController_ && host_)
        for (const ProvisionRecoveryRecord& r : host_->provisionRecoveries()) withRecord.insert(int(r.unicast));
    QSet<int> rows;
    if (onlyNodes) {
        rows = *onlyNodes;
        rows.unite(withRecord - spannedRecordNodes_);
        rows.unite(spannedRecordNodes_ - withRecord);
    }
    spannedRecordNodes_ = withRecord;
    // Without a recovery record a node row spans both columns. Set only where
    // it changes: each call repaints the row.
    for (const QModelIndex& index : treeNodeRows(onlyNodes ? &rows : nullptr)) {
        const bool span = !nodeHasRecoveryCell(index.data(tree::NodeUnicastRole).toInt());
        if (view->isFirstColumnSpanned(index.row(), QModelIndex()) != span)
            view->setFirstColumnSpanned(index.row(), QModelIndex(), span);
    }
}

bool ProvPanel::configurationRunActive() const
{
    if (recoveryController_ && recoveryController_->isBusy()) return true;
    if (!configController_) return false;
    if (configController_->isAssignActive()) return true;
    // A link change about to start its run, or waiting for the one under way.
    if (linkage_ && linkage_->linkageBusy()) return true;
    // A node in progress or queued: the node is chosen before its step is.
    const UIPreConfigController* pre = configController_->preConfigController();
    return pre && (pre->currentNode() != 0 || pre->queueLength() > 0);
}

bool ProvPanel::recoveryRetryEnabled() const
{
    return recoveryController_ && recoveryController_->canRetry() && !configurationRunActive();
}

bool ProvPanel::ensureFreeForConfig()
{
    if (recoveryController_ && recoveryController_->isBusy()) {
        ui::warning(window(), QStringLiteral("Commissioning in progress"),
                    QStringLiteral("Wait until the node being commissioned is finished."));
        return false;
    }
    return ensureConnected();
}

bool ProvPanel::ensureFreeForConfigRequest()
{
    // The recovery has its own word; every other run would send its next
    // request to the node this one selects.
    if (configurationRunActive() && !(recoveryController_ && recoveryController_->isBusy())) {
        ui::warning(window(), QStringLiteral("Configuration in progress"),
                    QStringLiteral("Wait until the configuration under way is finished, then try again."));
        return false;
    }
    return ensureFreeForConfig();
}

void ProvPanel::addRecoveryWidget(const QModelIndex& nodeIndex, int unicast)
{
    if (!recoveryController_ || !ui_ || !ui_->treeViewNodes) return;
    const auto [record, found] = recoveryController_->recordFor(unicast);
    if (!found) return;
    QWidget* c = newActionContainer(nodeIndex.siblingAtColumn(1));
    auto* layout = static_cast<QHBoxLayout*>(c->layout());
    const bool onThisNode =
        recoveryController_->isBusy() && int(recoveryController_->currentRecord().unicast) == unicast;
    if (onThisNode) {
        auto* spinner = new SpinnerWidget(c);
        spinner->setFixedSize(22, 22);
        const QString tip =
            QStringLiteral("Retrying %1").arg(provisionRecoveryStageName(recoveryController_->currentRecord().stage));
        spinner->setToolTip(tip);
        spinner->setAccessibleName(tip);
        spinner->show();  // spinners start hidden
        layout->addWidget(spinner, 0, Qt::AlignCenter);
    } else {
        auto* retry = new QPushButton(QStringLiteral("Retry"), c);
        retry->setObjectName(QLatin1String(kRecoveryRetryName));
        retry->setMinimumHeight(22);
        retry->setCursor(Qt::PointingHandCursor);
        retry->setStyleSheet(QLatin1String(kRecoveryRetryStyle));
        retry->setToolTip(retryToolTip(record));
        retry->setEnabled(recoveryRetryEnabled());
        ProvisionRecoveryController* recovery = recoveryController_;
        connect(retry, &QPushButton::clicked, this, [this, recovery, unicast] {
            // Checked again at the click: a run may have begun since the cell was made.
            if (!recoveryRetryEnabled()) return;
            QMetaObject::invokeMethod(recovery, [recovery, unicast] { recovery->retry(unicast); },
                                      Qt::QueuedConnection);
        });
        layout->addWidget(retry, 0, Qt::AlignCenter);
    }
    layout->addStretch();
    placeActionContainer(c);
}

void ProvPanel::updateRecoveryRetryEnabled()
{
    const bool enabled = recoveryRetryEnabled();
    for (const QPointer<QWidget>& w : rowWidgets_)
        if (w)
            for (QPushButton* b : w->findChildren<QPushButton*>(QLatin1String(kRecoveryRetryName))) b->setEnabled(enabled);
}

void ProvPanel::connectRecovery()
{
    if (!recoveryController_) return;
    connect(recoveryController_, &ProvisionRecoveryController::busyChanged, this,
            [this] { rebuildTopologyTree(false); }, Qt::QueuedConnection);
    connect(recoveryController_, &ProvisionRecoveryController::busyChanged, this, &ProvPanel::refreshOperationStatus);
    // The work of the recovery reaches the status line like any other run.
    connect(recoveryController_, &ProvisionRecoveryController::stageStarted, this,
            [this](int unicast, ProvisionRecoveryStage stage) {
                setRecoveryStatus(QStringLiteral("Retrying %1 of 0x%2...")
                                      .arg(provisionRecoveryStageName(stage))
                                      .arg(unicast & 0xFFFF, 4, 16, QLatin1Char('0')),
                                  false);
                revealNodeOfRecovery(unicast);
            });
    connect(recoveryController_, &ProvisionRecoveryController::stageFinished, this,
            [this](int unicast, ProvisionRecoveryStage stage, bool ok, const QString& message) {
                if (ok) return;
                setRecoveryStatus(QStringLiteral("%1 of 0x%2 failed: %3")
                                      .arg(provisionRecoveryStageName(stage))
                                      .arg(unicast & 0xFFFF, 4, 16, QLatin1Char('0'))
                                      .arg(message),
                                  true);
            });
    connect(recoveryController_, &ProvisionRecoveryController::recoveryCompleted, this, [this](int unicast) {
        setRecoveryStatus(
            QStringLiteral("0x%1 is commissioned.").arg(unicast & 0xFFFF, 4, 16, QLatin1Char('0')), false);
    });
    // Retry needs the backend and the bearer: the cells follow both as they come and go.
    if (host_) {
        connect(host_, &MeshHostWrapper::backendStateChanged, this, &ProvPanel::updateRecoveryRetryEnabled);
        connect(host_, &MeshHostWrapper::ioStateChanged, this, &ProvPanel::updateRecoveryRetryEnabled);
    }
    if (comController_)
        connect(comController_, &ComPortController::connectionStateChanged, this,
                &ProvPanel::updateRecoveryRetryEnabled);
    if (UIConfigController* config = configController_) {
        connect(config, &UIConfigController::assignStateChanged, this, &ProvPanel::updateRecoveryRetryEnabled);
        if (UIPreConfigController* pre = config->preConfigController())
            connect(pre, &UIPreConfigController::stateChanged, this, &ProvPanel::updateRecoveryRetryEnabled);
    }
    if (host_)
        connect(host_, &MeshHostWrapper::areaOperationsCancelled, this, [this] { setRecoveryStatus(QString(), false); });
    recoveryController_->reloadForCurrentArea();
}

void ProvPanel::revealNodeOfRecovery(int unicast)
{
    const QModelIndex row = findNodeRow(unicast);
    if (!row.isValid() || !ui_ || !ui_->treeViewNodes) return;
    ui_->treeViewNodes->scrollTo(row);
}

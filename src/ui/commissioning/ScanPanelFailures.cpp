// Why a step of a row failed: the reason goes into the cell's tool tip and the
// panel's status line, so that a red mark never stands without its cause.
#include <QLabel>
#include <QTableView>

#include "ui/commissioning/ProvisioningTexts.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/ScanPanelForm.h"
#include "ui/commissioning/UnprovDevicesModel.h"

namespace {

QString stageOfColumn(int column) {
    switch (column) {
    case UnprovDevicesModel::ProvisioningColumn: return QStringLiteral("Provisioning");
    case UnprovDevicesModel::CompositionColumn: return QStringLiteral("Composition");
    case UnprovDevicesModel::AppKeyColumn: return QStringLiteral("AppKey");
    case UnprovDevicesModel::ConfigurationColumn: return QStringLiteral("Configuration");
    default: return QStringLiteral("Settings");
    }
}

}  // namespace

void ScanPanel::setFailureReason(int idx, int column, const QString& reason) {
    if (!model_ || reason.isEmpty()) return;
    model_->setWorkflowReason(idx, column, reason);
    // A widget standing in the cell shows the same reason.
    if (QTableView* table = ui_->tableScanResults)
        if (QWidget* widget = table->indexWidget(cellIndex(idx, column))) widget->setToolTip(reason);
    const UiUnprovDevice* device = runDevice(idx);
    failedCells_.insert({idx, column});  // a refusal and its result name one failed step
    lastFailure_ = provtext::failureLine(provtext::deviceLabel(device, idx), stageOfColumn(column), reason);
    refreshStatusLine();
}

void ScanPanel::clearFailures() {
    failedCells_.clear();
    lastFailure_.clear();
    // The scan's end spoke for that scan; the run's own outcome speaks now.
    scanEndedReason_.clear();
}

QString ScanPanel::failureStatusText() const {
    if (lastFailure_.isEmpty() || failedCells_.size() <= 1) return lastFailure_;
    return QStringLiteral("%1 (%2 steps failed; the tool tip of each failed step says why.)")
        .arg(lastFailure_)
        .arg(failedCells_.size());
}

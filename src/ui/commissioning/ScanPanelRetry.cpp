// The Retry controls of a row: the configuration and settings Retry widgets
// in their cells, and the recovery Retry (or its spinner) of the node's record.
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/ScanPanelForm.h"
#include "ui/commissioning/ScanResultsView.h"
#include "ui/commissioning/UnprovDevicesModel.h"

namespace {

using Col = UnprovDevicesModel::Column;
using Stage = ProvisionRecoveryStage;

// Empties the cell and defers the widget's deletion. The call can come from a click on a button
// inside that widget: retrySettings reaches it through startSettingsForIdx and
// updateSettingsRetryWidget. Deleting at once would destroy the button while it is still emitting
// clicked.
void dropIndexWidget(QTableView* table, const QModelIndex& index) {
    if (QWidget* old = table->indexWidget(index)) {
        table->setIndexWidget(index, nullptr);
        old->deleteLater();
    }
}

// Passing the host installs the layout on it, and placeRetryWidget relies on that when it uses
// widget->layout() unchecked.
QHBoxLayout* retryLayout(QWidget* host) {
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    return layout;
}

QLabel* statusMark(QWidget* parent, bool ok) {
    auto* mark = new QLabel(parent);
    mark->setFixedSize(20, 20);
    mark->setPixmap(workflowStatusPixmap(ok));
    mark->setAlignment(Qt::AlignCenter);
    return mark;
}

// Puts the widget into its cell and widens the column when the widget needs more.
void placeRetryWidget(QTableView* table, const QModelIndex& index, QWidget* widget) {
    table->setIndexWidget(index, widget);
    // Sizes count only once the style sheets are applied (the button's own is bold and padded).
    for (QWidget* child : widget->findChildren<QWidget*>()) child->ensurePolished();
    widget->ensurePolished();
    // Polishing can change the children's sizes, so the layout drops what it has cached before its
    // size hint is read.
    widget->layout()->invalidate();
    widget->layout()->activate();
    // The cell's widget sits inside the item padding of the table's style sheet.
    constexpr int kCellPadding = 2 * 8 + 4;
    const int wanted = widget->layout()->sizeHint().width() + kCellPadding;
    // The column only grows. With a hint of 150 and 20 of padding, a column of 160 becomes 170,
    // while one of 200 stays as it is.
    if (table->columnWidth(index.column()) < wanted) table->setColumnWidth(index.column(), wanted);
}

}  // namespace

// Finds the model row that shows this device index. The result is invalid without a model, for a
// negative idx or when no row matches, so callers test isValid first.
QModelIndex ScanPanel::cellIndex(int idx, int column) const {
    if (!model_ || idx < 0) return {};
    for (int row = 0; row < model_->rowCount(); ++row)
        if (model_->index(row, Col::IndexColumn).data().toInt() == idx) return model_->index(row, column);
    return {};
}

// Rebuilds the cell from the counters. With 5 of 7 tasks done and 2 failed it shows "5/7", the ok
// mark, ", 2 failed" and the button.
void ScanPanel::updateConfigRetryWidget(int idx) {
    QTableView* table = ui_->tableScanResults;
    const QModelIndex index = cellIndex(idx, Col::ConfigurationColumn);
    if (!table || !index.isValid()) return;
    // Dropped before the count is tested, so a row without failures loses its old widget.
    dropIndexWidget(table, index);
    if (cfgFailed_.value(idx) <= 0) return;

    auto* widget = new QWidget(table);
    QHBoxLayout* layout = retryLayout(widget);
    auto* counts = new QLabel(QStringLiteral("%1/%2").arg(cfgDone_.value(idx)).arg(cfgTotal_.value(idx)), widget);
    counts->setAlignment(Qt::AlignCenter);
    auto* failed = new QLabel(QStringLiteral(", %1 failed").arg(cfgFailed_.value(idx)), widget);
    failed->setAlignment(Qt::AlignCenter);
    auto* retry = new QPushButton(widget);
    styleRetryButton(retry);
    retry->setToolTip(QStringLiteral("Retry failed config tasks"));
    widget->setToolTip(model_->workflowCell(idx, Col::ConfigurationColumn).reason);
    // Read once, when the widget is built: a later change of canRetryRow shows only after another
    // rebuild, such as the one in finishRun.
    retry->setEnabled(canRetryRow());
    connect(retry, &QPushButton::clicked, this, [this, idx] { retryFailedConfig(idx); });
    layout->addStretch();
    layout->addWidget(counts);
    layout->addWidget(statusMark(widget, true));
    layout->addWidget(failed);
    layout->addWidget(retry);
    layout->addStretch();
    placeRetryWidget(table, index, widget);
}

// An entry in failedSettings_ decides whether the widget exists. The button is disabled only
// during a settings retry; the other conditions are tested in retrySettings when it is clicked.
void ScanPanel::updateSettingsRetryWidget(int idx) {
    QTableView* table = ui_->tableScanResults;
    const QModelIndex index = cellIndex(idx, Col::SettingsColumn);
    if (!table || !index.isValid()) return;
    dropIndexWidget(table, index);
    if (!failedSettings_.contains(idx)) return;

    auto* widget = new QWidget(table);
    QHBoxLayout* layout = retryLayout(widget);
    auto* retry = new QPushButton(widget);
    styleRetryButton(retry);
    retry->setToolTip(QStringLiteral("Retry settings"));
    widget->setToolTip(model_->workflowCell(idx, Col::SettingsColumn).reason);
    retry->setEnabled(!settingsRetry_);
    connect(retry, &QPushButton::clicked, this, [this, idx] { retrySettings(idx); });
    layout->addStretch();
    layout->addWidget(statusMark(widget, false));
    layout->addWidget(retry);
    layout->addStretch();
    placeRetryWidget(table, index, widget);
}

void ScanPanel::refreshRecoveryRetryWidgets() {
    for (const UiUnprovDevice& device : runDevices_) updateRecoveryRetryWidget(device.index);
}

// Leaves at most one recovery control in the row, in the column of the stage where the node's
// record stands: a spinner while that node is being recovered, otherwise a Retry.
void ScanPanel::updateRecoveryRetryWidget(int idx) {
    QTableView* table = ui_->tableScanResults;
    if (!recovery_ || !model_ || !table || !delegate_ || !cellIndex(idx, 0).isValid()) return;
    for (int column : {Col::CompositionColumn, Col::AppKeyColumn, Col::ConfigurationColumn, Col::SettingsColumn}) {
        const QModelIndex index = cellIndex(idx, column);
        delegate_->removeRetry(index);
        table->update(index);
        dropIndexWidget(table, index);
    }
    const int unicast = rowToUnicast_.value(idx, 0);
    const bool onThisNode = recovery_->isBusy() && recovery_->currentRecord().unicast == unicast;
    Stage stage;
    if (onThisNode) {
        stage = recovery_->currentRecord().stage;
    } else {
        const auto [record, found] = recovery_->recordFor(unicast);
        // A record without an error has nothing to retry, so the cells stay cleared.
        if (!found || record.lastError.empty()) return;
        stage = record.stage;
    }
    const int column = stage == Stage::Composition     ? Col::CompositionColumn
                       : stage == Stage::AppKey        ? Col::AppKeyColumn
                       : stage == Stage::Configuration ? Col::ConfigurationColumn
                                                       : Col::SettingsColumn;
    const QModelIndex index = cellIndex(idx, column);
    if (onThisNode) {
        delegate_->setRetryBusy(index);
        return;
    }
    ProvisionRecoveryController* recovery = recovery_;
    // The condition groups as (canRetry && canRetryRow) ? 1 : 0.
    delegate_->setRetryAction(index, recovery_->canRetry() && canRetryRow() ? 1 : 0, [this, recovery, unicast] {
        // Checked at the click too: a row of this panel may be running by now.
        if (!canRetryRow()) return;
        // Queued, so the click handler returns before the retry starts changing the row's cells.
        QMetaObject::invokeMethod(recovery, [recovery, unicast] { recovery->retry(unicast); }, Qt::QueuedConnection);
    });
}

#include "ui/commissioning/ScanPanel.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/commissioning/ScanPanelForm.h"
#include "ui/commissioning/ScanResultsView.h"
#include "ui/commissioning/UIProvController.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "ui/common/ComPortController.h"
#include "ui/common/Dialogs.h"
#include "ui/common/TextButton.h"
#include "ui/common/WrapperCall.h"

namespace {

const int kColumnWidths[UnprovDevicesModel::ColumnCount] = {32, 40, 216, 118, 55, 130, 184, 90, 75, 105, 80};

const char* const kTableStyle =
    "QTableView::item:hover { background-color: #f0f6ff; }"
    "QTableView::item:selected, QTableView::item:selected:active, QTableView::item:selected:!active,"
    " QTableView::item:selected:focus { background-color: #edf5ff; color: #172033; }"
    "QTableView::item:selected * { color: #172033; }";

// The widths suit a 9 pt font; with a larger one no header and no MAC may be cut.
int fittingWidth(const QTableView* table, int column)
{
    constexpr int kPadding = 2 * 8 + 4;  // the cells' and sections' side padding, the grid line
    QFont bold = table->font();
    bold.setWeight(QFont::DemiBold);
    const QString header =
        table->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    int width = QFontMetrics(bold).horizontalAdvance(header) + kPadding;
    if (column == UnprovDevicesModel::MacColumn)
        width = std::max(width, table->fontMetrics().horizontalAdvance(QStringLiteral("DD:DD:DD:DD:DD:DD")) + kPadding);
    return width;
}

int startingWidth(const QTableView* table, int column)
{
    return std::max(kColumnWidths[column], fittingWidth(table, column));
}

}  // namespace

ScanPanel::ScanPanel(MeshHostWrapper* host, ComPortController* com, UIProvController* prov,
                     ProvisionRecoveryController* recovery, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<ScanPanelForm>()), host_(host), com_(com), prov_(prov),
      recovery_(recovery)
{
    if (host_) connect(host_, &MeshHostWrapper::areaOperationsCancelled, this, &ScanPanel::cancelAll);

    ui_->setupUi(this);
    for (int i = 0; i < ui_->comboApplication->count(); ++i) ui_->comboApplication->setItemData(i, i);
    ui_->labelStatus->setFixedHeight(ui_->btnScanStart->sizeHint().height());

    dongleConnected_ = com_ && com_->isConnected();
    setupScanResultsTable();
    // A new dialog starts from an empty scan list.
    if (host_) host_->clearUnprovisionedDevices();
    wireSignals();
    wireWorkflow();
    updateScanButtons();
    updateAddSelectedEnabled();
    refreshStatusLine();
}

ScanPanel::~ScanPanel() = default;

void ScanPanel::setupScanResultsTable()
{
    QTableView* table = ui_->tableScanResults;
    if (!host_ || !table || !host_->uiStore()) return;
    model_ = new UnprovDevicesModel(host_->uiStore(), this);
    table->setModel(model_);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setAlternatingRowColors(true);
    table->setSortingEnabled(false);
    table->setShowGrid(true);
    table->setTextElideMode(Qt::ElideRight);
    table->setWordWrap(false);
    table->setMouseTracking(true);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(42);

    delegate_ = new WorkflowStatusDelegate(table);
    table->setItemDelegate(delegate_);
    table->setStyleSheet(QString::fromLatin1(kTableStyle));

    header_ = new ScanHeaderView(Qt::Horizontal, table);
    header_->setSectionsClickable(true);
    table->setHorizontalHeader(header_);
    header_->setSectionResizeMode(QHeaderView::Interactive);
    header_->setSectionResizeMode(UnprovDevicesModel::SettingsColumn, QHeaderView::Stretch);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_->setFixedHeight(42);
    for (int column = 0; column < UnprovDevicesModel::ColumnCount; ++column)
        table->setColumnWidth(column, startingWidth(table, column));
    table->setColumnHidden(UnprovDevicesModel::NameColumn, !host_->isGattMode());

    header_->setToggleCallback([this](bool checked) {
        if (model_) model_->setAllChecked(checked);
        syncHeaderCheck();
        updateAddSelectedEnabled();
    });
    connect(model_, &UnprovDevicesModel::checkedRowsChanged, this, [this] {
        syncHeaderCheck();
        updateAddSelectedEnabled();
    });
}

void ScanPanel::syncHeaderCheck()
{
    if (header_) header_->setChecked(model_ && model_->allCheckableChecked());
}

void ScanPanel::wireSignals()
{
    connect(ui_->btnScanStart, &QPushButton::clicked, this, [this] {
        if (ensureConnected() && host_) ui::invokeWrapper(host_, "scanStart");
    });
    connect(ui_->btnScanStop, &QPushButton::clicked, this, [this] {
        if (ensureConnected() && host_) ui::invokeWrapper(host_, "scanStop");
    });
    connect(ui_->btnProvisionSelected, &QPushButton::clicked, this, [this] {
        if (ensureConnected() && prov_ && !workflow_) addSelected();
    });
    connect(ui_->comboApplication, &QComboBox::currentIndexChanged, this, &ScanPanel::updateAddSelectedEnabled);

    if (host_) {
        connect(host_, &MeshHostWrapper::scanStateChanged, this, [this](bool scanning) {
            scanning_ = scanning;
            if (scanning) scanEndedReason_.clear();
            updateScanButtons();
            refreshStatusLine();
        });
        // The radio ended the scan: the status line says so, not only the log.
        connect(host_, &MeshHostWrapper::scanEnded, this, [this](const QString& reason) {
            scanEndedReason_ = reason;
            refreshStatusLine();
        });
        for (auto signal : {&MeshHostWrapper::unprovReset, &MeshHostWrapper::unprovInserted,
                            &MeshHostWrapper::unprovRemoved})
            connect(host_, signal, this, &ScanPanel::updateAddSelectedEnabled);
        connect(host_, &MeshHostWrapper::unprovRowUpdated, this, &ScanPanel::updateAddSelectedEnabled);
        connect(host_, &MeshHostWrapper::provisionRecoveryWriteFinished, this, &ScanPanel::onRecoveryWriteFinished);
    }
    if (prov_) wireQueue();
    if (com_) {
        connect(com_, &ComPortController::dongleStateChanged, this, [this](bool opened) {
            dongleConnected_ = opened;
            updateScanButtons();
        });
        connect(com_, &ComPortController::useDongleChanged, this, [this] {
            updateScanButtons();
            updateAddSelectedEnabled();
            if (host_) ui_->tableScanResults->setColumnHidden(UnprovDevicesModel::NameColumn, !host_->isGattMode());
        });
    }
    if (recovery_) {
        connect(
            recovery_, &ProvisionRecoveryController::recordsChanged, this,
            [this] { refreshRecoveryRetryWidgets(); },
            Qt::QueuedConnection);
    }
}

void ScanPanel::wireQueue()
{
    connect(prov_, &UIProvController::queueStateChanged, this, &ScanPanel::updateAddSelectedEnabled);
    connect(prov_, &UIProvController::statusTextChanged, this, &ScanPanel::refreshStatusLine);
    connect(prov_, &UIProvController::provisioningDeviceStarted, this,
            [this](int idx, const QString&, const QString&, const QString&) { onDeviceStarted(idx); });
    connect(prov_, &UIProvController::provisioningResultAdded, this, &ScanPanel::onProvisioningResult);
    connect(prov_, &UIProvController::provisioningBlocked, this, &ScanPanel::onProvisioningBlocked);
    connect(prov_, &UIProvController::provisioningFinished, this, &ScanPanel::onProvisioningFinished);
}

bool ScanPanel::ensureConnected()
{
    if (host_ && host_->isGattMode()) return true;
    if (com_ && com_->isConnected()) return true;
    ui::warning(window(), QStringLiteral("Connection required"), QStringLiteral("Please connect first."));
    return false;
}

void ScanPanel::updateScanButtons()
{
    const bool usable = dongleConnected_ || (host_ && host_->isGattMode());
    ui_->btnScanStart->setEnabled(usable && !scanning_);
    ui_->btnScanStop->setEnabled(usable && scanning_);
}

void ScanPanel::updateAddSelectedEnabled()
{
    const int application = ui_->comboApplication->currentData().toInt();
    const bool enabled = model_ && !model_->checkedDevices().isEmpty() && application >= 1 && application <= 3 &&
                         prov_ && !prov_->hasWork() && !workflow_ && !cfgRetry_ && !settingsRetry_;
    ui_->btnProvisionSelected->setEnabled(enabled);
}

void ScanPanel::cancelAll()
{
    ++generation_;
    blockedMessages_.clear();
    if (blockedBox_) blockedBox_->close();
    blockedBox_.clear();

    const bool wasRunning = workflow_ || provRunning_ || pre_ || cfg_ || cfgRetry_ || settings_ || settingsRetry_ ||
                            (prov_ && prov_->hasWork()) || scanning_;

    workflow_ = provRunning_ = pre_ = cfg_ = cfgRetry_ = settings_ = settingsRetry_ = pipelined_ = false;
    awaitingConfigProxy_ = awaitingSettingsProxy_ = false;
    configQueue_.clear();
    appKeyAddedKeys_.clear();
    boundModelKeys_.clear();
    configRow_ = -1;
    configRowTotal_ = 0;
    settingsRow_ = -1;
    settingsTask_ = {};
    ++settingsToken_;
    pendingRecoverySaves_.clear();
    recoverySaveFailed_.clear();
    provisioningEnded_ = false;
    lastProvisionedUnicast_ = 0;

    // The flags are clear first, so the signals of these cancels find no run.
    if (runner_) runner_->cancel();
    if (preConfig_) preConfig_->cancel();
    if (prov_) {
        prov_->cancelQueue();
        if (prov_->isPaused()) prov_->setStartPaused(false);
    }
    if (host_) {
        ui::invokeWrapper(host_, "scanStop");
        ui::invokeWrapper(host_, "provExit");
    }
    if (wasRunning) ui_->labelStatus->setText(QStringLiteral("Canceled."));
    ui_->comboApplication->setCurrentIndex(0);
    updateAddSelectedEnabled();
    updateScanButtons();
}

// Every shown column at its starting width, the stretched last one as wide as its
// header, and room for the vertical scroll bar of a long list.
int ScanPanel::tableWidthHint() const
{
    const QTableView* table = ui_->tableScanResults;
    int width = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < UnprovDevicesModel::ColumnCount; ++column) {
        if (table->isColumnHidden(column)) continue;
        width += column == UnprovDevicesModel::SettingsColumn ? fittingWidth(table, column) : startingWidth(table, column);
    }
    return width;
}

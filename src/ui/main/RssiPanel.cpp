/*
 * Asks one mesh node for its signal record of each other node and shows the answers in a table,
 * one row per other node. A request run queues the other addresses and sends one at a time; the
 * matching answer fills its row and triggers the next request, until the queue is empty. Clearing
 * uses the same pending fields, so one operation is awaited at a time and answers that do not
 * match it are ignored. MeshHostWrapper takes the requests, and its signals bring back answers and
 * node changes.
 */
#include "ui/main/RssiPanel.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "host/MeshHostWrapper.h"
#include "ui/common/Dialogs.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/main/RssiTargets.h"

namespace {
const QString kTitle = QStringLiteral("RSSI Statistics");
// The four roles hold a node's data on its combo box item. kMacRole also marks the table's device
// cells, where rowForMac reads it.
constexpr int kMacRole = Qt::UserRole;
constexpr int kUnicastRole = Qt::UserRole + 1;
constexpr int kAppKeyRole = Qt::UserRole + 2;
constexpr int kTypeRole = Qt::UserRole + 3;
// Last of the eight columns. It holds a widget with the Clear button instead of an item, so status
// texts stop at column 6.
constexpr int kActionColumn = 7;
const QColor kHover(0xF0, 0xF6, 0xFF);

// Common form for comparing addresses: " aa:bb " becomes "AA:BB".
QString normalisedMac(const QString& mac) { return mac.trimmed().toUpper(); }
}  // namespace

// Widgets are all built before refreshNodes is called, because that ends in updateControls, which
// uses the combo box, spinner, buttons and table. wrapper may be null; the panel then lists no
// nodes and its buttons stay disabled.
RssiPanel::RssiPanel(MeshHostWrapper* wrapper, QWidget* parent) : QDialog(parent), wrapper(wrapper)
{
    setWindowTitle(kTitle);
    resize(980, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(kTitle);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    nodeCombo = new QComboBox;
    nodeCombo->setMinimumWidth(320);
    form->addRow(QStringLiteral("Request to:"), nodeCombo);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    requestBtn = new QPushButton(QStringLiteral("Request RSSI Statistics"));
    clearAllBtn = new QPushButton(QStringLiteral("Clear All Records"));
    buttons->addWidget(requestBtn);
    buttons->addWidget(clearAllBtn);
    buttons->addStretch();
    busySpinner = new SpinnerWidget;
    busySpinner->setToolTip(QStringLiteral("Request in progress"));
    busySpinner->hide();
    buttons->addWidget(busySpinner, 0, Qt::AlignVCenter);
    layout->addLayout(buttons);

    resultsTable = new QTableWidget(0, 8);
    resultsTable->setHorizontalHeaderLabels({QStringLiteral("No"), QStringLiteral("Device"), QStringLiteral("RSSI Avg"),
                                             QStringLiteral("RSSI Min"), QStringLiteral("RSSI Max"),
                                             QStringLiteral("Seconds Since Last"), QStringLiteral("Device Count"),
                                             QStringLiteral("Action")});
    resultsTable->verticalHeader()->hide();
    resultsTable->verticalHeader()->setDefaultSectionSize(42);
    resultsTable->setSelectionMode(QAbstractItemView::NoSelection);
    resultsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    resultsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    resultsTable->horizontalHeader()->setStretchLastSection(false);
    const int widths[] = {52, 240, 96, 96, 96, 150, 110, 90};
    for (int c = 0; c < 8; ++c)
        resultsTable->setColumnWidth(c, widths[c]);
    // Without mouse tracking, moves are reported only while a button is held, and cellEntered
    // would not follow the pointer. The table's mouse events arrive at its viewport.
    resultsTable->setMouseTracking(true);
    resultsTable->viewport()->setMouseTracking(true);
    resultsTable->viewport()->installEventFilter(this);
    layout->addWidget(resultsTable, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(box, &QDialogButtonBox::rejected, this, &RssiPanel::reject);
    layout->addWidget(box);

    connect(nodeCombo, &QComboBox::currentIndexChanged, this, &RssiPanel::onSelectionChanged);
    connect(resultsTable, &QTableWidget::cellEntered, this, [this](int row, int) { setHoverRow(row); });
    connect(requestBtn, &QPushButton::clicked, this, &RssiPanel::requestStatistics);
    connect(clearAllBtn, &QPushButton::clicked, this, &RssiPanel::clearAllRecords);

    refreshNodes();
    if (wrapper) {
        connect(wrapper, &MeshHostWrapper::nodesSnapshotChanged, this, &RssiPanel::refreshNodes);
        connect(wrapper, &MeshHostWrapper::vendorStatisticsDataReceived, this, &RssiPanel::onStatisticsData);
        connect(wrapper, &MeshHostWrapper::vendorStatisticsDataCleared, this, &RssiPanel::onStatisticsCleared);
        // Requested last, so that the connection to refreshNodes exists when the new snapshot
        // arrives.
        wrapper->requestNodesSnapshot();
    }
}

void RssiPanel::refreshNodes()
{
    // The selection is remembered by address, since the node's index may differ in the rebuilt
    // list.
    const QString remembered = nodeCombo->currentData(kMacRole).toString();
    const QList<UiNodeDetails> nodes = wrapper ? wrapper->nodesSnapshot() : QList<UiNodeDetails>{};
    // Clearing and refilling would emit currentIndexChanged, and onSelectionChanged would then
    // cancel a running operation. The blocker holds until the method returns.
    const QSignalBlocker block(nodeCombo);
    nodeCombo->clear();
    for (const RssiNodeEntry& e : rssiNodeEntries(nodes)) {
        nodeCombo->addItem(e.label);
        const int i = nodeCombo->count() - 1;
        nodeCombo->setItemData(i, e.mac, kMacRole);
        nodeCombo->setItemData(i, e.unicast, kUnicastRole);
        nodeCombo->setItemData(i, e.appKeyIndex, kAppKeyRole);
        nodeCombo->setItemData(i, e.deviceType, kTypeRole);
    }
    const int keep = nodeCombo->findData(remembered, kMacRole);
    nodeCombo->setCurrentIndex(keep >= 0 ? keep : (nodeCombo->count() > 0 ? 0 : -1));
    updateControls();
}

bool RssiPanel::hasSelection() const { return nodeCombo->currentIndex() >= 0; }

// With nothing selected the item data is invalid, so dst becomes 0, appKey -1 and mac empty.
RssiPanel::Selected RssiPanel::selected() const
{
    Selected s;
    s.dst = nodeCombo->currentData(kUnicastRole).toInt();
    s.appKey = nodeCombo->currentData(kAppKeyRole).isValid() ? nodeCombo->currentData(kAppKeyRole).toInt() : -1;
    s.mac = normalisedMac(nodeCombo->currentData(kMacRole).toString());
    return s;
}

// Derives the spinner and button states from the selection and operation_, so it must run after
// either changes. A node with app key -1 can be selected, but its buttons stay disabled.
void RssiPanel::updateControls()
{
    const bool pending = operation_ != None;
    const bool allowed = hasSelection() && selected().appKey >= 0 && !pending;
    busySpinner->setVisible(pending);
    requestBtn->setEnabled(allowed);
    clearAllBtn->setEnabled(allowed);
    for (int row = 0; row < resultsTable->rowCount(); ++row)
        if (QWidget* cell = resultsTable->cellWidget(row, kActionColumn))
            for (QPushButton* b : cell->findChildren<QPushButton*>())
                b->setEnabled(allowed);
}

void RssiPanel::requestStatistics()
{
    if (!wrapper || !hasSelection())
        return;
    const Selected s = selected();
    if (s.dst < 1 || s.appKey < 0 || s.mac.isEmpty()) {
        ui::warning(this, kTitle, QStringLiteral("The selected device does not have enough data to send the request."));
        return;
    }
    QStringList labels;
    QStringList macs;
    // Leaves out the node being asked. With nodes A, B and C and A selected, labels and macs get B
    // and C at matching indexes.
    for (int i = 0; i < nodeCombo->count(); ++i) {
        const QString mac = normalisedMac(nodeCombo->itemData(i, kMacRole).toString());
        if (mac.isEmpty() || mac.compare(s.mac, Qt::CaseInsensitive) == 0)
            continue;
        labels << QStringLiteral("%1 %2").arg(nodeCombo->itemData(i, kTypeRole).toString(), mac);
        macs << mac;
    }
    if (macs.isEmpty()) {
        ui::warning(this, kTitle, QStringLiteral("No other nodes are available to query RSSI statistics for."));
        return;
    }
    pendingDst = s.dst;
    pendingAppKey = s.appKey;
    queue = macs;
    currentMac.clear();
    // Set before rebuildRows, which creates the Clear buttons disabled while an operation runs.
    operation_ = Requesting;
    rebuildRows(labels, macs);
    updateControls();
    sendNextRequest();
}

// The queue must not be empty, which both callers ensure. currentMac is set before the call
// because onStatisticsData accepts only an answer for that address. From a queue of B and C it
// asks for B and leaves C.
void RssiPanel::sendNextRequest()
{
    currentMac = queue.takeFirst();
    updateControls();
    wrapper->vendorRequestStatisticsData(pendingDst, pendingAppKey, currentMac, kVendorCompanyId, false);
}

// Returns to the idle state, in which both answer handlers drop whatever still arrives. The table
// keeps its rows.
void RssiPanel::endOperation()
{
    pendingDst = -1;
    pendingAppKey = -1;
    queue.clear();
    currentMac.clear();
    operation_ = None;
    updateControls();
}

// rowMac names the record to clear, while the node that holds the record is the one selected in
// the combo box. The pending fields are set before the call so that onStatisticsCleared can match
// the answer.
void RssiPanel::clearRecord(const QString& rowMac)
{
    if (!wrapper || !hasSelection())
        return;
    const Selected s = selected();
    const QString mac = normalisedMac(rowMac);
    if (s.dst <= 0 || s.appKey < 0 || mac.isEmpty()) {
        ui::warning(this, kTitle, QStringLiteral("The selected device does not have enough data to clear the record."));
        return;
    }
    operation_ = ClearingOne;
    pendingDst = s.dst;
    pendingAppKey = s.appKey;
    queue.clear();
    currentMac = mac;
    updateControls();
    wrapper->vendorClearStatisticsData(s.dst, s.appKey, mac, kVendorCompanyId, false);
}

void RssiPanel::clearAllRecords()
{
    if (!wrapper || !hasSelection())
        return;
    const Selected s = selected();
    if (s.dst <= 0 || s.appKey < 0) {
        ui::warning(this, kTitle,
                    QStringLiteral("The selected device does not have enough data to clear all records."));
        return;
    }
    operation_ = ClearingAll;
    pendingDst = s.dst;
    pendingAppKey = s.appKey;
    queue.clear();
    // Stays empty because no single address is awaited; pendingDst alone marks this operation as
    // pending.
    currentMac.clear();
    updateControls();
    wrapper->vendorClearAllStatisticsData(s.dst, s.appKey, kVendorCompanyId, false);
}

void RssiPanel::onStatisticsData(const QJsonObject& result)
{
    // An answer counts only during a request run, and must come from the awaited node and name the
    // awaited address. A missing "dst" reads as -1, which cannot equal pendingDst past this check.
    if (operation_ != Requesting || pendingDst < 0 || currentMac.isEmpty())
        return;
    if (result.value(QStringLiteral("dst")).toInt(-1) != pendingDst ||
        normalisedMac(result.value(QStringLiteral("mac")).toString()).compare(currentMac, Qt::CaseInsensitive) != 0)
        return;
    const int row = rowForMac(currentMac);
    if (row < 0)
        return;
    const int status = result.value(QStringLiteral("status")).toInt(0);
    if (status == 1) {
        setRowStatusText(row, QStringLiteral("No Record"));
    } else if (status != 0) {
        setRowStatusText(row, result.value(QStringLiteral("status_text")).toString());
    } else {
        // In the order of the columns: "rssi_avg" goes to column 2 and "device_count" to column 6.
        const char* keys[] = {"rssi_avg", "rssi_min", "rssi_max", "seconds_since_last_tx", "device_count"};
        for (int i = 0; i < 5; ++i)
            setCellText(row, 2 + i, QString::number(result.value(QLatin1String(keys[i])).toInt(0)));
    }
    // Reached for every status, so an error for one device does not stop the run.
    currentMac.clear();
    if (queue.isEmpty())
        endOperation();
    else
        sendNextRequest();
}

void RssiPanel::onStatisticsCleared(const QJsonObject& result)
{
    if (pendingDst < 0)
        return;
    const bool clearAll = result.value(QStringLiteral("clear_all")).toBool();
    const bool sameDst = result.value(QStringLiteral("dst")).toInt(-1) == pendingDst;
    // The answer must be of the same kind as the pending operation: a "clear_all" answer cannot
    // end a single clear, nor the reverse. The address matters only for a single clear.
    const bool one = operation_ == ClearingOne && !clearAll && sameDst &&
                     normalisedMac(result.value(QStringLiteral("mac")).toString())
                             .compare(currentMac, Qt::CaseInsensitive) == 0;
    const bool all = operation_ == ClearingAll && clearAll && sameDst;
    if (!one && !all)
        return;
    const QString text = result.value(QStringLiteral("status")).toInt(0) != 0
                             ? result.value(QStringLiteral("status_text")).toString()
                             : QStringLiteral("No Record");
    if (one) {
        const int row = rowForMac(currentMac);
        if (row >= 0)
            setRowStatusText(row, text);
    } else {
        for (int row = 0; row < resultsTable->rowCount(); ++row)
            setRowStatusText(row, text);
    }
    endOperation();
}

void RssiPanel::onSelectionChanged()
{
    // Clearing all records leaves queue and currentMac empty, so only pendingDst reveals it. An
    // interrupted operation is cancelled in the wrapper and its rows are dropped, because they
    // belong to the node just left.
    if (pendingDst >= 0 || !queue.isEmpty() || !currentMac.isEmpty()) {
        if (wrapper)
            wrapper->cancelVendorRequests();
        pendingDst = -1;
        pendingAppKey = -1;
        queue.clear();
        currentMac.clear();
        operation_ = None;
        hoverRow_ = -1;
        resultsTable->setRowCount(0);
    }
    updateControls();
}

void RssiPanel::rebuildRows(const QStringList& labels, const QStringList& macs)
{
    // setRowCount(0) deletes the old items and buttons. Without resetting hoverRow_, setHoverRow
    // would take a new row at the old index as already highlighted and return early.
    hoverRow_ = -1;
    resultsTable->setRowCount(0);
    for (int row = 0; row < labels.size(); ++row) {
        resultsTable->insertRow(row);
        auto* number = new QTableWidgetItem(QString::number(row + 1));
        number->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        number->setFlags(Qt::ItemIsEnabled);
        resultsTable->setItem(row, 0, number);
        auto* device = new QTableWidgetItem(labels[row]);
        device->setData(kMacRole, macs[row]);
        device->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        device->setFlags(Qt::ItemIsEnabled);
        resultsTable->setItem(row, 1, device);
        setRowStatusText(row, QStringLiteral("Pending"));

        auto* cell = new QWidget;
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(4, 0, 4, 0);
        h->setSpacing(0);
        auto* clear = new QPushButton(QStringLiteral("Clear"));
        clear->setStyleSheet(QStringLiteral("padding: 2px 8px;"));
        h->addWidget(clear);
        // The pointer over the button or its cell is reported to those widgets, so both carry
        // their row number for eventFilter. It stays right because rows are only ever rebuilt
        // together.
        for (QWidget* w : {cell, static_cast<QWidget*>(clear)}) {
            w->setProperty("hoverRow", row);
            w->setMouseTracking(true);
            w->installEventFilter(this);
        }
        clear->setEnabled(operation_ == None);
        const QString mac = macs[row];
        connect(clear, &QPushButton::clicked, this, [this, mac] { clearRecord(mac); });
        resultsTable->setCellWidget(row, kActionColumn, cell);
    }
}

// mac must not be empty: every text ends with an empty string, so the first row would match. The
// label serves as a second test, as "LED AA:BB" ends with "AA:BB". Returns -1 if no row matches.
int RssiPanel::rowForMac(const QString& mac) const
{
    for (int row = 0; row < resultsTable->rowCount(); ++row) {
        const QTableWidgetItem* device = resultsTable->item(row, 1);
        if (!device)
            continue;
        const QString stored = normalisedMac(device->data(kMacRole).toString());
        if ((!stored.isEmpty() && stored.compare(mac, Qt::CaseInsensitive) == 0) ||
            device->text().endsWith(mac, Qt::CaseInsensitive))
            return row;
    }
    return -1;
}

void RssiPanel::setCellText(int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(Qt::ItemIsEnabled);
    resultsTable->setItem(row, column, item);
    // The new item starts without a background, so a row filled while under the pointer needs its
    // colour again.
    if (row == hoverRow_)
        item->setBackground(kHover);
}

void RssiPanel::setRowStatusText(int row, const QString& text)
{
    for (int column = 2; column <= 6; ++column)
        setCellText(row, column, text);
}

// Only observes: events go on to the base class whatever happens here. rowAt gives -1 below the
// last row, which removes the highlight just as leaving the viewport does.
bool RssiPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == resultsTable->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            setHoverRow(resultsTable->rowAt(move->position().toPoint().y()));
        } else if (event->type() == QEvent::Leave) {
            setHoverRow(-1);
        }
    } else if (watched->property("hoverRow").isValid() &&
               (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter ||
                event->type() == QEvent::HoverMove)) {
        setHoverRow(watched->property("hoverRow").toInt());
    }
    return QDialog::eventFilter(watched, event);
}

// -1 stands for no row, which setRowHighlighted ignores. The early return avoids recolouring on
// each move within a row.
void RssiPanel::setHoverRow(int row)
{
    if (row == hoverRow_)
        return;
    setRowHighlighted(hoverRow_, false);
    hoverRow_ = row;
    setRowHighlighted(hoverRow_, true);
}

void RssiPanel::setRowHighlighted(int row, bool on)
{
    if (row < 0 || row >= resultsTable->rowCount())
        return;
    for (int column = 0; column < resultsTable->columnCount(); ++column) {
        if (QTableWidgetItem* item = resultsTable->item(row, column))
            item->setBackground(on ? QBrush(kHover) : QBrush());
        if (QWidget* w = resultsTable->cellWidget(row, column)) {
            // The widget paints its window colour only with this flag on, so switching it off is
            // enough to remove the highlight.
            w->setAutoFillBackground(on);
            if (on) {
                QPalette p = w->palette();
                p.setColor(QPalette::Window, kHover);
                w->setPalette(p);
            }
        }
    }
}

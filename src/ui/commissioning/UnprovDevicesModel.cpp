/*
 * Presents the store's scan rows as a Qt table and lays two things of its own over them, checks
 * and workflow cells, both looked up through rowKey. Reads go from rows() through deviceAt and
 * cellAt into data(), so nothing has to be synchronised except Qt's begin/end notifications, which
 * the store's paired signals drive. canCheck is the common gate: flags, setData, the bulk check
 * and checkedDevices use it, and it depends on the MAC set taken from the node snapshot. Workflow
 * updates arrive by device index and are translated to a row by search.
 */
#include "ui/commissioning/UnprovDevicesModel.h"

#include "host/UiStore.h"

// With text "Running", done 3, total 5 and failed 1 the result is "Running 3/5, 1 failed"; with an
// empty text it is "3/5, 1 failed".
QString workflowCellDisplayText(const WorkflowCell& cell)
{
    if (cell.total <= 0) return cell.text;
    QString counter = QStringLiteral("%1/%2").arg(cell.done).arg(cell.total);
    if (cell.failed > 0) counter += QStringLiteral(", %1 failed").arg(cell.failed);
    if (cell.text.isEmpty()) return counter;
    // Both arguments go into one arg() call, so a "%2" inside the cell's text is not taken for a
    // placeholder.
    return QStringLiteral("%1 %2").arg(cell.text, counter);
}

namespace {

// Indexed by the Column value, so the order must follow the enum and a new column needs its text
// here.
const char* const kHeaders[UnprovDevicesModel::ColumnCount] = {
    "", "No", "UUID", "MAC", "RSSI", "Name", "Provisioning", "Composition", "AppKey", "Configuration", "Settings",
};

// A range test: it holds only while the workflow columns stay contiguous in the enum, now 6 to 10.
bool isWorkflowColumn(int column)
{
    return column >= UnprovDevicesModel::ProvisioningColumn && column <= UnprovDevicesModel::SettingsColumn;
}

// The UUID is shown elided: its tool tip holds it whole. A device that cannot be chosen says why.
QVariant ownToolTip(const UiUnprovDevice& device, int column, bool inNetwork)
{
    if (column == UnprovDevicesModel::UuidColumn) return device.uuid;
    if (column == UnprovDevicesModel::CheckColumn && inNetwork)
        return QStringLiteral("Already in this network: the device is a node of the open network.");
    return {};
}

QSet<QString> macsOf(const QList<UiNodeDetails>& nodes)
{
    // Upper case is the common form; each lookup in this set must convert its MAC the same way or
    // it misses.
    QSet<QString> macs;
    for (const UiNodeDetails& n : nodes)
        if (!n.mac.isEmpty()) macs.insert(n.mac.toUpper());
    return macs;
}

}  // namespace

UnprovDevicesModel::UnprovDevicesModel(UiStore* store, QObject* parent)
    : QAbstractTableModel(parent), store_(store)
{
    connect(store_, &UiStore::unprovReset, this, &UnprovDevicesModel::onReset);
    connect(store_, &UiStore::unprovAboutToInsert, this, &UnprovDevicesModel::onAboutToInsert);
    connect(store_, &UiStore::unprovInserted, this, &UnprovDevicesModel::onInserted);
    connect(store_, &UiStore::unprovAboutToRemove, this, &UnprovDevicesModel::onAboutToRemove);
    connect(store_, &UiStore::unprovRemoved, this, &UnprovDevicesModel::onRemoved);
    connect(store_, &UiStore::unprovRowUpdated, this, &UnprovDevicesModel::onRowUpdated);
    connect(store_, &UiStore::nodesSnapshotChanged, this, &UnprovDevicesModel::onNodesSnapshotChanged);
    // The signal reports later changes only, so the nodes already there are read once here.
    networkMacs_ = macsOf(store_->nodeSnapshot());
}

UnprovDevicesModel::~UnprovDevicesModel() = default;

QString UnprovDevicesModel::rowKey(const UiUnprovDevice& device)
{
    // Name, RSSI and index stay out of the key, so a change in them keeps the check and statuses.
    // Two devices with one UUID but different MACs keep separate state.
    return device.uuid + QLatin1Char('|') + device.mac;
}

bool UnprovDevicesModel::isCheckable(const UiUnprovDevice& device)
{
    // Judges the record alone, without the node snapshot, which is why it can be static; canCheck
    // adds the snapshot.
    return device.index >= 0 && !device.uuid.isEmpty() && !device.mac.isEmpty() && !device.inDb;
}

bool UnprovDevicesModel::isInNetwork(const UiUnprovDevice& device) const
{
    return device.inDb || (!device.mac.isEmpty() && networkMacs_.contains(device.mac.toUpper()));
}

bool UnprovDevicesModel::canCheck(const UiUnprovDevice& device) const
{
    return isCheckable(device) && !isInNetwork(device);
}

// Brings the MAC set up to date and repaints just the rows it affects. With old MACs {A, B} and
// new {B, C}, the changed set is {A, C}, so the row of B is left alone.
void UnprovDevicesModel::onNodesSnapshotChanged()
{
    QSet<QString> macs = macsOf(store_->nodeSnapshot());
    if (macs == networkMacs_) return;
    // Only rows whose MAC came or went change; the scan list is short, the network need not be.
    const QSet<QString> changed = (macs - networkMacs_) + (networkMacs_ - macs);
    // Must precede the loop: isInNetwork reads this set, and with the old one a device that has
    // just joined would keep its check.
    networkMacs_ = std::move(macs);
    bool uncheck = false;
    const auto& list = rows();
    for (int row = 0; row < list.size(); ++row) {
        const UiUnprovDevice& device = list[row];
        if (device.mac.isEmpty() || !changed.contains(device.mac.toUpper())) continue;
        if (isInNetwork(device) && checks_.remove(rowKey(device))) uncheck = true;
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
    // Sent once after the loop, so a listener that asks for the checked devices sees all rows
    // already settled.
    if (uncheck) emit checkedRowsChanged();
}

const QList<UiUnprovDevice>& UnprovDevicesModel::rows() const { return store_->unprovRows(); }

// The pointer leads into the store's own list: use it at once and do not keep it across a change
// of that list.
const UiUnprovDevice* UnprovDevicesModel::deviceAt(int row) const
{
    const auto& list = rows();
    if (row < 0 || row >= list.size()) return nullptr;
    return &list[row];
}

WorkflowCell UnprovDevicesModel::cellAt(int row, int column) const
{
    const UiUnprovDevice* device = deviceAt(row);
    if (!device) return {};
    // value() is used at both levels so that a read adds no entries; a device or column without a
    // cell gives the default one.
    return cells_.value(rowKey(*device)).value(column);
}

int UnprovDevicesModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(rows().size());
}

int UnprovDevicesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(ColumnCount);
}

QVariant UnprovDevicesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role == Qt::DisplayRole && section != CheckColumn) return QString::fromLatin1(kHeaders[section]);
    return {};
}

Qt::ItemFlags UnprovDevicesModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const UiUnprovDevice* device = deviceAt(index.row());
    // Without this flag the box is still shown, through the check state in data(), but the user
    // cannot toggle it.
    if (index.column() == CheckColumn && device && canCheck(*device)) result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant UnprovDevicesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const UiUnprovDevice* device = deviceAt(index.row());
    if (!device) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case IndexColumn: return device->index;
        case UuidColumn: return device->uuid;
        case MacColumn: return device->mac;
        case RssiColumn: return device->rssi;
        case NameColumn: return device->name;
        default:
            // A workflow text takes precedence over this note, so the progress or result of a
            // device provisioned from this table stays visible after it has become a node.
            if (column == ProvisioningColumn && isInNetwork(*device) && cellAt(index.row(), column).text.isEmpty())
                return QStringLiteral("In this network");
            if (isWorkflowColumn(column)) return workflowCellDisplayText(cellAt(index.row(), column));
            return {};
        }
    case Qt::ToolTipRole:
        if (isWorkflowColumn(column)) {
            const QString reason = cellAt(index.row(), column).reason;
            return reason.isEmpty() ? QVariant() : QVariant(reason);
        }
        return ownToolTip(*device, column, isInNetwork(*device));
    case Qt::CheckStateRole:
        if (column != CheckColumn) return {};
        return checks_.value(rowKey(*device), false) ? int(Qt::Checked) : int(Qt::Unchecked);
    // The raw parts of the cell, for whoever draws it without parsing the display text.
    case WorkflowStateRole: return cellAt(index.row(), column).state;
    case WorkflowTextRole: return cellAt(index.row(), column).text;
    case WorkflowDoneRole: return cellAt(index.row(), column).done;
    case WorkflowTotalRole: return cellAt(index.row(), column).total;
    case WorkflowFailedRole: return cellAt(index.row(), column).failed;
    default: return {};
    }
}

bool UnprovDevicesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != CheckColumn) return false;
    const UiUnprovDevice* device = deviceAt(index.row());
    // Repeats the test behind flags(), since setData can be called without regard to them.
    if (!device || !canCheck(*device)) return false;
    // Only Qt::Checked counts as a check; a partial state is stored as unchecked.
    checks_.insert(rowKey(*device), value.toInt() == int(Qt::Checked));
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    emit checkedRowsChanged();
    return true;
}

QList<UiUnprovDevice> UnprovDevicesModel::checkedDevices() const
{
    QList<UiUnprovDevice> result;
    for (const UiUnprovDevice& device : rows()) {
        // The stored check alone is not enough: canCheck is asked again for the record as it is
        // now.
        if (canCheck(device) && checks_.value(rowKey(device), false)) result.append(device);
    }
    return result;
}

// True needs at least one checkable row, so an empty table gives false. Of three rows, one in the
// network and two checked, the result is true, because the first is passed over.
bool UnprovDevicesModel::allCheckableChecked() const
{
    bool any = false;
    for (const UiUnprovDevice& device : rows()) {
        if (!canCheck(device)) continue;
        if (!checks_.value(rowKey(device), false)) return false;
        any = true;
    }
    return any;
}

void UnprovDevicesModel::emitAllRowsChanged()
{
    const int count = rowCount();
    // With no rows the last index would be row -1, which is invalid, so nothing is emitted.
    if (count > 0) emit dataChanged(index(0, 0), index(count - 1, ColumnCount - 1));
}

void UnprovDevicesModel::setAllChecked(bool checked)
{
    for (const UiUnprovDevice& device : rows()) {
        if (canCheck(device)) checks_.insert(rowKey(device), checked);
    }
    emitAllRowsChanged();
    emit checkedRowsChanged();
}

void UnprovDevicesModel::clearChecks()
{
    checks_.clear();
    emitAllRowsChanged();
    emit checkedRowsChanged();
}

void UnprovDevicesModel::clearWorkflowCells()
{
    cells_.clear();
    emitAllRowsChanged();
}

// Finds the row by the device's own index, which need not equal the row number; an index not in
// the list is ignored.
void UnprovDevicesModel::setWorkflowCell(int deviceIndex, int column, int state, const QString& text, int done,
                                         int total, int failed)
{
    const auto& list = rows();
    for (int row = 0; row < list.size(); ++row) {
        if (list[row].index != deviceIndex) continue;
        // Replaces the whole cell with an empty reason, so a failure's reason has to be set after
        // this call, not before.
        cells_[rowKey(list[row])].insert(column, WorkflowCell{state, text, done, total, failed, {}});
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell);
        return;
    }
}

void UnprovDevicesModel::setWorkflowReason(int deviceIndex, int column, const QString& reason)
{
    const auto& list = rows();
    for (int row = 0; row < list.size(); ++row) {
        if (list[row].index != deviceIndex) continue;
        // operator[] creates a default cell when none was set, so the reason is kept even then.
        cells_[rowKey(list[row])][column].reason = reason;
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell, {Qt::ToolTipRole});
        return;
    }
}

WorkflowCell UnprovDevicesModel::workflowCell(int deviceIndex, int column) const
{
    const auto& list = rows();
    for (int row = 0; row < list.size(); ++row) {
        if (list[row].index == deviceIndex) return cellAt(row, column);
    }
    return {};
}

// The row count is read live from the store, so the store's list has to change between the "about
// to" signal and its partner; otherwise views see a count that contradicts the announced change.
void UnprovDevicesModel::onAboutToInsert(int row) { beginInsertRows({}, row, row); }
void UnprovDevicesModel::onInserted() { endInsertRows(); }
void UnprovDevicesModel::onAboutToRemove(int row) { beginRemoveRows({}, row, row); }
void UnprovDevicesModel::onRemoved() { endRemoveRows(); }

void UnprovDevicesModel::onRowUpdated(int row)
{
    // The empty role list tells views that any role may have changed.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {});
}

void UnprovDevicesModel::onReset()
{
    beginResetModel();
    checks_.clear();
    cells_.clear();
    endResetModel();
    // Comes after endResetModel, so that listeners query a model that is consistent again.
    emit checkedRowsChanged();
}

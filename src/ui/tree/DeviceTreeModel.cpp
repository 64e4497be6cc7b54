#include "ui/tree/DeviceTreeModel.h"

#include "ui/tree/DeviceTreeBuilder.h"

namespace tree {

QStandardItem* DeviceTreeModel::waitingItem(const QModelIndex& index) const
{
    if (!index.isValid() || index.column() != 0 || !fill_) return nullptr;
    QStandardItem* item = itemFromIndex(index);
    return rowChildrenPending(item) ? item : nullptr;
}

bool DeviceTreeModel::hasChildren(const QModelIndex& parent) const
{
    return waitingItem(parent) || QStandardItemModel::hasChildren(parent);
}

bool DeviceTreeModel::canFetchMore(const QModelIndex& parent) const
{
    return waitingItem(parent) != nullptr;
}

void DeviceTreeModel::fetchMore(const QModelIndex& parent)
{
    if (QStandardItem* item = waitingItem(parent)) fill_(item);
}

}  // namespace tree

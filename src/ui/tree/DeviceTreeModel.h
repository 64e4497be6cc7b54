#pragma once
// The network tree's model: the rows buildDeviceTree makes, where the element
// rows of the element view may wait for their model rows, and model rows for
// their folders (bound keys, subscriptions, publication), until a view opens
// them, as a view fetches
// more of any model. A large network then costs its visible levels only.
#include <QStandardItemModel>

#include <functional>

namespace tree {

class DeviceTreeModel : public QStandardItemModel {
public:
    using Filler = std::function<void(QStandardItem*)>;
    explicit DeviceTreeModel(QObject* parent = nullptr) : QStandardItemModel(parent) {}
    // Makes the rows below a waiting row (fillPendingRow with the tree's cache).
    void setFiller(Filler fill) { fill_ = std::move(fill); }

    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    QStandardItem* waitingItem(const QModelIndex& index) const;
    Filler fill_;
};

}  // namespace tree

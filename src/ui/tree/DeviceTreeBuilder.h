#pragma once
// Builds the network tree's rows from the node snapshot: node rows, and under
// them either channel rows (channel view) or the AppKeys folder, element rows
// and their models with bound keys, subscriptions and publication (element
// view). Each node's rows are made detached and the node rows are handed to
// the model in one step, so the view sees a single insertion.
#include <QHash>
#include <QList>
#include <QSet>
#include <QStandardItem>
#include <QString>

#include <functional>

#include "host/UiRecords.h"
#include "ui/tree/NodeClassification.h"

class QStandardItemModel;

namespace tree {

struct DeviceTreeOptions {
    bool advancedMode = false;  // element rows instead of channel rows
    QString filterText;         // trimmed; matched against node labels only
    int focusUnicast = 0;       // node whose rows get the focus highlight, 0 for none
    const SensorDescriptors* descriptors = nullptr;
    // The text shown for a node, element or channel row, given its plain
    // label and row link key; unchanged when not set.
    std::function<QString(const QString& label, const QString& linkKey)> decorateRowLabel;
    // Element rows of the element view get their model rows, and model
    // rows their folders, when a view first opens them (a DeviceTreeModel whose filler calls fillPendingRow with
    // the cache); only with a cache.
    bool lazyModelRows = false;
    // Kept rows are checked only where it may matter: their marks when rows
    // may carry any, their decorated label when their link key is listed
    // here (null: every key).
    bool rowsMayCarryMarks = true;
    const QSet<QString>* decoratedKeys = nullptr;
};

// The rows of the last rebuild, kept per node so that the next rebuild
// builds only the nodes whose snapshot entry, label or view changed and
// leaves the others alone. A changed node's rows are updated where they
// stand (data changes, and rows inserted or removed below it), so that the
// view keeps their expansion. Only the tree's own rebuild may use it.
class DeviceTreeCache {
public:
    DeviceTreeCache();
    ~DeviceTreeCache();
    DeviceTreeCache(const DeviceTreeCache&) = delete;
    DeviceTreeCache& operator=(const DeviceTreeCache&) = delete;
    struct Entry;

private:
    friend struct DeviceTreeResult buildDeviceTree(QStandardItemModel&, const QList<UiNodeDetails>&,
                                                   const struct DeviceTreeOptions&, DeviceTreeCache*);
    friend void fillPendingRow(QStandardItem*, const DeviceTreeCache&);
    friend QStandardItem* nodeRowItem(const DeviceTreeCache&, int);
    QHash<int, Entry*> entries_;
};

// The model item of the node row of `unicast` that the last rebuild put in
// the model, or null.
QStandardItem* nodeRowItem(const DeviceTreeCache& cache, int unicast);
// True for an element or model row whose rows below wait to be made.
bool rowChildrenPending(const QStandardItem* item);
// Makes the rows below a waiting row from its node in `cache`: the model
// rows of an element row, the folders of a model row.
void fillPendingRow(QStandardItem* item, const DeviceTreeCache& cache);

struct DeviceTreeResult {
    int nodeCount = 0;  // nodes of the snapshot, before filtering
    int shownNodes = 0;
    bool focusHighlighted = false;
    int builtNodes = 0;  // node rows made anew or updated (the others came from the cache)
    // Every top-level row was put in again: the view lost their expansion.
    bool rowsReplaced = false;
    QList<int> insertedNodes;  // unicasts of node rows new in the model
    QList<int> updatedNodes;   // unicasts of node rows updated where they stand
};

// The columns' header texts: "Devices" and "".
void setDeviceTreeHeader(QStandardItemModel& model);
// Empties the model and fills it from `nodes` (snapshot order; ordered here).
// With a cache, unchanged nodes keep their rows and changed ones are updated.
DeviceTreeResult buildDeviceTree(QStandardItemModel& model, const QList<UiNodeDetails>& nodes,
                                 const DeviceTreeOptions& options, DeviceTreeCache* cache = nullptr);
bool sameNodeDetails(const UiNodeDetails& a, const UiNodeDetails& b);
// Makes `row` (in a model) read as `fresh` (detached, same columns): roles
// that differ are set, child rows of the same kind and path key are updated
// in turn, others replaced; `fresh` is left with the items it still owns.
// Waiting rows of `fresh` are filled with `fill` where `row` has them made.
void updateRowInPlace(const QList<QStandardItem*>& row, const QList<QStandardItem*>& fresh,
                      const std::function<void(QStandardItem*)>& fill = {});
// The node label the filter reads: element-view or channel-view form.
QString nodeLabelFor(const UiNodeDetails& node, bool advancedMode, const SensorDescriptors& descriptors);

}  // namespace tree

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
};

// The rows of the last rebuild, kept per node so that the next rebuild
// builds only the nodes whose snapshot entry, label or view changed and
// moves the others back unchanged. Only the tree's own rebuild may use it.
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
    QHash<int, Entry*> entries_;
};

struct DeviceTreeResult {
    int nodeCount = 0;  // nodes of the snapshot, before filtering
    int shownNodes = 0;
    bool focusHighlighted = false;
    int builtNodes = 0;  // node rows made anew (the others came from the cache)
};

// The columns' header texts: "Devices" and "".
void setDeviceTreeHeader(QStandardItemModel& model);
// Empties the model and fills it from `nodes` (snapshot order; ordered here).
// With a cache, unchanged nodes keep their rows.
DeviceTreeResult buildDeviceTree(QStandardItemModel& model, const QList<UiNodeDetails>& nodes,
                                 const DeviceTreeOptions& options, DeviceTreeCache* cache = nullptr);
bool sameNodeDetails(const UiNodeDetails& a, const UiNodeDetails& b);
// The node label the filter reads: element-view or channel-view form.
QString nodeLabelFor(const UiNodeDetails& node, bool advancedMode, const SensorDescriptors& descriptors);

}  // namespace tree

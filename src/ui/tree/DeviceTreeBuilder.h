#pragma once
// Builds the network tree's rows from the node snapshot: node rows, and under
// them either channel rows (channel view) or the AppKeys folder, element rows
// and their models with bound keys, subscriptions and publication (element
// view). Each node's rows are made detached and the node rows are handed to
// the model in one step, so the view sees a single insertion.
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

struct DeviceTreeResult {
    int nodeCount = 0;  // nodes of the snapshot, before filtering
    int shownNodes = 0;
    bool focusHighlighted = false;
};

// The columns' header texts: "Devices" and "".
void setDeviceTreeHeader(QStandardItemModel& model);
// Empties the model and fills it from `nodes` (snapshot order; ordered here).
DeviceTreeResult buildDeviceTree(QStandardItemModel& model, const QList<UiNodeDetails>& nodes,
                                 const DeviceTreeOptions& options);
// The node label the filter reads: element-view or channel-view form.
QString nodeLabelFor(const UiNodeDetails& node, bool advancedMode, const SensorDescriptors& descriptors);

}  // namespace tree

#pragma once
// The order of the tree's nodes (lights first, richest colour first, then by
// channel count) and its label filter.
#include <QList>
#include <QString>

#include "host/UiRecords.h"
#include "ui/tree/NodeClassification.h"

namespace tree {

// 0 light server, 1 encoder with dimming, 2 other encoder, 3 sensor, 4 anything else.
int deviceKindRank(const UiNodeDetails& node, const SensorDescriptors& descriptors);
// 0 HSL, 1 CTL, 2 Lightness, 3 none.
int lightingRank(const UiNodeDetails& node, const SensorDescriptors& descriptors);
bool nodeSortLess(const UiNodeDetails& a, const UiNodeDetails& b, const SensorDescriptors& descriptors);

// The three inputs of the order, worked out once per node.
struct NodeSortKey {
    int kind = 4;
    int lighting = 3;
    qsizetype channels = 0;
};
NodeSortKey nodeSortKey(const UiNodeDetails& node, const SensorDescriptors& descriptors);
bool sortKeyLess(const NodeSortKey& a, const NodeSortKey& b);
// The snapshot's nodes in tree order (stable: ties keep their snapshot order).
QList<const UiNodeDetails*> orderedNodes(const QList<UiNodeDetails>& nodes, const SensorDescriptors& descriptors);
// An empty filter shows everything; otherwise the label contains it, ignoring case.
bool nodeLabelPassesFilter(const QString& label, const QString& filterText);

}  // namespace tree

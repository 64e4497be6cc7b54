/*
 * Sorts nodes by device kind, then lighting capability, then channel count. Each comparison ends
 * in sortKeyLess; orderedNodes builds the keys beforehand, whereas nodeSortLess derives both again
 * on every call and so costs more inside a sort.
 */
#include "ui/tree/TreeOrder.h"

#include <algorithm>

namespace tree {

namespace {

bool listHas(const QStringList& caps, const char* text)
{
    return caps.contains(QLatin1String(text), Qt::CaseInsensitive);
}

int kindRank(const QString& kind, const QStringList& caps)
{
    if (kind == QLatin1String("LightServer")) return 0;
    // One light capability is enough to lift an encoder above those with none.
    if (kind == QLatin1String("LightEncoder"))
        return listHas(caps, "HSL") || listHas(caps, "CTL") || listHas(caps, "Lightness") ? 1 : 2;
    if (kind == QLatin1String("Sensor")) return 3;
    return 4;
}

// The richest capability decides: {"Lightness", "CTL"} gives 1, not 2.
int lightRank(const QStringList& caps)
{
    if (listHas(caps, "HSL")) return 0;
    if (listHas(caps, "CTL")) return 1;
    if (listHas(caps, "Lightness")) return 2;
    return 3;
}

}  // namespace

NodeSortKey nodeSortKey(const UiNodeDetails& node, const SensorDescriptors& descriptors)
{
    const QStringList caps = nodeCapabilities(node, descriptors);
    return {kindRank(nodeDeviceKind(node), caps), lightRank(caps), channelElementAddresses(node).size()};
}

bool sortKeyLess(const NodeSortKey& a, const NodeSortKey& b)
{
    if (a.kind != b.kind) return a.kind < b.kind;
    // Lighting counts between light servers only; an HSL and a CTL encoder go straight on to the
    // channel count. The last step is reversed, so four channels come before two.
    if (a.kind == 0 && a.lighting != b.lighting) return a.lighting < b.lighting;
    return a.channels > b.channels;
}

int deviceKindRank(const UiNodeDetails& node, const SensorDescriptors& descriptors)
{
    return kindRank(nodeDeviceKind(node), nodeCapabilities(node, descriptors));
}

int lightingRank(const UiNodeDetails& node, const SensorDescriptors& descriptors)
{
    return lightRank(nodeCapabilities(node, descriptors));
}

bool nodeSortLess(const UiNodeDetails& a, const UiNodeDetails& b, const SensorDescriptors& descriptors)
{
    return sortKeyLess(nodeSortKey(a, descriptors), nodeSortKey(b, descriptors));
}

// The pointers refer to elements of `nodes`, so that list must outlive the result and stay
// unmodified.
QList<const UiNodeDetails*> orderedNodes(const QList<UiNodeDetails>& nodes, const SensorDescriptors& descriptors)
{
    std::vector<std::pair<NodeSortKey, const UiNodeDetails*>> keyed;
    keyed.reserve(size_t(nodes.size()));
    for (const UiNodeDetails& n : nodes) keyed.emplace_back(nodeSortKey(n, descriptors), &n);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return sortKeyLess(a.first, b.first); });
    QList<const UiNodeDetails*> out;
    out.reserve(nodes.size());
    for (const auto& k : keyed) out.append(k.second);
    return out;
}

bool nodeLabelPassesFilter(const QString& label, const QString& filterText)
{
    return filterText.isEmpty() || label.contains(filterText, Qt::CaseInsensitive);
}

}  // namespace tree

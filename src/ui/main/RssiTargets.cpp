/*
 * Turns the node snapshot into the entries of the RSSI panel's node list, deriving each node's
 * type and app key from its models.
 */
#include "ui/main/RssiTargets.h"

namespace {
bool hasModel(const UiNodeDetails& node, quint32 modelId)
{
    for (const UiElementDetails& e : node.elements)
        for (const UiModelDetails& m : e.models)
            if (m.modelId == modelId)
                return true;
    return false;
}
}  // namespace

// The first matching test wins, so a node with both 0x1300 and 0x1302 is an "LED". "SENSOR" is
// what remains.
QString rssiDeviceType(const UiNodeDetails& node)
{
    if (hasModel(node, 0x1303) || hasModel(node, 0x1300))
        return QStringLiteral("LED");
    if (hasModel(node, 0x1305) || hasModel(node, 0x1302))
        return QStringLiteral("DIMMER");
    if (hasModel(node, 0x1001))
        return QStringLiteral("SWITCH");
    return QStringLiteral("SENSOR");
}

// The node's own key list comes first, then the first model with a bound key. The panel disables
// its buttons for -1.
int rssiAppKeyIndex(const UiNodeDetails& node)
{
    if (!node.appKeyIndexes.isEmpty())
        return node.appKeyIndexes.front().appKeyIndex;
    for (const UiElementDetails& e : node.elements)
        for (const UiModelDetails& m : e.models)
            if (!m.boundAppKeys.isEmpty())
                return m.boundAppKeys.front();
    return -1;
}

QList<RssiNodeEntry> rssiNodeEntries(const QList<UiNodeDetails>& nodes)
{
    QList<RssiNodeEntry> entries;
    for (const UiNodeDetails& node : nodes) {
        const QString mac = node.mac.trimmed();
        if (mac.isEmpty())
            continue;
        RssiNodeEntry e;
        e.deviceType = rssiDeviceType(node);
        e.label = QStringLiteral("%2 %1").arg(node.mac, e.deviceType);
        // Trimmed and upper case for matching, while the label shows the address as delivered.
        e.mac = mac.toUpper();
        e.unicast = node.unicast;
        e.appKeyIndex = rssiAppKeyIndex(node);
        entries.append(e);
    }
    return entries;
}

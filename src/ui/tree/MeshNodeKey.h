#pragma once
// The key under which the mesh-to-map store links a whole node to a map device.
#include <QString>

#include "host/UiRecords.h"

namespace tree {

// "node_" + the unicast as four upper-case hex digits + " " + the MAC text,
// simplified: a node without a MAC text gets no trailing blank.
inline QString meshNodeKey(const UiNodeDetails& node)
{
    const QString unicast = QStringLiteral("%1").arg(node.unicast, 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("node_%1 %2").arg(unicast, node.mac).simplified();
}

}  // namespace tree

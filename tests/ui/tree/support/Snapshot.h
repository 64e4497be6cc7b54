#pragma once
// Hands a node snapshot to the wrapper's store, as the host does after a change.
#include <QList>
#include <QVariant>

#include "host/MeshHostWrapper.h"
#include "host/UiStore.h"

namespace treetest {

inline void publish(MeshHostWrapper& wrapper, const QList<UiNodeDetails>& nodes)
{
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    wrapper.uiStore()->apply(e);
}

}  // namespace treetest

// The node snapshot: the open area's node records, read on the host worker,
// converted and filtered on the GUI thread and handed to the store.
#include "host/MeshHostWrapper.h"
#include "mesh/Formatting.h"
#include "storage/DataFolders.h"

void MeshHostWrapper::requestNodesSnapshot() { postNodesSnapshotRequest(); }

void MeshHostWrapper::postNodesSnapshotRequest() {
    if (!host_) return;
    const int areaId = currentAreaId.load();
    host_->post([this, areaId] {
        ProjectDatabase* db = host_->projectDb();
        std::vector<NodeRecord> nodes;
        if (db) nodes = db->nodes();
        queueOnGuiThread([this, areaId, nodes = std::move(nodes)] { publishNodesSnapshot(areaId, nodes); });
    });
}

void MeshHostWrapper::publishNodesSnapshot(int areaId, const std::vector<NodeRecord>& nodes) {
    nodeDetailsCache_ = buildNodeDetails(nodes);
    QList<UiNodeDetails> published;
    if (hiddenNodes_.isEmpty()) {
        published = nodeDetailsCache_;
    } else {
        for (const UiNodeDetails& node : nodeDetailsCache_) {
            if (!hiddenNodes_.contains(node.unicast)) published.append(node);
        }
    }
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(published);
    emit event(e);
    log(QStringLiteral("[DB] area %1 nodes snapshot %2").arg(areaId).arg(published.size()));
}

void MeshHostWrapper::setNodeHiddenInSnapshots(int unicast, bool hidden) {
    if (unicast < 1) return;
    const auto address = static_cast<quint16>(unicast);
    if (hidden) {
        hiddenNodes_.insert(address);
    } else {
        hiddenNodes_.remove(address);
    }
}

void MeshHostWrapper::dbRemoveNode(int unicast) {
    if (!host_) return;
    const auto address = static_cast<uint16_t>(unicast);
    emitAuditRecord(QStringLiteral("config"), QStringLiteral("db_remove_node"),
                    {{QStringLiteral("unicast"), formatHex16Text(address)}});
    if (ProjectDatabase* db = host_->projectDb()) {
        db->removeNode(address);  // whether or not a node went, the rest follows
        db->flush();
    }
    host_->transport().reset();
    postNodesSnapshotRequest();
    requestProvisionRecoveries();
}

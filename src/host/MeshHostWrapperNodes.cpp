// The node snapshot: the open area's node records, read, converted and
// filtered on the host worker; the GUI thread only hands the shared lists to
// the store.
#include "host/MeshHostWrapper.h"
#include "host/NodeSnapshots.h"
#include "mesh/Formatting.h"
#include "storage/DataFolders.h"

void MeshHostWrapper::requestNodesSnapshot() { postNodesSnapshotRequest(); }

void MeshHostWrapper::postNodesSnapshotRequest() {
    if (!host_) return;
    const int areaId = currentAreaId.load();
    host_->post([this, areaId, hidden = hiddenNodes_, converter = nodeSnapshots_] {
        ProjectDatabase* db = host_->projectDb();
        std::vector<NodeRecord> nodes;
        if (db) nodes = db->nodes();
        NodeSnapshotResult snapshot = converter->update(nodes, hidden);
        queueOnGuiThread(
            [this, areaId, snapshot = std::move(snapshot)] { publishNodesSnapshot(areaId, snapshot); });
    });
}

void MeshHostWrapper::publishNodesSnapshot(int areaId, const NodeSnapshotResult& snapshot) {
    nodeDetailsCache_ = snapshot.all;
    UiNodeSnapshot published;
    published.nodes = snapshot.shown;
    // A result compared with a list that the store no longer holds (a stop
    // emptied it in between) would name the wrong changes.
    published.changes.everyNode = snapshot.base != publishedSnapshot_;
    if (!published.changes.everyNode) published.changes.unicasts = snapshot.changed;
    publishedSnapshot_ = snapshot.generation;
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(published);
    emit event(e);
    log(QStringLiteral("[DB] area %1 nodes snapshot %2").arg(areaId).arg(published.nodes.size()));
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

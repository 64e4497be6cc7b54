/*
 * Checks how the wrapper publishes the node list of an area and how edits to the database reach
 * it. A snapshot is requested, built by the mesh host and delivered when the harness drains, so
 * expectations on the list follow a drain or openArea. Hidden nodes are filtered out on
 * publishing, and each result also names the nodes it changed. The removal tests cover the audit
 * record, the save and the replies, both with an area open and with the host stopped.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/WrapperHarness.h"

using namespace wrappertest;

namespace {

// Reduces the list to its addresses in published order, so one comparison covers both content and
// order.
QList<quint16> unicasts(const QList<UiNodeDetails>& nodes) {
    QList<quint16> out;
    for (const UiNodeDetails& n : nodes) out << n.unicast;
    return out;
}

}  // namespace

TEST(WrapperNodes, snapshot_of_an_area_leaves_hidden_nodes_out) {
    WrapperHarness h;
    NodeRecord light = makeNode(0x0005, "Light");
    light.mac = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    light.numElements = 2;
    // The second element has no models of its own; it shows that elements are counted and
    // published even when empty.
    light.elements.push_back(ElementRecord{0x0006, "", {}});
    h.storeNodes({makeNode(0x0002), light, makeNode(0x0009)});
    currentAreaId.store(7);
    h.openArea(7);
    EXPECT_EQ(unicasts(h.wrapper->uiStore()->nodeSnapshot()), (QList<quint16>{2, 5, 9}));
    EXPECT_EQ(h.countLines("[DB] area 7 nodes snapshot 3"), 1);
    const UiNodeDetails& d = h.wrapper->uiStore()->nodeSnapshot()[1];
    EXPECT_EQ(d.name, "Light");
    EXPECT_EQ(d.mac, "06:05:04:03:02:01");
    EXPECT_EQ(d.numElements, 2);
    ASSERT_EQ(d.elements.size(), 2);
    EXPECT_EQ(d.elements[0].models.at(0).modelId, 0x1000u);

    // Attached after openArea, so the first snapshot is not in its count.
    QSignalSpy changed(h.wrapper.get(), &MeshHostWrapper::nodesSnapshotChanged);
    h.wrapper->setNodeHiddenInSnapshots(5, true);
    EXPECT_EQ(changed.count(), 0);  // shows in the next snapshot only
    h.wrapper->requestNodesSnapshot();
    h.drain();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(unicasts(h.wrapper->uiStore()->nodeSnapshot()), (QList<quint16>{2, 9}));
    // The cache still has node 5: hiding affects the published list, not the details the wrapper
    // holds.
    EXPECT_EQ(unicasts(MeshHostWrapperTestPeer::nodeDetailsCache(*h.wrapper)), (QList<quint16>{2, 5, 9}));
    EXPECT_EQ(h.countLines("[DB] area 7 nodes snapshot 2"), 1);
}

TEST(WrapperNodes, a_snapshot_names_the_nodes_it_changed_and_every_node_after_a_stop) {
    WrapperHarness h;
    h.storeNodes({makeNode(0x0002), makeNode(0x0005), makeNode(0x0009)});
    h.openArea(0);
    const UiStore* store = h.wrapper->uiStore();
    EXPECT_FALSE(store->nodeSnapshotChanges().everyNode);  // the first result follows the empty store
    EXPECT_EQ(store->nodeSnapshotChanges().unicasts.size(), 3);

    // Posted ahead of the request, so the host has renamed the node by the time it builds the
    // snapshot.
    h.wrapper->meshHost()->post([&h] { h.db->upsertNode(makeNode(0x0005, "Renamed")); });
    h.wrapper->requestNodesSnapshot();
    h.drain();
    EXPECT_FALSE(h.wrapper->nodesSnapshotChanges().everyNode);
    EXPECT_EQ(h.wrapper->nodesSnapshotChanges().unicasts, QList<quint16>{5});
    EXPECT_EQ(store->nodeSnapshot()[1].name, "Renamed");

    // Nothing was edited since the last result, so a snapshot still arrives but names no node.
    h.wrapper->requestNodesSnapshot();
    h.drain();
    EXPECT_TRUE(h.wrapper->nodesSnapshotChanges().unicasts.isEmpty());

    h.wrapper->stop();
    EXPECT_TRUE(store->nodeSnapshotChanges().everyNode);
    h.openArea(0);
    // The stop emptied the store: the result names its changes against another list.
    EXPECT_TRUE(store->nodeSnapshotChanges().everyNode);
    EXPECT_EQ(store->nodeSnapshot().size(), 3);
}

TEST(WrapperNodes, empty_area_without_an_open_area_publishes_an_empty_list) {
    WrapperHarness h;
    // The log names currentAreaId, so the line says area -1 although openArea was given 0.
    currentAreaId.store(-1);
    h.openArea(0);
    EXPECT_TRUE(h.wrapper->uiStore()->nodeSnapshot().isEmpty());
    EXPECT_EQ(h.countLines("[DB] area -1 nodes snapshot 0"), 1);
}

TEST(WrapperNodes, hiding_takes_only_positive_addresses) {
    WrapperHarness h;
    h.wrapper->setNodeHiddenInSnapshots(0, true);
    // The set holds 16-bit addresses, where -3 would wrap to 65533, so it has to be refused while
    // still an int.
    h.wrapper->setNodeHiddenInSnapshots(-3, true);
    EXPECT_TRUE(MeshHostWrapperTestPeer::hiddenNodes(*h.wrapper).isEmpty());
    h.wrapper->setNodeHiddenInSnapshots(5, true);
    EXPECT_EQ(MeshHostWrapperTestPeer::hiddenNodes(*h.wrapper), QSet<quint16>{5});
    h.wrapper->setNodeHiddenInSnapshots(5, false);
    EXPECT_TRUE(MeshHostWrapperTestPeer::hiddenNodes(*h.wrapper).isEmpty());
    // Hiding and showing raise no bus event by themselves.
    EXPECT_TRUE(h.kinds.empty());

    // A stop forgets the hidden nodes.
    h.wrapper->setNodeHiddenInSnapshots(5, true);
    h.wrapper->stop();
    EXPECT_TRUE(MeshHostWrapperTestPeer::hiddenNodes(*h.wrapper).isEmpty());
}

TEST(WrapperNodes, removing_a_node_saves_and_requests_a_new_snapshot) {
    WrapperHarness h;
    h.storeNodes({makeNode(0x0002), makeNode(0x1234)});
    h.openArea(0);
    h.wrapper->saveProvisionRecovery(recoveryFor(makeNode(0x1234), ProvisionRecoveryStage::AppKey));
    h.drain();
    ASSERT_EQ(h.wrapper->provisionRecoveries().size(), 1u);
    QSignalSpy recoveries(h.wrapper.get(), &MeshHostWrapper::provisionRecoveriesChanged);
    // Makes the removal's record the first one.
    h.audits.clear();
    const int writes = h.db->writes.load();

    // 4660 is 0x1234, which the audit record writes as hex text.
    h.wrapper->dbRemoveNode(4660);
    ASSERT_EQ(h.audits.size(), 1u);
    EXPECT_EQ(h.audits[0], (QJsonObject{{"kind", "config"}, {"action", "db_remove_node"},
                                        {"details", QJsonObject{{"unicast", "0X1234"}}}}));
    // Checked before the drain: the database is already written when the call returns, and the
    // snapshot and recovery replies come later.
    EXPECT_GT(h.db->writes.load(), writes);  // saved before the replies
    h.drain();
    EXPECT_EQ(unicasts(h.wrapper->uiStore()->nodeSnapshot()), QList<quint16>{2});
    EXPECT_EQ(recoveries.count(), 1);
    EXPECT_TRUE(h.wrapper->provisionRecoveries().empty());  // went with the node

    // No such node: the record, the snapshot and the recovery reply all the same.
    h.wrapper->dbRemoveNode(0x0777);
    h.drain();
    EXPECT_EQ(h.audits.size(), 2u);
    EXPECT_EQ(recoveries.count(), 2);
    // Both lines come from the removals. The snapshot on opening had two nodes and is logged with
    // a 2.
    EXPECT_EQ(h.countLines("[DB] area -1 nodes snapshot 1"), 2);
}

TEST(WrapperNodes, removing_while_stopped_still_edits_the_store) {
    WrapperHarness h;
    h.storeNodes({makeNode(0x0002)});
    QSignalSpy changed(h.wrapper.get(), &MeshHostWrapper::nodesSnapshotChanged);
    // The host was never started, so the database edit cannot depend on its thread.
    h.wrapper->dbRemoveNode(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.db->nodes().empty());
    EXPECT_EQ(changed.count(), 0);  // the posted requests were dropped
}

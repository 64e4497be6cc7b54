// Deleting nodes from the tree: the question, one node at a time, the reset
// or the removal from the project, the mesh-to-map cleanup, and a node that
// does not answer the reset; last against the simulated mesh.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include "storage/support/TempExecutableDir.h"

#include "host/support/WrapperHarness.h"
#include "platform/ExecutableDir.h"
#include "sim/SimComposition.h"
#include "storage/DataFolders.h"
#include "ui/common/ComPortController.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/MeshNodeKey.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperCallLog.h"
#include "uisupport/WrapperMesh.h"

using namespace treetest;

namespace {

// Checks node deletion in ProvPanel, first on a harness where the test plays the host, then on a
// simulated mesh. In the first part a request asks its question through DialogScript, the call log
// shows what the panel sent to the wrapper, and the test feeds snapshots and failure events into
// the UI store. A node's step ends when a snapshot no longer holds it, and only then does the next
// node start. The mesh tests take the same path with real commissioning, and also look at the node
// itself.
void publish(MeshHostWrapper& wrapper, const QList<UiNodeDetails>& nodes)
{
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    wrapper.uiStore()->apply(e);
}

// Feeds in the event of a reset that failed for the given node. The panel only posts its question
// in response, so a test must run sendPostedEvents before it looks for the dialog.
void raiseResetFailed(MeshHostWrapper& wrapper, int unicast)
{
    UiBusEvent e;
    e.kind = UiBusEvent::NodeResetFail;
    e.payload = {{QStringLiteral("unicast"), unicast}};
    wrapper.uiStore()->apply(e);
}

// A panel on the test harness with a connected dongle and two lights, and a
// project folder of its own for the mesh-to-map document.
class NodeDelete : public ::testing::Test {
protected:
    // The panel already exists here and takes its nodes from this snapshot. Tests that need a
    // disconnected dongle change the state again before their request.
    void SetUp() override
    {
        com.setStateForTesting(2, true);
        publish(*h.wrapper, nodes);
    }

    testsupport::TempExecutableDir exeDir;  // first: the stores below live in it, apart from other tests
    // Declared before `com` and `panel`, which hold its wrapper pointer and so must be destroyed
    // first.
    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    ProvPanel panel{h.wrapper.get(), &com, nullptr, nullptr};
    QList<UiNodeDetails> nodes{ctlLight(0x0010, QStringLiteral("Desk")), dimmableLight(0x0020, QStringLiteral("Hall"))};
    uitest::DialogScript dialogs;
    uitest::WrapperCallLog calls;
};

}  // namespace

TEST_F(NodeDelete, one_node_is_reset_and_its_map_links_go_when_it_leaves_the_snapshot) {
    MeshToMapStore links;
    // The first node is linked by its key and by two element addresses, the second by key only.
    // This lets the test show that every link of the deleted node goes while the other node's
    // stays.
    ASSERT_TRUE(links.linkDevice(tree::meshNodeKey(nodes[0]), QStringLiteral("map-1"), {0x0010, 0x0011},
                                 {QStringLiteral("ch-1"), QStringLiteral("ch-2")}));
    ASSERT_TRUE(links.linkUuid(tree::meshNodeKey(nodes[1]), QStringLiteral("map-2")));
    QSignalSpy linksChanged(&panel, &ProvPanel::mapLinksChanged);
    QSignalSpy status(&panel, &ProvPanel::assignStatusTextChanged);
    // Confirms that this copy holds the link beforehand; otherwise the empty result expected from
    // it at the end would prove nothing.
    ASSERT_EQ(panel.linking()->meshToMap().mapIdForAddress(0x0010), "ch-1");  // the links the tree shows

    // The answer has to be queued first, because the question is asked inside requestNodeDeletion.
    dialogs.answer(QMessageBox::Yes);
    panel.requestNodeDeletion({0x0010});
    ASSERT_EQ(dialogs.asked().size(), 1);
    EXPECT_EQ(dialogs.asked()[0].title, "Delete Device");
    EXPECT_EQ(dialogs.asked()[0].text,
              "Are you sure?\nYou want to DELETE device MAC C0:FF:EE:00:00:10.\nThis cannot be undone.");
    EXPECT_EQ(dialogs.asked()[0].defaultButton, QMessageBox::No);
    // The node is selected before the reset is sent, and the argument of the selection shows which
    // node is meant.
    EXPECT_EQ(calls.slotNames(), (QStringList{"cfgSelectNode", "cfgNodeReset"}));
    EXPECT_EQ(calls.calls()[0].args, QVariantList{0x0010});
    EXPECT_EQ(panel.currentAssignStatusText(), "Deleting C0:FF:EE:00:00:10...");

    publish(*h.wrapper, nodes);  // still there: the reset is under way
    EXPECT_EQ(panel.deletingUnicast(), 0x0010);
    // The first snapshot without 0x0010 ends the step, clears the status text and removes the
    // links, with a single mapLinksChanged for all of them.
    publish(*h.wrapper, {nodes[1]});
    EXPECT_FALSE(panel.deletionRunning());
    EXPECT_EQ(panel.currentAssignStatusText(), "");
    EXPECT_EQ(linksChanged.size(), 1);

    // A store loaded afresh shows what was written to disk; the checks on the panel's own copies
    // below show that they were brought up to date as well.
    MeshToMapStore stored;
    ASSERT_TRUE(stored.load());
    EXPECT_EQ(stored.mapIdForUuid(tree::meshNodeKey(nodes[0])), "");
    // Address 0 means that no element is linked to the channel.
    EXPECT_EQ(stored.addressForMapId(QStringLiteral("ch-1")), 0);
    EXPECT_EQ(stored.mapIdForUuid(tree::meshNodeKey(nodes[1])), "map-2");
    EXPECT_EQ(panel.meshToMap().mapIdForUuid(tree::meshNodeKey(nodes[1])), "map-2");
    EXPECT_EQ(panel.linking()->meshToMap().mapIdForAddress(0x0010), "");
    EXPECT_EQ(panel.linking()->meshToMap().mapIdForUuid(tree::meshNodeKey(nodes[1])), "map-2");
}

TEST_F(NodeDelete, disconnected_gatt_removes_from_the_project_each_positive_node_once) {
    com.setStateForTesting(0, false);
    h.wrapper->setUseGatt(true);
    // The switch to GATT may take effect later, so the test waits for it before closing the
    // connection.
    ASSERT_TRUE(uitest::pumpUntil([&] { return h.wrapper->isGattMode(); }));
    MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, false);

    dialogs.answer(QMessageBox::Yes);
    // Zero and -3 are dropped and the second 0x0020 is ignored, which leaves 0x0020 and 0x0099 in
    // the order given. No node in the snapshot has 0x0099, so its MAC reads "(unknown)".
    panel.requestNodeDeletion({0x0020, 0, 0x0099, 0x0020, -3});
    ASSERT_EQ(dialogs.asked().size(), 1);
    EXPECT_EQ(dialogs.asked()[0].text,
              "GATT is not connected, so the devices cannot be reset.\n"
              "Delete these device MACs from the project anyway?\nC0:FF:EE:00:00:20\n(unknown)\n");
    // With no connection there is neither a selection nor a reset, just the removal from the
    // project.
    EXPECT_EQ(calls.slotNames(), QStringList{"dbRemoveNode"});
    EXPECT_EQ(panel.currentAssignStatusText(), "Deleting C0:FF:EE:00:00:20 from project...");

    // Without 0x0020 the first step ends and 0x0099 begins. Though 0x0099 was never in a snapshot,
    // its step is not skipped: it still sends its removal and ends with the next snapshot.
    publish(*h.wrapper, {nodes[0]});
    EXPECT_EQ(panel.deletingUnicast(), 0x0099);
    EXPECT_EQ(panel.currentAssignStatusText(), "Deleting (unknown) from project...");
    EXPECT_EQ(calls.count("dbRemoveNode"), 2);
    publish(*h.wrapper, {nodes[0]});
    EXPECT_FALSE(panel.deletionRunning());
}

TEST_F(NodeDelete, refusals_ask_nothing_more) {
    panel.requestNodeDeletion({0, -1});  // nothing positive: no question
    EXPECT_TRUE(dialogs.asked().isEmpty());

    dialogs.answer(QMessageBox::No);
    panel.requestNodeDeletion({0x0010});
    EXPECT_FALSE(panel.deletionRunning());
    EXPECT_TRUE(calls.calls().isEmpty());

    // Without a dongle and outside GATT mode the request ends in a notice. The count of two
    // includes the question answered No above.
    com.setStateForTesting(0, false);
    panel.requestNodeDeletion({0x0010});
    ASSERT_EQ(dialogs.asked().size(), 2);
    EXPECT_EQ(dialogs.asked()[1].text, "Please connect first.");
    EXPECT_TRUE(calls.calls().isEmpty());
}

TEST_F(NodeDelete, a_second_request_while_one_runs_changes_nothing) {
    dialogs.answer(QMessageBox::Yes);
    panel.requestNodeDeletion({0x0010, 0x0020});
    // Asked while 0x0010 is still being deleted, so the panel shows a notice and leaves the
    // running queue as it is. The single cfgNodeReset also shows that 0x0020 has to wait for its
    // turn.
    panel.requestNodeDeletion({0x0020});
    ASSERT_EQ(dialogs.asked().size(), 2);
    EXPECT_EQ(dialogs.asked()[0].text,
              "Are you sure?\nYou want to DELETE these device MACs:\nC0:FF:EE:00:00:10\nC0:FF:EE:00:00:20\n"
              "This cannot be undone.");
    EXPECT_EQ(dialogs.asked()[1].title, "Delete Device");
    EXPECT_EQ(dialogs.asked()[1].text, "A device deletion is already in progress.");
    EXPECT_EQ(panel.deletingUnicast(), 0x0010);
    EXPECT_EQ(calls.count("cfgNodeReset"), 1);
}

TEST_F(NodeDelete, a_failed_reset_asks_and_either_answer_goes_on) {
    dialogs.answer(QMessageBox::Yes);
    panel.requestNodeDeletion({0x0010, 0x0020});
    // A failure counts only for the node whose step is running. The total of two dialogs further
    // down confirms that this one did not post a question either.
    raiseResetFailed(*h.wrapper, 0x0020);  // not the node being reset
    EXPECT_EQ(dialogs.asked().size(), 1);

    dialogs.answer(QMessageBox::Yes);
    raiseResetFailed(*h.wrapper, 0x0010);
    // Asked after the signal's handler, never inside it.
    EXPECT_EQ(dialogs.asked().size(), 1);
    // Delivers the posted question, which uses up the Yes queued above.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(dialogs.asked().size(), 2);
    EXPECT_EQ(dialogs.asked()[1].title, "Node reset failed");
    EXPECT_EQ(dialogs.asked()[1].text, "Node 0x0010 did not respond to Reset.\nRemove it from database anyway?");
    EXPECT_EQ(dialogs.asked()[1].defaultButton, QMessageBox::No);
    EXPECT_EQ(calls.callsOf("dbRemoveNode").size(), 1);
    // Asking for the removal does not end the step; only a snapshot without the node does, and
    // that then starts 0x0020.
    EXPECT_EQ(panel.deletingUnicast(), 0x0010);  // until it leaves the snapshot
    publish(*h.wrapper, {nodes[1]});
    EXPECT_EQ(panel.deletingUnicast(), 0x0020);

    // No gives up on this node without removing it. As it was the last in the queue the deletion
    // ends, and the count of dbRemoveNode stays at the one from 0x0010.
    dialogs.answer(QMessageBox::No);
    raiseResetFailed(*h.wrapper, 0x0020);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(panel.deletionRunning());
    EXPECT_EQ(panel.currentAssignStatusText(), "");
    EXPECT_EQ(calls.callsOf("dbRemoveNode").size(), 1);
}

TEST_F(NodeDelete, a_step_that_ends_before_the_posted_question_is_asked_asks_nothing) {
    dialogs.answer(QMessageBox::Yes);
    panel.requestNodeDeletion({0x0010});
    // The order matters: the failure posts the question, then the snapshot ends the step before
    // the event is delivered. The panel must notice on delivery that the step is over, or it would
    // ask about a node that has already gone.
    raiseResetFailed(*h.wrapper, 0x0010);
    publish(*h.wrapper, {nodes[1]});  // the node left after all
    EXPECT_FALSE(panel.deletionRunning());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dialogs.titles(), QStringList{"Delete Device"});
    EXPECT_EQ(calls.count("dbRemoveNode"), 0);
}

// Both boxes are built here with the texts the tests above expect and do not come from the panel,
// so a change of wording in the panel must be repeated here. show() returns at once, where exec()
// would wait for an answer.
TEST(NodeDeleteScreens, the_delete_question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete Device"),
                    QStringLiteral("Are you sure?\nYou want to DELETE device MAC C0:FF:EE:00:00:10.\n"
                                   "This cannot be undone."),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.show();
    box.adjustSize();
    uitest::saveScreenshot(&box, QStringLiteral("tree_delete_question"));
    QMessageBox failed(QMessageBox::Question, QStringLiteral("Node reset failed"),
                       QStringLiteral("Node 0x0010 did not respond to Reset.\nRemove it from database anyway?"),
                       QMessageBox::Yes | QMessageBox::No);
    failed.show();
    failed.adjustSize();
    uitest::saveScreenshot(&failed, QStringLiteral("tree_node_reset_failed"));
}

TEST(NodeDeleteMesh, deleting_resets_the_simulated_node_and_drops_it_from_tree_and_network) {
    testsupport::TempExecutableDir exeDir;  // the link documents live here, apart from other tests
    uitest::WrapperMesh m;
    // addNode returns an index for use with m.node() and commission(); the unicast address exists
    // only after commissioning. The two tags keep the otherwise equal nodes apart.
    const size_t a = m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 1});
    const size_t b = m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 2});
    ComPortController com(&m.wrapper(), nullptr);
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    ASSERT_TRUE(m.openDongle());
    com.setStateForTesting(2, true);
    const uint16_t addrA = m.commission(a);
    const uint16_t addrB = m.commission(b);
    ASSERT_NE(addrA, 0);
    ASSERT_NE(addrB, 0);
    m.wrapper().scanStop();
    QStandardItemModel* tree = panel.treeModelForTesting();
    // Looks only at the top-level rows, which carry the node addresses. The tree and the host's
    // snapshot are checked separately, since one could drop the node while the other keeps it.
    auto inTree = [&](uint16_t unicast) {
        for (int r = 0; r < tree->rowCount(); ++r)
            if (tree->item(r)->data(tree::NodeUnicastRole).toInt() == unicast) return true;
        return false;
    };
    auto inSnapshot = [&](uint16_t unicast) {
        for (const UiNodeDetails& n : m.wrapper().nodesSnapshot())
            if (n.unicast == unicast) return true;
        return false;
    };
    // Both nodes must have rows before the deletion, or a missing row afterwards would prove
    // nothing.
    ASSERT_TRUE(uitest::pumpUntil([&] { return inTree(addrA) && inTree(addrB); }));

    uitest::DialogScript dialogs;
    dialogs.answer(QMessageBox::Yes);
    panel.requestNodeDeletion({addrA});
    ASSERT_TRUE(uitest::pumpUntil([&] { return !panel.deletionRunning(); }));
    // The simulated node itself must have lost its provisioning, which shows that the reset
    // arrived and the entry was not merely removed from the project.
    EXPECT_TRUE(m.waitNodes([&] { return !m.node(a).provisioned(); }));
    EXPECT_FALSE(inTree(addrA));
    EXPECT_FALSE(inSnapshot(addrA));

    EXPECT_TRUE(inTree(addrB));
}

// The host counts a reset that gets no answer as done (a node usually resets
// without one), so the question comes when the reset cannot go out: here the
// node has gone silent while a request to it is still unanswered.
TEST(NodeDeleteMesh, a_silent_node_whose_reset_fails_goes_only_after_the_question_is_answered_yes) {
    testsupport::TempExecutableDir exeDir;
    uitest::WrapperMesh m;
    const size_t a = m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 1});
    ComPortController com(&m.wrapper(), nullptr);
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    ASSERT_TRUE(m.openDongle());
    com.setStateForTesting(2, true);
    const uint16_t addr = m.commission(a);
    ASSERT_NE(addr, 0);
    m.wrapper().scanStop();
    auto inTree = [&] { return panel.findNodeRow(addr).isValid(); };
    auto inSnapshot = [&] {
        for (const UiNodeDetails& n : m.wrapper().nodesSnapshot())
            if (n.unicast == addr) return true;
        return false;
    };
    ASSERT_TRUE(uitest::pumpUntil(inTree));

    // Off the air: the node hears nothing more.
    m.onNodes([&] {
        // Only incoming messages are dropped. The node keeps its provisioned state, which the last
        // check of this test relies on.
        m.node(a).addFault({.direction = sim::SimPduFault::Direction::Incoming, .action = sim::SimPduFault::Action::Drop,
                            .count = -1});
    });
    // Makes one full deletion attempt with the given answer to the failure question. The spy and
    // the dialog script are new for each run, so one failure and dialog index 1 are right both
    // times.
    auto askAndDelete = [&](QMessageBox::StandardButton answer) {
        QSignalSpy failed(&m.wrapper(), &MeshHostWrapper::nodeResetFailed);
        m.wrapper().cfgSelectNode(addr);
        // Must come directly before the deletion: the open request is what keeps the reset from
        // going out, and without that failure the second question would not come.
        m.wrapper().cfgCompositionGet();  // unanswered while the reset comes
        uitest::DialogScript dialogs;
        dialogs.answer(QMessageBox::Yes);
        dialogs.answer(answer);
        panel.requestNodeDeletion({addr});
        EXPECT_TRUE(uitest::pumpUntil([&] { return !panel.deletionRunning(); }));
        EXPECT_EQ(failed.count(), 1);
        // value(1) yields an empty entry if the second dialog never came, so the check fails
        // instead of reading past the end.
        EXPECT_EQ(dialogs.asked().value(1).title, QStringLiteral("Node reset failed"));
    };

    // No has to be tried first, since the second run needs the node still in the project.
    askAndDelete(QMessageBox::No);
    // Gives a late removal time to show up before the test claims that the node is still there.
    m.drain();
    uitest::pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(inSnapshot());
    EXPECT_TRUE(inTree());

    askAndDelete(QMessageBox::Yes);
    EXPECT_TRUE(uitest::pumpUntil([&] { return !inSnapshot() && !inTree(); }));
    // Removed from the project only: the silent node never heard a reset.
    EXPECT_TRUE(m.waitNodes([&] { return m.node(a).provisioned(); }));
}

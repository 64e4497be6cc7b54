// Expanded rows remembered across rebuilds, the accordion of switch, dimmer
// and sensor nodes, look-ups by link key and the reveal from a status text.
#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTreeView>

#include "storage/support/TempExecutableDir.h"
#include "host/support/WrapperHarness.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"

using namespace treetest;

namespace tree {
// Drives a real provisioning panel from node snapshots and checks which tree rows are open,
// remembered or found. Snapshots go into the wrapper's UI store, and the panel's tree is read
// right afterwards without running the event loop. Open rows are remembered by path key, because
// indexes do not outlive a rebuild. The last test also covers the text parsing that picks a node
// address out of a status line before the panel reveals that node.
int focusUnicastFromStatusText(const QString& text, int previous);
}

namespace {

// Wraps the whole node list in a bus event and applies it straight to the store, so no device or
// port takes part.
void publish(MeshHostWrapper& wrapper, const QList<UiNodeDetails>& nodes)
{
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    wrapper.uiStore()->apply(e);
}

// Holds three accordion nodes (a switch and two sensors) and one light, which is exempt from the
// accordion.
class Expansion : public ::testing::Test {
protected:
    void SetUp() override
    {
        publish(*h.wrapper, {wallSwitch(0x0002, QStringLiteral("Switch")), sensor(0x0005, QStringLiteral("Sensor")),
                             ctlLight(0x000A, QStringLiteral("Desk")), sensor(0x0010, QStringLiteral("Other"))});
        view = panel.findChild<QTreeView*>(QStringLiteral("treeViewNodes"));
    }
    // Looked up afresh on each use, as a plain index may not be kept once the model changes.
    QModelIndex row(int unicast) { return panel.findNodeRow(unicast); }

    testsupport::TempExecutableDir exeDir;  // first: the stores below live in it, apart from other tests
    wrappertest::WrapperHarness h;
    // Declared after the harness whose wrapper it points to, so it is destroyed first.
    ProvPanel panel{h.wrapper.get(), nullptr, nullptr, nullptr};
    QTreeView* view = nullptr;
};

}  // namespace

TEST_F(Expansion, accordion_nodes_expand_one_at_a_time_and_lights_stay) {
    view->expand(row(0x000A));
    view->expand(row(0x0005));
    // Opening the switch closes the sensor opened before it, while the light at 0x000A stays open.
    view->expand(row(0x0002));
    EXPECT_TRUE(view->isExpanded(row(0x0002)));
    EXPECT_FALSE(view->isExpanded(row(0x0005)));
    EXPECT_TRUE(view->isExpanded(row(0x000A)));
    // The remembered key has to go too, or the next rebuild would open the sensor again.
    EXPECT_FALSE(panel.expandedPathKeysForTesting().contains(row(0x0005).data(tree::PathKeyRole).toString()));
}

TEST_F(Expansion, expansion_is_restored_after_a_rebuild) {
    view->collapseAll();
    // Starts from an empty memory, so the key found below can come just from the expand() that
    // follows.
    panel.expandedPathKeysForTesting().clear();
    view->expand(row(0x0010));
    const QString key = row(0x0010).data(tree::PathKeyRole).toString();
    ASSERT_TRUE(panel.expandedPathKeysForTesting().contains(key));
    panel.rebuildTopologyTree(false);
    EXPECT_TRUE(panel.expandedPathKeysForTesting().contains(key));
}

TEST_F(Expansion, rows_by_link_key) {
    // Address 0 belongs to no element, and the number is read as decimal, so "ab" is refused as
    // well.
    EXPECT_FALSE(panel.findRowByLinkKey(QStringLiteral("element:0")).isValid());
    EXPECT_FALSE(panel.findRowByLinkKey(QStringLiteral("node:ab")).isValid());
    EXPECT_EQ(panel.findRowByLinkKey(QStringLiteral("node:5")), row(0x0005));
    // 10 is decimal for 0x000A. That address is both the light's node and its first element; the
    // "element:" prefix picks the child row.
    const QModelIndex element = panel.findRowByLinkKey(QStringLiteral("element:10"));
    ASSERT_TRUE(element.isValid());
    EXPECT_EQ(element.parent(), row(0x000A));
    EXPECT_EQ(panel.rowLinkKey(element), "element:10");
    EXPECT_EQ(panel.rowLinkKey(row(0x0005)), "node:5");
}

TEST_F(Expansion, a_status_text_reveals_its_accordion_node) {
    // "0x00ZZ" is no complete hexadecimal address, so the previous focus, 7, is kept.
    EXPECT_EQ(tree::focusUnicastFromStatusText(QStringLiteral("Configuring 0x00ZZ"), 7), 7);
    EXPECT_EQ(tree::focusUnicastFromStatusText(QStringLiteral("no address"), 7), 7);
    view->collapseAll();
    // Address 0x000A was a light and is a sensor now, so it takes part in the accordion.
    publish(*h.wrapper, {wallSwitch(0x0002, QStringLiteral("Switch")), sensor(0x000A, QStringLiteral("Ten"))});
    view->collapseAll();
    // The prefix is found in upper case too, and 0X000A gives 10.
    panel.revealNodeForStatusText(QStringLiteral("Binding 0X000A model 1"));
    EXPECT_EQ(panel.configFocusUnicast(), 10);
    EXPECT_TRUE(view->isExpanded(row(0x000A)));
}

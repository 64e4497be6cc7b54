// A state change marks the element row and its node row for 1500 ms; the
// first value seen marks nothing; hover names the linked map device after
// 100 ms of rest.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include "storage/support/TempExecutableDir.h"
#include <QTimer>

#include "host/support/WrapperHarness.h"
#include "platform/ExecutableDir.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/MeshNodeKey.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using namespace treetest;

namespace {

void publish(MeshHostWrapper& wrapper, const QList<UiNodeDetails>& nodes)
{
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    wrapper.uiStore()->apply(e);
}

class Markers : public ::testing::Test {
protected:
    void SetUp() override
    {
        publish(*h.wrapper, nodes);
    }
    bool marked(const QModelIndex& i) const { return i.data(tree::MarkerOutlineRole).toString() == "#1772E8"; }

    testsupport::TempExecutableDir exeDir;  // first: the stores below live in it, apart from other tests
    wrappertest::WrapperHarness h;
    ProvPanel panel{h.wrapper.get(), nullptr, nullptr, nullptr};
    QList<UiNodeDetails> nodes{ctlLight(0x0002, QStringLiteral("Desk")), dimmableLight(0x0010, QStringLiteral("Hall"))};
};

}  // namespace

TEST_F(Markers, a_change_marks_the_rows_for_a_moment) {
    emit panel.meshElementOnOffStateChanged(0x0010, false);  // first value: no mark
    const QModelIndex element = panel.findRowByLinkKey(QStringLiteral("element:16"));
    ASSERT_TRUE(element.isValid());
    EXPECT_FALSE(marked(element));
    emit panel.meshElementOnOffStateChanged(0x0010, true);
    EXPECT_TRUE(marked(element));
    EXPECT_TRUE(marked(element.parent()));
    EXPECT_TRUE(element.data(Qt::ForegroundRole).isValid());
    QTimer* timer = nullptr;
    for (QTimer* t : panel.findChildren<QTimer*>())
        if (t->interval() == 1500) timer = t;
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    panel.resize(360, 300);
    uitest::saveScreenshot(&panel, QStringLiteral("tree_change_marker"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return !marked(element); }));
    EXPECT_FALSE(element.data(Qt::ForegroundRole).isValid());
}

TEST_F(Markers, hover_names_the_linked_map_device_after_a_rest) {
    MeshToMapStore links;
    ASSERT_TRUE(links.linkUuid(tree::meshNodeKey(nodes[1]), QStringLiteral("map-hall")));
    QSignalSpy hover(&panel, &ProvPanel::mapNodeLinkHoverChanged);
    const QModelIndex row = panel.findNodeRow(0x0010);
    panel.onTreeHoverIndex(row);
    panel.onTreeHoverIndex(row);  // resting on the same row starts nothing new
    EXPECT_EQ(hover.size(), 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return hover.size() == 1; }));
    EXPECT_EQ(hover[0][0].toString(), "map-hall");
    panel.onTreeHoverIndex(QModelIndex());
    ASSERT_EQ(hover.size(), 2);
    EXPECT_EQ(hover[1][0].toString(), "");
}

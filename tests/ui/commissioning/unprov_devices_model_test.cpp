/*
 * Runs the table model of the scanned devices against a real UiStore. Tests feed the store events
 * through apply, or emit its row signals, and read the result back through the model's roles,
 * flags and signals. A check is set by row through setData, a workflow cell by device index
 * through setWorkflowCell, yet both must stay with the device when rows move. Signal spies are
 * created after the setup steps, so their counts cover only what the test does next.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include "host/UiStore.h"
#include "support/CommissioningFixtures.h"
#include "ui/commissioning/UnprovDevicesModel.h"

using namespace commtest;

namespace {

class ModelTest : public ::testing::Test {
protected:
    // A device that is already listed is updated in place by this; only a new one adds a row.
    void add(const QVariantMap& d) { store.apply(upsert(d)); }
    QModelIndex at(int row, int column) const { return model.index(row, column); }
    // Returns what setData returns, so false means that the model refused the check.
    bool check(int row) { return model.setData(at(row, 0), int(Qt::Checked), Qt::CheckStateRole); }

    // Declared before the model, which keeps a pointer to it: members are destroyed in reverse
    // order, so the model goes first.
    UiStore store;
    UnprovDevicesModel model{&store, nullptr};
};

TEST_F(ModelTest, RowsComeFromTheStoreWithTheColumnsOfTheTable)
{
    // The arguments are scan index, UUID, MAC, already in the network, RSSI and name.
    add(scanned(3, "U3", "M3", false, -71, "Lamp"));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 11);
    // The table is flat, so a valid parent index has no rows beneath it.
    EXPECT_EQ(model.rowCount(at(0, 0)), 0);
    EXPECT_EQ(at(0, 1).data().toInt(), 3);
    EXPECT_EQ(at(0, 2).data().toString(), "U3");
    EXPECT_EQ(at(0, 3).data().toString(), "M3");
    EXPECT_EQ(at(0, 4).data().toInt(), -71);
    EXPECT_EQ(at(0, 5).data().toString(), "Lamp");
    // The first column carries only a check state; a valid display value here would draw text
    // beside the box.
    EXPECT_FALSE(at(0, 0).data().isValid());
    EXPECT_EQ(at(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_FALSE(at(0, 3).data(Qt::CheckStateRole).isValid());

    const QStringList headers{"", "No", "UUID", "MAC", "RSSI", "Name", "Provisioning", "Composition", "AppKey",
                              "Configuration", "Settings"};
    for (int c = 0; c < 11; ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), headers[c]) << c;
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
    // The loop read this header as an empty string because toString turns an invalid QVariant into
    // one. The model really returns no value at all.
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(1, Qt::Vertical).isValid());
    // There is no row 5, so index() gives an invalid index and data() on it an invalid value
    // instead of a crash.
    EXPECT_FALSE(model.index(5, 1).data().isValid());
}

TEST_F(ModelTest, OnlyNewDevicesWithIndexUuidAndMacAreCheckable)
{
    add(scanned(0, "U0", "M0"));          // checkable
    add(scanned(1, "U1", "M1", true));    // already in the network
    add(scanned(2, "U2", ""));            // no MAC
    add(scanned(-1, "U3", "M3"));         // no scan index
    // Rows 1 to 3 each miss one condition. Both the flag and setData are tried, since code that
    // calls setData directly never looks at the flags.
    for (int row = 1; row < 4; ++row) {
        EXPECT_FALSE(model.flags(at(row, 0)) & Qt::ItemIsUserCheckable) << row;
        EXPECT_FALSE(check(row)) << row;
    }
    EXPECT_TRUE(model.flags(at(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(at(0, 1)) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    // Row 0 is checkable, but only in column 0 and only through the check-state role; another
    // column or role is refused.
    EXPECT_FALSE(model.setData(at(0, 1), int(Qt::Checked), Qt::CheckStateRole));
    EXPECT_FALSE(model.setData(at(0, 0), int(Qt::Checked), Qt::EditRole));
    EXPECT_FALSE(model.allCheckableChecked());

    QSignalSpy changed(&model, &UnprovDevicesModel::checkedRowsChanged);
    ASSERT_TRUE(check(0));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(model.allCheckableChecked());
    ASSERT_EQ(model.checkedDevices().size(), 1);
    EXPECT_EQ(model.checkedDevices()[0].uuid, "U0");

    // Select-all touches only the checkable row.
    model.setAllChecked(true);
    EXPECT_EQ(model.checkedDevices().size(), 1);
    model.setAllChecked(false);
    EXPECT_TRUE(model.checkedDevices().isEmpty());
    EXPECT_FALSE(model.allCheckableChecked());
}

TEST_F(ModelTest, NoCheckableRowsMeansSelectAllIsOff)
{
    // With no rows, "all are checked" would be true in the logical sense. The model must answer
    // false, or select-all would read as on with nothing chosen.
    EXPECT_FALSE(model.allCheckableChecked());
    add(scanned(1, "U1", "M1", true));
    model.setAllChecked(true);
    EXPECT_FALSE(model.allCheckableChecked());
    EXPECT_TRUE(model.checkedDevices().isEmpty());
}

TEST_F(ModelTest, CheckAndStatusStayWithTheDeviceWhenARowAboveIsRemoved)
{
    add(device(0));
    add(device(1));
    ASSERT_TRUE(check(1));
    // The first argument is the device index, not the row. They are equal here and part once row 0
    // is gone.
    model.setWorkflowCell(1, 6, int(WorkflowState::Done), "", 0, 0, 0);

    // The store has no event that removes one row yet; drive its row protocol by hand.
    emit store.unprovAboutToRemove(0);
    // The accessor gives a const reference to the store's own list, hence the cast. The removal
    // has to stand between the two signals, which announce it beforehand and confirm it
    // afterwards.
    const_cast<QList<UiUnprovDevice>&>(store.unprovRows()).removeFirst();
    emit store.unprovRemoved();

    ASSERT_EQ(model.rowCount(), 1);
    // Device 1 has moved up to row 0 and must bring its check and its Done cell along.
    EXPECT_EQ(at(0, 1).data().toInt(), 1);
    EXPECT_EQ(at(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_EQ(at(0, 6).data(UnprovDevicesModel::WorkflowStateRole).toInt(), int(WorkflowState::Done));
}

TEST_F(ModelTest, WorkflowCellsShowTextAndCounter)
{
    add(device(4));
    struct Case {
        QString text;
        int done, total, failed;
        QString shown;
    };
    // The counter shows only with a total above zero: "Cfg" with 1 of 4 and 2 failed gives "Cfg
    // 1/4, 2 failed", while a total of -1 drops the done and failed numbers and leaves the text.
    const Case cases[] = {
        {"x", 2, 5, 0, "x 2/5"},
        {"", 2, 5, 1, "2/5, 1 failed"},
        {"Start", 0, 0, 0, "Start"},
        {"", 3, 7, 1, "3/7, 1 failed"},
        {"Cfg", 1, 4, 2, "Cfg 1/4, 2 failed"},
        {"Only text", 9, -1, 3, "Only text"},
    };
    for (const Case& c : cases) {
        model.setWorkflowCell(4, 9, int(WorkflowState::Running), c.text, c.done, c.total, c.failed);
        EXPECT_EQ(at(0, 9).data().toString(), c.shown) << c.shown.toStdString();
    }
    EXPECT_EQ(at(0, 9).data(UnprovDevicesModel::WorkflowStateRole).toInt(), int(WorkflowState::Running));
    // The roles give the stored values untouched, even those the display text left out: 9, -1 and
    // 3 from the last case.
    EXPECT_EQ(at(0, 9).data(UnprovDevicesModel::WorkflowTextRole).toString(), "Only text");
    EXPECT_EQ(at(0, 9).data(UnprovDevicesModel::WorkflowDoneRole).toInt(), 9);
    EXPECT_EQ(at(0, 9).data(UnprovDevicesModel::WorkflowTotalRole).toInt(), -1);
    EXPECT_EQ(at(0, 9).data(UnprovDevicesModel::WorkflowFailedRole).toInt(), 3);
    // Untouched cells read as the default cell.
    EXPECT_EQ(at(0, 7).data(UnprovDevicesModel::WorkflowStateRole).toInt(), 0);
    EXPECT_EQ(at(0, 7).data().toString(), "");
}

TEST_F(ModelTest, CellOfAnUnknownDeviceChangesNothing)
{
    add(device(4));
    QSignalSpy data(&model, &QAbstractItemModel::dataChanged);
    model.setWorkflowCell(99, 6, int(WorkflowState::Failed), "gone", 0, 0, 0);
    EXPECT_EQ(data.count(), 0);
    model.setWorkflowCell(4, 6, int(WorkflowState::Failed), "here", 0, 0, 0);
    ASSERT_EQ(data.count(), 1);
    // Device 4 sits in row 0, so the signal must name row 0, with the same cell as both corners.
    EXPECT_EQ(data[0][0].toModelIndex(), at(0, 6));
    EXPECT_EQ(data[0][1].toModelIndex(), at(0, 6));
}

TEST_F(ModelTest, StoreResetClearsChecksAndCells)
{
    add(device(0));
    add(device(1));
    ASSERT_TRUE(check(0));
    model.setWorkflowCell(1, 6, int(WorkflowState::Failed), "x", 0, 0, 0);
    QSignalSpy changed(&model, &UnprovDevicesModel::checkedRowsChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    store.apply(UiBusEvent{UiBusEvent::UnprovClear, {}, {}});
    EXPECT_EQ(reset.count(), 1);
    // A checked device was lost with the rows, so listeners for the checks are told once, besides
    // the model reset.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);

    // The same devices found again come back unchecked and idle.
    add(device(0));
    add(device(1));
    // State kept by device index outside the rows would reappear here, as the same indexes are
    // used again.
    EXPECT_TRUE(model.checkedDevices().isEmpty());
    EXPECT_EQ(at(1, 6).data(UnprovDevicesModel::WorkflowStateRole).toInt(), 0);
}

TEST_F(ModelTest, ClearingChecksAndCellsSignalsAsTheirUsersExpect)
{
    add(device(0));
    add(device(1));
    ASSERT_TRUE(check(0));
    model.setWorkflowCell(0, 6, int(WorkflowState::Done), "", 0, 0, 0);
    QSignalSpy changed(&model, &UnprovDevicesModel::checkedRowsChanged);
    QSignalSpy data(&model, &QAbstractItemModel::dataChanged);

    model.clearWorkflowCells();
    // Clearing the cells leaves the checks alone, so it must not report a change of checks. One
    // dataChanged spans every row and column, from (0, 0) to (1, 10).
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(data.count(), 1);
    EXPECT_EQ(data[0][0].toModelIndex(), at(0, 0));
    EXPECT_EQ(data[0][1].toModelIndex(), at(1, 10));
    EXPECT_EQ(model.checkedDevices().size(), 1);
    EXPECT_EQ(at(0, 6).data(UnprovDevicesModel::WorkflowStateRole).toInt(), 0);

    model.clearChecks();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(data.count(), 2);
    EXPECT_TRUE(model.checkedDevices().isEmpty());
}

TEST_F(ModelTest, RowUpdateRepaintsTheWholeRow)
{
    add(device(0));
    QSignalSpy data(&model, &QAbstractItemModel::dataChanged);
    // Same index, UUID and MAC with a new RSSI: an update of row 0, not a second row.
    add(scanned(0, uuidFor(0), macFor(0), false, -40));
    ASSERT_EQ(data.count(), 1);
    EXPECT_EQ(data[0][0].toModelIndex(), at(0, 0));
    EXPECT_EQ(data[0][1].toModelIndex(), at(0, 10));
    EXPECT_EQ(at(0, 4).data().toInt(), -40);
}

}  // namespace


// A device added since it was listed is a node now: no second Add Selected
// for it. The MAC of the node snapshot tells, whatever its letter case.
TEST_F(ModelTest, ADeviceThatJoinsTheNetworkLosesItsCheckUntilItLeavesAgain)
{
    add(scanned(0, "U0", "AA:BB:CC:00:00:01"));
    add(scanned(1, "U1", "AA:BB:CC:00:00:02"));
    ASSERT_TRUE(check(0));
    ASSERT_TRUE(check(1));
    // Each snapshot stands for the complete node list, so an empty one means that no nodes are
    // left.
    auto publish = [this](const QList<UiNodeDetails>& nodes) {
        UiBusEvent e;
        e.kind = UiBusEvent::NodesSnapshot;
        e.value = QVariant::fromValue(nodes);
        store.apply(e);
    };
    UiNodeDetails node;
    node.unicast = 2;
    node.mac = "aa:bb:cc:00:00:01";
    QSignalSpy checkedRows(&model, &UnprovDevicesModel::checkedRowsChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    publish({node});
    // Device 0 was checked and loses that check, which users of the selection must hear about.
    EXPECT_EQ(checkedRows.count(), 1);
    ASSERT_EQ(changed.count(), 1);  // that row alone
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_FALSE(model.flags(at(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(at(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_FALSE(check(0));
    EXPECT_EQ(at(0, 0).data(Qt::ToolTipRole).toString(),
              "Already in this network: the device is a node of the open network.");
    model.setAllChecked(true);
    ASSERT_EQ(model.checkedDevices().size(), 1);
    EXPECT_EQ(model.checkedDevices()[0].uuid, "U1");
    // Row 0 can no longer be checked and so does not count: one checked row out of two is already
    // all.
    EXPECT_TRUE(model.allCheckableChecked());

    // Another snapshot with the same nodes changes nothing.
    changed.clear();
    publish({node});
    EXPECT_TRUE(changed.isEmpty());

    publish({});  // the node was deleted: the device can be added again
    EXPECT_TRUE(model.flags(at(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(check(0));
}

/*
 * Drives the panel's scan table with real mouse events and checks what the model, header and
 * delegate make of them. Rows come in through rig.scan(), clicks go to the viewport at positions
 * computed from the layout, and results are read back as checked devices, the header's state or a
 * run counter. The fixture therefore sizes and shows the panel before it looks up the table. The
 * last test needs no panel: it samples pixels of the status pictures and reads a retry button's
 * style.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "support/PanelRig.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/ScanResultsView.h"
#include "ui/commissioning/UnprovDevicesModel.h"

using namespace commtest;

namespace {

class ScanResultsViewTest : public ::testing::Test {
protected:
    ScanResultsViewTest()
    {
        panel.resize(1100, 500);
        panel.show();
        table = panel.findChild<QTableView*>("tableScanResults");
    }
    QPoint centreOf(int row, int column) const { return table->visualRect(model()->index(row, column)).center(); }
    UnprovDevicesModel* model() const { return panel.model(); }
    void clickCell(int row, int column, Qt::MouseButton button = Qt::LeftButton, QPoint offset = {})
    {
        QTest::mouseClick(table->viewport(), button, {}, centreOf(row, column) + offset);
    }
    void clickHeaderBox()
    {
        QHeaderView* header = table->horizontalHeader();
        // The click lands in the middle of section 0, for a 32 px column at x = 16, which fits
        // only while the table is not scrolled sideways.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionSize(0) / 2, header->height() / 2));
    }

    // The rig must stand before the panel: members are built in this order and destroyed in
    // reverse, and the panel takes pointers into the rig.
    PanelRig rig;
    ScanPanel panel{rig.harness.wrapper.get(), &rig.com, &rig.prov, &rig.recovery, nullptr};
    QTableView* table = nullptr;
};

TEST_F(ScanResultsViewTest, SetUp)
{
    ASSERT_TRUE(table);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_TRUE(table->alternatingRowColors());
    EXPECT_FALSE(table->verticalHeader()->isVisible());
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 42);
    EXPECT_EQ(table->horizontalHeader()->height(), 42);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(10), QHeaderView::Stretch);
    EXPECT_EQ(table->columnWidth(0), 32);
    EXPECT_EQ(table->columnWidth(2), 216);
    EXPECT_EQ(table->columnWidth(6), 184);
}

TEST_F(ScanResultsViewTest, SelectAllOnATableWithoutCheckableRowsFlipsBack)
{
    // This device is already in the database, so its row cannot be checked and the header box has
    // nothing to select.
    rig.scan(device(1, true));
    clickHeaderBox();
    EXPECT_FALSE(panel.header()->isChecked());
    EXPECT_TRUE(model()->checkedDevices().isEmpty());
}

TEST_F(ScanResultsViewTest, HeaderBoxFollowsTheRowChecks)
{
    rig.scan(device(1));
    rig.scan(device(2));
    clickHeaderBox();
    EXPECT_TRUE(panel.header()->isChecked());
    EXPECT_EQ(model()->checkedDevices().size(), 2);

    clickCell(1, 0);  // uncheck one row by hand
    EXPECT_FALSE(panel.header()->isChecked());
    clickCell(1, 0);
    EXPECT_TRUE(panel.header()->isChecked());
}

TEST_F(ScanResultsViewTest, OnlyALeftClickInsideTheCheckCellToggles)
{
    rig.scan(device(1));
    rig.scan(device(2, true));
    clickCell(0, 0, Qt::RightButton);
    EXPECT_TRUE(model()->checkedDevices().isEmpty());
    clickCell(1, 0);  // not checkable
    EXPECT_TRUE(model()->checkedDevices().isEmpty());
    clickCell(0, 0);
    EXPECT_EQ(model()->checkedDevices().size(), 1);
}

TEST_F(ScanResultsViewTest, RetryButtonsRunOnlyWhenEnabledAndHitInside)
{
    rig.scan(device(1));
    int runs = 0;
    const QModelIndex cell = model()->index(0, 9);
    panel.delegate()->setRetryAction(cell, 0, [&] { ++runs; });
    clickCell(0, 9);
    EXPECT_EQ(runs, 0);  // disabled

    panel.delegate()->setRetryAction(cell, 1, [&] { ++runs; });
    const QRect rect = table->visualRect(cell);
    // The cell is about 42 px high, so the offset is about 18 px down from the centre: still
    // inside the cell, about 3 px from its bottom edge.
    clickCell(0, 9, Qt::LeftButton, QPoint(0, rect.height() / 2 - 3));  // in the 7 px margin
    EXPECT_EQ(runs, 0);
    clickCell(0, 9, Qt::RightButton);
    EXPECT_EQ(runs, 0);
    clickCell(0, 9);
    EXPECT_EQ(runs, 1);

    // A busy retry ignores clicks but still counts as present until removeRetry() drops it.
    panel.delegate()->setRetryBusy(cell);
    clickCell(0, 9);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(panel.delegate()->hasRetry(cell));
    panel.delegate()->removeRetry(cell);
    EXPECT_FALSE(panel.delegate()->hasRetry(cell));
}

TEST_F(ScanResultsViewTest, SpinnerSteps)
{
    const int before = panel.delegate()->phase();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.delegate()->phase() != before; }, 2000));
    // The phase wraps at 12, so 11 is followed by 0. The equality also needs the wait to notice
    // the change before a second step happens.
    EXPECT_EQ(panel.delegate()->phase(), (before + 1) % 12);
}

TEST(ScanResultsPictures, StatusMarksAndRetryButton)
{
    const QImage ok = workflowStatusPixmap(true).toImage();
    const QImage failed = workflowStatusPixmap(false).toImage();
    EXPECT_EQ(ok.size(), QSize(20, 20));
    EXPECT_EQ(ok.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(ok.pixelColor(10, 3), QColor(0x55, 0xb9, 0x6a));
    EXPECT_EQ(failed.pixelColor(10, 3), QColor(0xe2, 0x55, 0x55));
    EXPECT_EQ(retryIconPixmap().toImage().pixelColor(10, 2), QColor(0x17, 0x69, 0xe8));

    QPushButton button;
    styleRetryButton(&button);
    EXPECT_EQ(button.text(), "Retry");
    EXPECT_EQ(button.height(), 28);
    EXPECT_EQ(button.minimumWidth(), 76);
    EXPECT_EQ(button.iconSize(), QSize(16, 16));
    EXPECT_TRUE(button.styleSheet().contains("QPushButton:disabled { background-color: #CBD5E1; color: #64748B;"));
}

}  // namespace

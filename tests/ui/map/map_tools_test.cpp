/*
 * Checks how the tools manager keeps the canvas's draw and erase modes apart. Signals from a
 * groups panel switch draw mode on and off, a checkbox switches erase mode, and the manager passes
 * the outcome to the canvas, whose fields the tests read. A click on the tool button leads to the
 * same draw mode without the panel's signals.
 */
#include <QCheckBox>
#include <QHBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "uisupport/Screenshot.h"
#include "ui/map/ExclusiveButton.h"
#include "ui/map/ToolsManager.h"

namespace {

// Stands in for the groups panel: the two signals the tools follow.
class FakeGroupsPanel : public QObject {
    Q_OBJECT
signals:
    // The manager cannot know this local class, so it has to find the signals by name; renaming
    // one here would cut the link.
    void enableLassoSelectTool();
    void disableLassoSelectTool();
};

class MapTools : public maptest::MapFixture {
protected:
    // The fixture's own set-up comes first because the canvas handed to the manager is created
    // there. The window is the parent of the buttons and the manager and deletes them.
    void SetUp() override {
        MapFixture::SetUp();
        auto* row = new QHBoxLayout(&window);
        select = new ExclusiveButton(&window);
        select->setObjectName("selectTool");
        select->setText("Draw Group(s)");
        erase = new QCheckBox("Erase Mode", &window);
        erase->setObjectName("eraseMode");
        erase->setToolTip("Enable or disable erase mode");
        row->addWidget(select);
        row->addWidget(erase);
        tools = new ToolsManager(&window);
        tools->canvas = canvas;
        tools->groupsManager = &panel;
        // Counts the calls, so a test can tell that the selection was cleared exactly once.
        tools->clearGroupSelection = [this] { ++cleared; };
        tools->setToolButtons({select});
        tools->eraseModeButton = erase;
        QObject::connect(erase, &QCheckBox::toggled, tools, &ToolsManager::onEraseModeToggled);
    }

    QWidget window;
    FakeGroupsPanel panel;
    ExclusiveButton* select = nullptr;
    QCheckBox* erase = nullptr;
    ToolsManager* tools = nullptr;
    int cleared = 0;
};

}  // namespace

TEST_F(MapTools, drawAndEraseModesExcludeEachOther) {
    emit panel.enableLassoSelectTool();
    EXPECT_EQ(canvas->activeLassoTool, select);
    EXPECT_FALSE(canvas->eraseMode);
    window.resize(window.sizeHint());
    uitest::saveScreenshot(&window, "map_tools_draw");

    // setChecked emits toggled just as a click would, so the whole path through the manager runs:
    // draw mode ends and the group selection is cleared.
    erase->setChecked(true);
    EXPECT_TRUE(canvas->eraseMode);
    EXPECT_EQ(canvas->activeLassoTool, nullptr);
    EXPECT_EQ(cleared, 1);
    uitest::saveScreenshot(&window, "map_tools_erase");

    // Asking for draw mode also has to untick the checkbox, or it would show a mode that the
    // canvas has left.
    emit panel.enableLassoSelectTool();
    EXPECT_FALSE(erase->isChecked());
    EXPECT_FALSE(canvas->eraseMode);
    EXPECT_EQ(canvas->activeLassoTool, select);
    emit panel.enableLassoSelectTool();  // another row: draw mode stays on
    EXPECT_EQ(canvas->activeLassoTool, select);
    emit panel.disableLassoSelectTool();
    EXPECT_EQ(canvas->activeLassoTool, nullptr);

    erase->setChecked(true);
    erase->setChecked(false);
    EXPECT_FALSE(canvas->eraseMode);
    EXPECT_EQ(canvas->activeLassoTool, nullptr);  // draw mode waits for a row
}

TEST_F(MapTools, aToolButtonSwitchesOffWhenClickedAgain) {
    window.show();
    QTest::mouseClick(select, Qt::LeftButton);
    EXPECT_TRUE(select->isChecked());
    EXPECT_EQ(canvas->activeLassoTool, select);
    // A second click on the checked button turns it off and takes the lasso tool away from the
    // canvas.
    QTest::mouseClick(select, Qt::LeftButton);
    EXPECT_FALSE(select->isChecked());
    EXPECT_EQ(canvas->activeLassoTool, nullptr);
    QTest::mouseClick(select, Qt::LeftButton);
    EXPECT_TRUE(select->isChecked());
}

TEST_F(MapTools, withoutTheGroupsPanelNothingChanges) {
    tools->groupsManager = nullptr;
    // The checkbox itself still changes, but without a panel the manager passes nothing on to the
    // canvas.
    erase->setChecked(true);
    EXPECT_FALSE(canvas->eraseMode);
    tools->onEnableLassoSelectTool();
    EXPECT_EQ(canvas->activeLassoTool, nullptr);
}

#include "map_tools_test.moc"

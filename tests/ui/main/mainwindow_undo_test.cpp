// Undo and redo as a user meets them: the toolbar's buttons follow the open network's history,
// the shortcuts work without the Edit menu having been opened, and a save confirms itself in the
// status bar.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "app/AreasManager.h"
#include "storage/DataFolders.h"
#include "support/MainWindowFixture.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/common/MeshToMapDocument.h"
#include "ui/map/Canvas.h"
#include "ui/map/DeviceChannelCard.h"
#include "ui/map/NodeOnMapProxy.h"
#include "ui/map/DeviceChannelsManager.h"
#include "ui/map/DevicesManager.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

class MainWindowUndo : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = maintest::startedMainWindow();
        window->resize(1280, 720);
        QCoreApplication::processEvents();
        areas = window->managers().areas;
        canvas = window->form().graphicsView->canvas;
        areas->createArea(QStringLiteral("Ground Floor"), QString());
        const int id = areas->currentArea().id;
        ASSERT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == id; }));
    }
    void TearDown() override
    {
        dialogs.answer(QMessageBox::Yes);  // "Exit Application"
        window->close();
        currentAreaId = -1;
    }

    QToolButton* toolButton(const char* name) { return window->findChild<QToolButton*>(QLatin1String(name)); }

    void placeLight(QPoint offset = {})
    {
        window->form().paletteButtons.value(QStringLiteral("led_ctl"))->click();
        ASSERT_TRUE(window->managers().devices->deviceChannelsManager()->isPlacing());
        QWidget* viewport = window->form().graphicsView->viewport();
        const QPoint at = viewport->rect().center() + offset;
        QTest::mouseMove(viewport, at);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    }
    DeviceChannelCard* cardOf(const QString& mapNodeId)
    {
        for (QGraphicsItem* item : canvas->mapView->scene()->items()) {
            auto* proxy = dynamic_cast<NodeOnMapProxy*>(item);
            if (proxy && proxy->mapNodeId == mapNodeId) return qobject_cast<DeviceChannelCard*>(proxy->widget());
        }
        return nullptr;
    }
    // What the device's card shows: on (1), off (0), or -1 without a card.
    int cardShowsOn(const QString& mapNodeId)
    {
        const DeviceChannelCard* card = cardOf(mapNodeId);
        if (!card) return -1;
        return !card->cardData().channelOn.isEmpty() && card->cardData().channelOn.at(0) ? 1 : 0;
    }

    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    std::unique_ptr<DORNAX> window;
    AreasManager* areas = nullptr;
    Canvas* canvas = nullptr;
};

TEST_F(MainWindowUndo, the_toolbar_follows_the_history_and_the_shortcuts_work_without_opening_the_menu)
{
    QToolButton* undo = toolButton("undoAction");
    QToolButton* redo = toolButton("redoAction");
    ASSERT_TRUE(undo && redo);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    placeLight();
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_undo_enabled"));

    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(canvas->mapNodes.size(), 0);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(redo->isEnabled());

    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(canvas->mapNodes.size(), 1);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_EQ(canvas->mapNodes.size(), 0);
    QTest::mouseClick(redo, Qt::LeftButton);
    EXPECT_EQ(canvas->mapNodes.size(), 1);
}

TEST_F(MainWindowUndo, undo_and_redo_of_a_placement_keep_the_on_off_state_the_cards_show)
{
    placeLight();
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    const QString lit = canvas->mapNodes[0].mapNodeId;
    const QString channel = canvas->mapNodes[0].channels[0].mapChannelId;
    // The card is linked to element 0x0002, which reports that it is on.
    MeshToMapDocument::shared().read();
    MeshToMapStore links = MeshToMapDocument::shared().links();
    ASSERT_TRUE(links.linkAddress(0x0002, channel));
    MeshToMapDocument::shared().adopt(links);
    canvas->onMeshElementOnOffStateChanged(0x0002, true);
    ASSERT_EQ(cardShowsOn(lit), 1);
    uitest::saveScreenshot(cardOf(lit), QStringLiteral("map_card_on_before_undo"));

    placeLight(QPoint(160, 0));
    ASSERT_EQ(canvas->mapNodes.size(), 2);
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    EXPECT_EQ(cardShowsOn(lit), 1);
    EXPECT_TRUE(canvas->findChannel(channel)->on);
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_undo_keeps_live_on"));
    uitest::saveScreenshot(cardOf(lit), QStringLiteral("map_card_on_after_undo"));

    // The light goes off while the placement is undone: redo shows it off, as it is now.
    canvas->onMeshElementOnOffStateChanged(0x0002, false);
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(canvas->mapNodes.size(), 2);
    EXPECT_EQ(cardShowsOn(lit), 0);
    uitest::saveScreenshot(cardOf(lit), QStringLiteral("map_card_off_after_redo"));
}

TEST_F(MainWindowUndo, a_save_confirms_itself_in_the_status_bar)
{
    placeLight();
    window->findChild<QAction*>(QStringLiteral("saveAreaAction"))->trigger();
    QLabel* line = window->findChild<ApplicationStatusBar*>()->operationLabel;
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("Saved \u201CGround Floor\u201D."));
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_saved"));
}

}  // namespace

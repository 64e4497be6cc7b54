// The Admin menu: its entries, the element view toggle, the hidden filter
// entry and the firmware update waiting for the port to close.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "support/MainWindowFixture.h"
#include "ui/common/ComPortController.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindowForm.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/Screenshot.h"

namespace {

class AdminMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = maintest::startedMainWindow();
        for (QAction* action : window->form().menuBar->actions())
            if (action->text() == QLatin1String("&Admin")) admin = action->menu();
        ASSERT_NE(admin, nullptr);
    }
    QAction* entry(const QString& text) const
    {
        for (QAction* action : admin->actions())
            if (action->text() == text) return action;
        return nullptr;
    }

    maintest::IsolatedFolders folders;
    std::unique_ptr<DORNAX> window;
    QMenu* admin = nullptr;
};

TEST_F(AdminMenu, lists_the_network_tools_in_order)
{
    QStringList texts;
    for (QAction* action : admin->actions())
        if (!action->isSeparator()) texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Show Elements", "Default Settings", "OTA DFU", "RSSI Stats", "Keys", "Log",
                                  "Batch Set TTL", "TxSeq Number", "Test Send Filter"}));
    EXPECT_FALSE(entry(QStringLiteral("Test Send Filter"))->isVisible());
    EXPECT_TRUE(admin->property("dialogTheme").toBool());
    for (QAction* action : admin->actions()) {
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    }

    admin->popup(window->mapToGlobal(QPoint(300, 30)));
    uitest::saveScreenshot(admin, "admin_menu");
    admin->hide();
}

TEST_F(AdminMenu, toggles_the_element_view_and_keeps_its_text_in_step)
{
    ProvPanel* tree = window->findChild<MainProvWindow*>()->provPanel();
    entry(QStringLiteral("Show Elements"))->trigger();
    EXPECT_TRUE(tree->advancedMode());
    QAction* hide = entry(QStringLiteral("Hide Elements"));
    ASSERT_NE(hide, nullptr);
    hide->trigger();
    EXPECT_FALSE(tree->advancedMode());
    EXPECT_NE(entry(QStringLiteral("Show Elements")), nullptr);
}

TEST_F(AdminMenu, firmware_update_opens_once_every_view_shows_the_dongle_port_closed)
{
    MainProvWindow* side = window->sidePanel();
    ComPortController* com = side->comPortController();
    QPushButton* connect = side->comPanel()->connectButton();
    com->setStateForTesting(ComPortController::Open, true);
    QString chip;  // what the status bar is told
    QObject::connect(side, &MainProvWindow::connectionStatusChanged, [&](const QString& text) { chip = text; });

    // What the connection card and the status bar show when the dialog comes up.
    bool opened = false;
    QString buttonThen, chipThen;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->windowTitle() != QLatin1String("OTA DFU")) return;
        watch.stop();
        opened = true;
        buttonThen = connect->text();
        chipThen = chip;
        dialog->reject();
    });
    watch.start();

    entry(QStringLiteral("OTA DFU"))->trigger();
    EXPECT_FALSE(opened);
    EXPECT_EQ(connect->text(), QStringLiteral("Disconnecting..."));
    com->setStateForTesting(ComPortController::Idle, false);  // the wrapper reports the port closed
    ASSERT_TRUE(maintest::pumpUntil([&] { return opened; }));
    EXPECT_EQ(buttonThen, QStringLiteral("Connect"));
    EXPECT_EQ(chipThen, QStringLiteral("Disconnected"));
}

}  // namespace

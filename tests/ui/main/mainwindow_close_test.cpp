// The close confirmation with a network open.
#include <gtest/gtest.h>

#include "app/AreasManager.h"
#include "support/MainWindowFixture.h"
#include "ui/common/ComPortController.h"
#include "ui/main/MainProvWindow.h"
#include "uisupport/DialogScript.h"

namespace {

// Members are destroyed in reverse order, so the window goes first, while the dialog script and
// the folders still exist.
class MainWindowClose : public ::testing::Test {
protected:
    void SetUp() override { window = maintest::startedMainWindow(); }
    // The ASSERTs here end only this helper; the calling test goes on after a failure.
    void openNetwork()
    {
        auto* areas = qobject_cast<AreasManager*>(window->managers().areas);
        ASSERT_NE(areas, nullptr);
        areas->createArea(QStringLiteral("Network 1"), QString());
        ASSERT_GE(areas->currentArea().id, 0);
    }

    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    std::unique_ptr<DORNAX> window;
};

TEST_F(MainWindowClose, an_open_network_asks_exit_application_and_no_keeps_the_window)
{
    openNetwork();
    dialogs.answer(QMessageBox::No);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    // The whole list is compared, so a second question would fail the test too.
    ASSERT_EQ(dialogs.titles(), QStringList({"Exit Application"}));
    EXPECT_EQ(dialogs.texts(), QStringList({"Are you sure you want to close the application?"}));
    // No is the default, so pressing Enter by habit keeps the window open.
    EXPECT_EQ(dialogs.asked().first().defaultButton, QMessageBox::No);

    dialogs.answer(QMessageBox::Yes);
    EXPECT_TRUE(window->close());
}

TEST_F(MainWindowClose, connected_with_a_network_open_asks_only_about_the_port)
{
    openNetwork();
    // Only the controller's state is set; no port is opened.
    window->sidePanel()->comPortController()->setStateForTesting(ComPortController::Open, true);
    dialogs.answer(QMessageBox::Yes);
    EXPECT_TRUE(window->close());
    // One answer is enough for the close: with a port open, its question takes the place of "Exit
    // Application" instead of adding to it.
    EXPECT_EQ(dialogs.titles(), QStringList({"COM Port Active"}));
}

}  // namespace

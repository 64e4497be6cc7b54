// The application as main starts it: the window comes up, runs its deferred
// start-up and closes cleanly with the port closed and with it open. Run
// offscreen with the other tests and again under Xvfb (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>

#include "app/ProjectsManager.h"
#include "storage/DataFolders.h"
#include "support/MainWindowFixture.h"
#include "ui/common/ComPortController.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/MainProvWindow.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

TEST(StartupApplication, first_start_shows_the_window_and_hides_the_loading_overlay)
{
    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    auto window = maintest::startedMainWindow();
    ASSERT_TRUE(window->startupFinished());
    EXPECT_TRUE(window->isVisible());
    // The map's overlay was shown during the load and is hidden again.
    EXPECT_EQ(window->form().graphicsView->loadingLabel->text(), QStringLiteral("Loading map..."));
    EXPECT_FALSE(window->form().graphicsView->loadingOverlay->isVisible());
    EXPECT_TRUE(window->form().selectedAreaLabel->text().isEmpty());
    EXPECT_TRUE(dialogs.asked().isEmpty());
    const QString platform = QGuiApplication::platformName();
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_first_start_%1").arg(platform));
}

TEST(StartupApplication, first_start_creates_and_opens_the_first_project)
{
    maintest::IsolatedFolders folders;
    auto window = maintest::startedMainWindow();
    auto* projects = qobject_cast<ProjectsManager*>(window->projectsManager());
    ASSERT_NE(projects, nullptr);
    EXPECT_EQ(projects->currentProjectId(), 0);
    EXPECT_EQ(projects->projects().size(), 1);
    EXPECT_EQ(currentAreaId.load(), -1);
}

TEST(StartupApplication, closes_with_the_port_closed_without_a_question)
{
    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    auto window = maintest::startedMainWindow();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.asked().isEmpty());
}

TEST(StartupApplication, closes_with_the_port_open_only_when_the_user_agrees)
{
    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    auto window = maintest::startedMainWindow();
    ComPortController* com = window->sidePanel()->comPortController();
    com->setStateForTesting(ComPortController::Open, true);

    dialogs.answer(QMessageBox::No);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(com->connected());

    dialogs.answer(QMessageBox::Yes);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(dialogs.titles(), QStringList({"COM Port Active", "COM Port Active"}));
    EXPECT_EQ(dialogs.texts().first(), QStringLiteral("The COM port is still connected.\nAre you sure you want to "
                                                      "close the application without disconnecting?"));
    EXPECT_EQ(dialogs.asked().first().defaultButton, QMessageBox::No);
}

}  // namespace

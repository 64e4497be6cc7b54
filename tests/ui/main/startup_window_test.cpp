// Window size and place at start-up, the names, and the geometry kept
// between runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSettings>

#include "support/MainWindowFixture.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/common/ComPortController.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/Startup.h"

namespace {

struct SizeCase {
    QRect available;
    QSize expected;
};

TEST(StartupWindow, default_size_is_the_available_area_capped_and_centred)
{
    const SizeCase cases[] = {
        {QRect(0, 0, 1024, 700), QSize(1024, 700)},
        {QRect(0, 0, 2560, 1400), QSize(1280, 720)},
        {QRect(100, 50, 1920, 1040), QSize(1280, 720)},
    };
    for (const SizeCase& c : cases) {
        QWidget window;
        startup::placeWindow(window, c.available, QByteArray());
        EXPECT_EQ(window.size(), c.expected);
        EXPECT_EQ(QRect(window.pos(), window.size()).center(), c.available.center());
        EXPECT_EQ(window.minimumSize(), QSize(780, 550));
    }
}

TEST(StartupWindow, a_small_screen_keeps_the_minimum_size)
{
    EXPECT_EQ(startup::defaultWindowSize(QRect(0, 0, 700, 500)), QSize(700, 500));
    QWidget window;
    startup::placeWindow(window, QRect(0, 0, 700, 500), QByteArray());
    EXPECT_EQ(window.minimumSize(), QSize(780, 550));
    EXPECT_EQ(window.size(), QSize(780, 550));
}

TEST(StartupWindow, stored_geometry_is_restored_without_the_cap)
{
    QByteArray stored;
    {
        QWidget big;
        big.setGeometry(10, 20, 1500, 900);
        stored = big.saveGeometry();
    }
    QWidget window;
    startup::placeWindow(window, QRect(0, 0, 2560, 1400), stored);
    EXPECT_EQ(window.size(), QSize(1500, 900));
}

TEST(StartupWindow, names_title_and_geometry_round_trip)
{
    maintest::IsolatedFolders folders;
    QRect closedAt;
    {
        auto window = maintest::startedMainWindow();
        EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Tavrix"));
        EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Dornax Pte Ltd"));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrix"));
        window->resize(900, 600);
        closedAt = window->geometry();
    }
    const QByteArray stored = QSettings(QStringLiteral("DORNAX"), QStringLiteral("App"))
                                  .value(QStringLiteral("App/geometry"))
                                  .toByteArray();
    ASSERT_FALSE(stored.isEmpty());
    auto again = startup::createMainWindow();
    EXPECT_EQ(again->size(), closedAt.size());
}

}  // namespace

namespace {

TEST(StartupWindow, device_paths_among_the_arguments_join_the_port_list)
{
    maintest::IsolatedFolders folders;
    auto window = startup::createMainWindow();
    startup::addPortPathsFromArguments(*window, {"tavrix", "-style", "Fusion", "/dev/pts/97", " ", "/dev/pts/98"});
    ComPortController* com = window->sidePanel()->comPortController();
    EXPECT_EQ(com->selectedPortName(), QStringLiteral("/dev/pts/98"));
    QComboBox* ports = window->sidePanel()->comPanel()->comboBox();
    EXPECT_GE(ports->findText(QStringLiteral("/dev/pts/97")), 0);
    EXPECT_LT(ports->findText(QStringLiteral("Fusion")), 0);
}

}  // namespace

// The networks' menu texts and the recent-network list of the settings
// store.
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QToolBar>

#include "support/MainWindowFixture.h"
#include "ui/main/MenuManager.h"
#include "ui/main/NetworkLabel.h"

namespace {

// Checks how a network's menu label is built from its id and name, and how MenuManager keeps the
// recent networks in the settings and offers them in the File menu. The label test needs no
// window. The others run the manager on a bare QMainWindow, change the list through it and read
// the result back from the settings or the menu.
TEST(NetworkMenuLabel, joins_the_id_and_a_name_of_its_own)
{
    EXPECT_EQ(networkMenuLabel(3, QStringLiteral(" Office ")), QStringLiteral("Network 3 - Office"));
    // A blank name, or one that repeats the "Network 3" part in other case, adds nothing to the
    // label.
    EXPECT_EQ(networkMenuLabel(3, QStringLiteral("  ")), QStringLiteral("Network 3"));
    EXPECT_EQ(networkMenuLabel(3, QStringLiteral("network 3")), QStringLiteral("Network 3"));
}

class RecentNetworks : public ::testing::Test {
protected:
    void SetUp() override
    {
        menus.setupMenus();
        menus.setupToolbar();
    }
    // A missing key reads as an empty list, and the ids come back as strings.
    static QStringList stored(const char* key)
    {
        return QSettings(QStringLiteral("DORNAX"), QStringLiteral("App")).value(QLatin1String(key)).toStringList();
    }
    QMenu* recentMenu()
    {
        for (QAction* fileEntry : window.menuBar()->actions())
            if (fileEntry->text() == QLatin1String("&File"))
                for (QAction* action : fileEntry->menu()->actions())
                    if (action->text() == QLatin1String("Open &Recent Network")) return action->menu();
        return nullptr;
    }

    maintest::IsolatedFolders folders;
    QMainWindow window;
    // Built from the window's menu bar and tool bar, so it must be declared after the window.
    MenuManager menus{&window, nullptr, nullptr, nullptr, window.menuBar(), window.addToolBar(QStringLiteral("main"))};
};

TEST_F(RecentNetworks, keep_the_last_five_newest_first)
{
    // Six networks go into a list of five, so network 1, the oldest, drops out.
    for (int id = 1; id <= 6; ++id) menus.addRecentArea(id, QStringLiteral("N%1").arg(id));
    EXPECT_EQ(stored("RecentAreas/Ids"), (QStringList{"6", "5", "4", "3", "2"}));
    EXPECT_EQ(stored("RecentAreas/Names"), (QStringList{"N6", "N5", "N4", "N3", "N2"}));

    // A known id moves to the front under its new name and is not stored twice: 6, 5, 4, 3, 2
    // becomes 4, 6, 5, 3, 2.
    menus.addRecentArea(4, QStringLiteral("Renamed"));
    EXPECT_EQ(stored("RecentAreas/Ids"), (QStringList{"4", "6", "5", "3", "2"}));
    EXPECT_EQ(stored("RecentAreas/Names").first(), QStringLiteral("Renamed"));

    menus.removeRecentArea(5);
    EXPECT_EQ(stored("RecentAreas/Ids"), (QStringList{"4", "6", "3", "2"}));
    menus.clearRecentAreas();
    EXPECT_TRUE(stored("RecentAreas/Ids").isEmpty());
    // stored() cannot tell an empty list from a missing key, so this checks that the key itself is
    // gone.
    EXPECT_FALSE(QSettings(QStringLiteral("DORNAX"), QStringLiteral("App")).contains("RecentAreas/Names"));
}

TEST_F(RecentNetworks, menu_says_when_there_is_nothing_to_offer)
{
    QMenu* menu = recentMenu();
    ASSERT_NE(menu, nullptr);
    menus.fillRecentMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("No recent network"));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());

    // Entries of no network of the current project.
    menus.addRecentArea(9, QStringLiteral("Elsewhere"));
    menus.fillRecentMenu();
    // Still one entry: refilling replaces the earlier placeholder.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("No recent network in this project"));
    EXPECT_EQ(menus.latestRecentArea().id, -1);
}

}  // namespace

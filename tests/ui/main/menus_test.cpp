// The menu bar and tool bar of the running window: what is enabled at
// start-up, what follows the open project and network, unique names.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QToolBar>

#include "app/ProjectsManager.h"
#include "support/MainWindowFixture.h"
#include "ui/common/ToolTextButton.h"
#include "ui/main/MainWindowForm.h"
#include "ui/main/MenuManager.h"
#include "uisupport/Screenshot.h"

namespace {

// Checks which menu and tool bar entries of a started main window can be used, first as the window
// comes up and then as project and network state changes. A test gets its window from SetUp, finds
// entries by object name or menu title, and compares their enabled state with the two name lists
// below. Changes come through the projects manager or straight through updateNetworkActions, so no
// test here creates a network. The folders are declared before the window, so they are in place
// before it starts and outlive it.
class Menus : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = maintest::startedMainWindow();
        menus = window->findChild<MenuManager*>();
        ASSERT_NE(menus, nullptr);
    }
    // Titles are compared with their ampersand: "&File" finds the menu, while "File" gives null.
    QMenu* menu(const QString& title) const
    {
        for (QAction* action : window->form().menuBar->actions())
            if (action->text() == title) return action->menu();
        return nullptr;
    }
    // The enabled entries of `m` and its submenus, by text.
    static void collectEnabled(QMenu* m, QStringList& enabled)
    {
        // Depth first: an entry's text comes before those of its submenu, and the submenu of a
        // disabled entry is still searched. The start-up test relies on this order, as it compares
        // the whole list.
        for (QAction* action : m->actions()) {
            if (action->isSeparator() || !action->isVisible()) continue;
            if (action->isEnabled()) enabled << action->text();
            if (action->menu()) collectEnabled(action->menu(), enabled);
        }
    }
    // Entries are either actions or tool buttons. The name must belong to one of the two, as the
    // result of the button lookup is used directly.
    bool entryEnabled(const char* name) const
    {
        if (auto* action = window->findChild<QAction*>(QLatin1String(name))) return action->isEnabled();
        return window->findChild<ToolTextButton*>(QLatin1String(name))->isEnabled();
    }

    maintest::IsolatedFolders folders;
    std::unique_ptr<DORNAX> window;
    MenuManager* menus = nullptr;
};

// Object names of the entries that need an open project but no network; creating a network is
// among them, as a menu action and as a tool bar button.
const char* const kProjectEntries[] = {"closeProjectAction", "renameProjectAction", "deleteProjectAction",
                                       "newAreaAction", "newAreaToolbarAction"};
// Object names of the entries that need an open network; having a project open is not enough.
const char* const kNetworkEntries[] = {"uploadAction",       "duplicateAreaAction", "renameAreaAction",
                                       "saveAreaAction",     "closeAreaAction",     "deleteAreaAction",
                                       "clearCanvasAction",  "replaceFloorplanAction", "flipVertAction",
                                       "flipHorizAction",    "rotateLeftAction",    "rotateRightAction",
                                       "clearDevicesAction", "clearGroupsAction"};

TEST_F(Menus, start_with_the_first_project_open_and_no_network)
{
    QStringList menusInOrder;
    for (QAction* action : window->form().menuBar->actions()) menusInOrder << action->text();
    EXPECT_EQ(menusInOrder, (QStringList{"&Project", "&File", "&Edit", "&Tools", "&Admin", "&Help"}));

    // The first start creates and opens "Project 0", which has no network yet.
    QStringList enabled;
    // "&Admin" is not collected, so the list below says nothing about its entries.
    for (const char* title : {"&Project", "&File", "&Edit", "&Tools", "&Help"}) collectEnabled(menu(title), enabled);
    // The comparison is exact and in menu order, so an entry that is added, renamed or newly
    // enabled at start-up must be entered here too.
    EXPECT_EQ(enabled, (QStringList{"&New Project...", "Open &Project", "&Rename Project...", "&Export Project",
                                    "&Import Project", "&Close Project", "&Remove Project", "&Exit", "&Open Network",
                                    "Open &Recent Network", "&New Network", "&Clear all...", "&User Guide",
                                    "&Release Notes", "&About Tavrix"}));
    for (const char* name : kNetworkEntries) EXPECT_FALSE(entryEnabled(name)) << name;
    EXPECT_EQ(window->findChild<QLabel*>("currentProjectLabel")->text(), QStringLiteral("Project 0"));
    EXPECT_EQ(window->findChild<QComboBox*>("areaComboBox")->count(), 0);
    for (ToolTextButton* button : window->form().mainToolBar->findChildren<ToolTextButton*>())
        EXPECT_EQ(button->isEnabled(), button->objectName() == QLatin1String("newAreaToolbarAction"))
            << button->objectName().toStdString();

    uitest::saveScreenshot(window.get(), "menus_toolbar_startup");
    for (const char* title : {"&Project", "&File", "&Edit"}) {
        QMenu* m = menu(title);
        // popup returns at once, where exec would wait until the menu closes, so the picture can
        // be taken while the menu shows.
        m->popup(window->mapToGlobal(QPoint(10, 30)));
        uitest::saveScreenshot(m, QStringLiteral("menus_%1").arg(QString(title).remove('&').toLower()));
        m->hide();
    }
}

TEST_F(Menus, give_every_named_entry_a_name_of_its_own)
{
    QSet<QString> seen;
    QStringList names;
    for (QAction* action : window->findChildren<QAction*>()) names << action->objectName();
    for (ToolTextButton* button : window->findChildren<ToolTextButton*>()) names << button->objectName();
    for (const QString& name : names) {
        // Unnamed entries and Qt's own "qt_" names may repeat. The others must not, because
        // findChild returns a single match and would hide the second.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
        EXPECT_FALSE(seen.contains(name)) << name.toStdString();
        seen.insert(name);
    }
    // Also catches a listed name that no entry bears, which entryEnabled could not look up.
    for (const char* name : kNetworkEntries) EXPECT_TRUE(seen.contains(QLatin1String(name))) << name;
    for (const char* name : kProjectEntries) EXPECT_TRUE(seen.contains(QLatin1String(name))) << name;
}

TEST_F(Menus, follow_the_open_project)
{
    auto* projects = window->findChild<ProjectsManager*>();
    // Emitting the signal by hand tests the entries' reaction to it without opening a project
    // first.
    emit projects->projectOpened(3);
    for (const char* name : kProjectEntries) EXPECT_TRUE(entryEnabled(name)) << name;
    menus->updateNetworkActions(true);

    // Closing the project closes its network as well.
    projects->closeProject();
    for (const char* name : kProjectEntries) EXPECT_FALSE(entryEnabled(name)) << name;
    EXPECT_EQ(window->findChild<QLabel*>("currentProjectLabel")->text(), QStringLiteral("None"));
    EXPECT_FALSE(window->findChild<QComboBox*>("areaComboBox")->isEnabled());
}

TEST_F(Menus, follow_the_open_network)
{
    menus->updateNetworkActions(true);
    for (const char* name : kNetworkEntries) EXPECT_TRUE(entryEnabled(name)) << name;
    // Switching off after on shows that the entries really go back, not merely that they still
    // have their start-up state.
    menus->updateNetworkActions(false);
    for (const char* name : kNetworkEntries) EXPECT_FALSE(entryEnabled(name)) << name;
}

}  // namespace

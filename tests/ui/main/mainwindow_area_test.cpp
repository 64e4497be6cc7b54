// What the main window does when the open network changes or is removed,
// and which network it reopens for a project.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLabel>
#include <QToolButton>

#include "app/ProjectsManager.h"
#include "support/MainWindowFixture.h"
#include "ui/common/ComPortController.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/MainProvWindow.h"

namespace {

TEST(MainWindowLastArea, stored_last_area_id_by_project)
{
    const QJsonObject settings = QJsonDocument::fromJson(R"({"lastProjectId": 0, "lastAreaIdByProject":
        {"0": 4, "1": "2", "2": 1e12, "3": -1, "4": 2.0}})").object();
    // Only a whole, non-negative number in int range counts as an id. Project 1 holds a string,
    // project 2 a number too large for an int and project 3 a negative one, so all give -1.
    // Project 4 holds 2.0, which is accepted as 2, and project 9 has no entry.
    const std::pair<int, int> cases[] = {{0, 4}, {1, -1}, {2, -1}, {3, -1}, {4, 2}, {9, -1}};
    for (const auto& [project, expected] : cases) EXPECT_EQ(storedLastAreaId(settings, project), expected) << project;
    EXPECT_EQ(storedLastAreaId(QJsonObject(), 0), -1);
}

class MainWindowArea : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The catalogue and its first project exist, as on every later start.
        ProjectsManager().initialize();
        window = maintest::startedMainWindow();
        projects = qobject_cast<ProjectsManager*>(window->projectsManager());
        ASSERT_NE(projects, nullptr);
        ASSERT_GE(projects->currentProjectId(), 0);
        // Area 3 is the id the first test remembers, so it is cleared to start each test without
        // it.
        projects->clearLastAreaId(projects->currentProjectId(), 3);
    }

    // Reads the settings again on every call, so it sees what was stored and not what the window
    // holds in memory. The check on ok is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    int storedForCurrentProject()
    {
        bool ok = false;
        const QJsonObject settings = projects->readAppSettings(ok);
        EXPECT_TRUE(ok);
        return storedLastAreaId(settings, projects->currentProjectId());
    }

    // Declared before the window so that the folders are destroyed after it.
    maintest::IsolatedFolders folders;
    std::unique_ptr<DORNAX> window;
    // Belongs to the window and is valid only as long as the window lives.
    ProjectsManager* projects = nullptr;
};

TEST_F(MainWindowArea, an_opened_network_is_remembered_for_the_project_and_a_closed_one_is_not)
{
    window->rememberLastArea(3);
    EXPECT_EQ(storedForCurrentProject(), 3);
    // Closing a network reports -1, which must not overwrite the stored id, or the next start
    // would have nothing to reopen. Only removing the network forgets it.
    window->rememberLastArea(-1);
    EXPECT_EQ(storedForCurrentProject(), 3);
    window->forgetRemovedArea(3);
    EXPECT_EQ(storedForCurrentProject(), -1);
}

TEST_F(MainWindowArea, closing_the_network_clears_the_operation_display_and_the_remembered_port)
{
    MainProvWindow* side = window->sidePanel();
    ApplicationStatusBar* bar = window->applicationStatusBar();
    // The port is put into the open state without a device, so the transition starts as if
    // connected.
    side->comPortController()->setSelectedPortName(QStringLiteral("/dev/pts/4"));
    side->comPortController()->setStateForTesting(ComPortController::Open, true);
    ASSERT_TRUE(side->prepareAreaTransition(false));
    emit side->operationSummaryChanged(2, 1, {"a", "b"}, {"c"});
    // isHidden() looks at the box's own flag, so it also works while the window around it is not
    // on screen.
    ASSERT_FALSE(bar->summaryBox->isHidden());

    // The area manager's currentAreaChanged(-1), its handlers in connection order.
    side->onCurrentAreaChanged(-1);
    window->resetOperationDisplay(-1);
    window->reloadGroupsForArea(-1);
    window->rememberLastArea(-1);

    // With no network left there is nothing to reopen the port for, so the pending reopen must be
    // dropped.
    EXPECT_FALSE(side->isReopenPortPending());
    EXPECT_TRUE(bar->summaryBox->isHidden());
    EXPECT_TRUE(bar->successTexts.isEmpty());
    EXPECT_EQ(storedForCurrentProject(), -1);
}

}  // namespace

// The project dialogs: the typed REMOVE, the name checks of a rename and
// the preset name of a new project.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "app/ProjectsManager.h"
#include "support/MainWindowFixture.h"
#include "ui/common/Dialogs.h"
#include "ui/main/Confirmations.h"
#include "ui/main/MenuManager.h"
#include "uisupport/Screenshot.h"

namespace {

TEST(RemoveProjectDialog, enables_remove_only_for_the_exact_word)
{
    std::unique_ptr<QDialog> dialog(buildRemoveProjectDialog(nullptr, QStringLiteral("Office")));
    auto* field = dialog->findChild<QLineEdit*>("confirmField");
    auto* button = dialog->findChild<QPushButton*>("confirmButton");
    const struct {
        const char* typed;
        bool enabled;
    } cases[] = {{"remove", false}, {" REMOVE ", true}, {"REMOVEx", false}, {"REMOVE", true}};
    for (const auto& c : cases) {
        field->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.typed;
    }
    dialog->resize(dialog->sizeHint());
    uitest::saveScreenshot(dialog.get(), "remove_project_dialog");
}

class ProjectDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = maintest::startedMainWindow();
        menus = window->findChild<MenuManager*>();
        projects = window->findChild<ProjectsManager*>();
    }
    void TearDown() override { ui::setDialogAnswerer({}); }

    maintest::IsolatedFolders folders;
    std::unique_ptr<DORNAX> window;
    MenuManager* menus = nullptr;
    ProjectsManager* projects = nullptr;
};

TEST_F(ProjectDialogs, new_project_presets_the_next_id_and_ignores_a_blank_name)
{
    QList<ui::DialogRequest> asked;
    ui::setDialogAnswerer([&](const ui::DialogRequest& request) {
        asked << request;
        ui::DialogAnswer answer;
        answer.value = QStringLiteral("   ");
        return answer;
    });
    const int next = projects->nextProjectId();
    menus->showNewProjectDialog();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, QStringLiteral("New Project"));
    EXPECT_EQ(asked[0].text, QStringLiteral("Project Name:"));
    EXPECT_EQ(asked[0].value.toString(), QStringLiteral("Project %1").arg(next));
    EXPECT_EQ(projects->nextProjectId(), next);
}

}  // namespace

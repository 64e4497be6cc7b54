// The network entries in the running window: the questions before the
// open network is left, the New Network dialog's result, rename and close.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QSettings>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "host/MeshHostWrapper.h"
#include "support/MainWindowFixture.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MenuManager.h"
#include "ui/main/NewNetworkDialog.h"
#include "ui/map/Canvas.h"
#include "ui/main/MainWindowForm.h"
#include "uisupport/DialogScript.h"

namespace {

// Runs the open, new, rename and close entries of the started window and checks both what the user
// is asked and which network is open afterwards. A test queues its answers in the dialog script,
// triggers an action or calls MenuManager directly, then reads the recorded requests from asked().
// That record grows through the whole test and holds questions, prompts and warnings alike, so its
// indexes and sizes count from the start of the test.
class NetworkOperations : public maintest::StartedWindowTest {
protected:
    void SetUp() override
    {
        StartedWindowTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so this one has to stop by
        // itself.
        if (HasFatalFailure()) return;
        areas->createArea(QStringLiteral("Ground"), QString());
        ground = areas->currentArea().id;
        // Creating a network also opens it, so a test starts with First open and Ground existing
        // but closed.
        areas->createArea(QStringLiteral("First"), QString());
        first = areas->currentArea().id;
    }
    static QString newestRecent()
    {
        // value(0) gives an empty string when the list is empty.
        return QSettings(QStringLiteral("DORNAX"), QStringLiteral("App")).value("RecentAreas/Names").toStringList().value(0);
    }

    uitest::DialogScript dialogs;
    int ground = -1;
    int first = -1;
};

TEST_F(NetworkOperations, open_asks_while_a_network_is_open_even_for_the_same_one)
{
    // The answer must be queued before the call, because the question is asked and answered within
    // it.
    dialogs.answer(QMessageBox::No);
    menus->openArea(AreaRecord{ground, QStringLiteral("Ground"), 0});
    ASSERT_EQ(dialogs.asked().size(), 1);
    EXPECT_EQ(dialogs.asked()[0].title, QStringLiteral("Open Network"));
    EXPECT_EQ(dialogs.asked()[0].text,
              QStringLiteral("A network is currently open. Are you sure you want to open a different network?"));
    EXPECT_EQ(dialogs.asked()[0].defaultButton, QMessageBox::No);
    EXPECT_EQ(areas->currentArea().id, first);

    dialogs.answer(QMessageBox::Yes);
    menus->openArea(AreaRecord{ground, QStringLiteral("Ground"), 0});
    EXPECT_EQ(areas->currentArea().id, ground);
    EXPECT_EQ(window->form().selectedAreaLabel->text(), QStringLiteral("Ground"));
    EXPECT_EQ(newestRecent(), QStringLiteral("Ground"));

    // Ground is open already, yet opening it asks again and leaves it open.
    dialogs.answer(QMessageBox::Yes);
    menus->openArea(AreaRecord{ground, QStringLiteral("Ground"), 0});
    EXPECT_EQ(dialogs.asked().size(), 3);
    EXPECT_EQ(areas->currentArea().id, ground);

    // The switch stopped the open network's backend; it runs again.
    MeshHostWrapper* wrapper = window->findChild<MainProvWindow*>()->meshHostWrapper();
    ASSERT_TRUE(maintest::pumpUntil([&] { return wrapper->isBackendRunning(); }));
    dialogs.answer(QMessageBox::Yes);
    // No network has id 77. The question still comes first, as the fourth request, and the warning
    // follows as the fifth, at index 4.
    menus->openArea(AreaRecord{77, QStringLiteral("Gone"), 0});
    ASSERT_EQ(dialogs.asked().size(), 5);
    EXPECT_EQ(dialogs.asked()[4].kind, ui::DialogRequest::Kind::Warning);
    EXPECT_EQ(dialogs.asked()[4].text, QStringLiteral("Network file not found in the list."));
    EXPECT_EQ(areas->currentArea().id, ground);
    // A failed open must also leave the backend of the network that stays open running.
    EXPECT_TRUE(maintest::pumpUntil([&] { return wrapper->isBackendRunning(); }));
}

TEST_F(NetworkOperations, new_network_asks_first_and_creates_what_the_dialog_holds)
{
    dialogs.answer(QMessageBox::No);
    int runs = 0;
    QString preset;
    // The runner stands in for showing the dialog: it fills in the fields as a user would and
    // returns the dialog's result. Counting the runs shows whether the dialog was reached at all.
    MenuManager::setDialogRunnerForTesting([&](QDialog* dialog) {
        ++runs;
        auto* create = qobject_cast<NewNetworkDialog*>(dialog);
        if (!create) return int(QDialog::Rejected);
        auto* name = create->findChild<QLineEdit*>(QStringLiteral("nameField"));
        // The suggested name has to be read before the next line overwrites it.
        preset = name->text();
        name->setText(QStringLiteral(" Office "));
        create->chooseImage();
        create->accept();
        return create->result();
    });
    action("newAreaAction")->trigger();
    // Answering No ends the action before the dialog is run.
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(dialogs.asked()[0].text,
              QStringLiteral("A network is currently open. Creating a new network will close it. Continue?"));

    const QString plan = maintest::floorPlanFile(folders.path());
    // Answers in the order of use: Yes to leaving the open network, then the picture's path for
    // chooseImage.
    dialogs.answer(QMessageBox::Yes);
    dialogs.answerValue(plan);
    // Taken before the trigger, since the new network is expected to get the next id, which also
    // appears in the suggested name.
    const int expectedId = areas->areaIdCounter() + 1;
    action("newAreaAction")->trigger();
    ASSERT_EQ(runs, 1);
    EXPECT_EQ(preset, QStringLiteral("New Layout #%1").arg(expectedId));
    // Requests 0 and 1 are the two questions about leaving the open network, so the picture choice
    // is at index 2.
    EXPECT_EQ(dialogs.asked()[2].title, QStringLiteral("Select floor map"));
    EXPECT_EQ(areas->currentArea().id, expectedId);
    EXPECT_EQ(areas->currentArea().name, QStringLiteral("Office"));
    EXPECT_FALSE(window->form().graphicsView->canvas->floorPlan.isNull());

    projects->closeProject();
    // Called directly because the action is disabled without a project, and triggering a disabled
    // action does nothing.
    menus->showNewAreaDialog();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialogs.asked().last().title, QStringLiteral("New Network"));
    EXPECT_EQ(dialogs.asked().last().text,
              QStringLiteral("Please open or create a project first before creating an network."));
}

TEST_F(NetworkOperations, rename_checks_the_name_and_puts_the_network_first_in_the_recent_list)
{
    // Puts Ground at the front of the recent list, so that the renamed network has to overtake it.
    menus->addRecentArea(ground, QStringLiteral("Ground"));
    const struct {
        const char* typed;
        const char* warning;  // null: renamed
    } cases[] = {{"   ", "Network names cannot be empty."}, {" Office 2 ", nullptr}};
    for (const auto& c : cases) {
        dialogs.answerValue(QString::fromLatin1(c.typed));
        action("renameAreaAction")->trigger();
        // A refused name leaves the warning last, with the prompt just before it; an accepted one
        // leaves the prompt itself last.
        const ui::DialogRequest& prompt = dialogs.asked().last().kind == ui::DialogRequest::Kind::Text
                                              ? dialogs.asked().last()
                                              : dialogs.asked()[dialogs.asked().size() - 2];
        EXPECT_EQ(prompt.title, QStringLiteral("Rename Network"));
        EXPECT_EQ(prompt.text, QStringLiteral("Network Name:"));
        if (c.warning) {
            EXPECT_EQ(dialogs.asked().last().text, QLatin1String(c.warning));
        }
    }
    // Index 2 is the second prompt, after the first prompt and its warning. It still offers
    // "First", so the blank name changed nothing.
    EXPECT_EQ(dialogs.asked()[2].value.toString(), QStringLiteral("First"));
    EXPECT_EQ(areas->currentArea().name, QStringLiteral("Office 2"));
    EXPECT_EQ(newestRecent(), QStringLiteral("Office 2"));

    areas->closeArea();
    // The rename action is disabled without a network, so the message can only be reached by
    // calling the method.
    menus->showRenameAreaDialog();
    EXPECT_EQ(dialogs.asked().last().text, QStringLiteral("No network is currently open to rename."));
}

TEST_F(NetworkOperations, close_asks_only_while_a_network_is_open)
{
    dialogs.answer(QMessageBox::No);
    action("closeAreaAction")->trigger();
    ASSERT_EQ(dialogs.asked().size(), 1);
    EXPECT_EQ(dialogs.asked()[0].title, QStringLiteral("Close Network"));
    EXPECT_EQ(dialogs.asked()[0].text, QStringLiteral("Are you sure you want to close the current network?"));
    EXPECT_EQ(areas->currentArea().id, first);

    dialogs.answer(QMessageBox::Yes);
    action("closeAreaAction")->trigger();
    EXPECT_EQ(areas->currentArea().id, -1);
    // With no network open this returns without a question, so the count stays at two.
    menus->closeNetwork();
    EXPECT_EQ(dialogs.asked().size(), 2);
}

}  // namespace

// "Autosave Failed" when the window closes with map changes that cannot be
// stored: the box offers "Save Again", "Continue Without Saving" and Cancel,
// through the dialog seam and as the real box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <sqlite3.h>

#include "app/AreasManager.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "support/MainWindowFixture.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/MainAreaPrompts.h"
#include "ui/map/Canvas.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

// Every later write of an area record fails inside SQLite.
void refuseAreaRecordWrites()
{
    // The trigger is created over a separate connection but is stored in the database file, so it
    // also stops the writes of the window's own connection. It covers updates only; inserting a
    // new record still works.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DatabaseConfig::instance().mapDbPath.c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(
        db, "CREATE TRIGGER test_refuse BEFORE UPDATE ON area_file_data BEGIN SELECT RAISE(ABORT,'disk full'); END;",
        nullptr, nullptr, nullptr);
    // Closed before the result is checked, because a failing ASSERT returns at once and would
    // leave the connection open.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
}

TEST(MainWindowAutosave, a_failed_save_on_close_asks_and_cancel_keeps_the_window_open)
{
    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    auto window = maintest::startedMainWindow();
    AreasManager* areas = window->managers().areas;
    areas->createArea(QStringLiteral("Ground Floor"), QString());
    const int id = areas->currentArea().id;
    // Waits until the switch to the new network has gone through, so that the trigger affects the
    // save on close and not the opening.
    ASSERT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == id; }));
    refuseAreaRecordWrites();
    // Sends the signal of a map edit without drawing anything, which leaves a change to be saved
    // when the window closes.
    emit window->form().graphicsView->canvas->mapContentChanged();

    // Both answers are queued before close(), which asks the questions while it runs. They are
    // used in this order.
    dialogs.answer(QMessageBox::Yes);     // "Exit Application"
    dialogs.answer(QMessageBox::Cancel);  // "Autosave Failed"
    EXPECT_FALSE(window->close());
    ASSERT_EQ(dialogs.asked().size(), 2);
    // Index 0 is the exit question, so the autosave box is the second request.
    const ui::DialogRequest& asked = dialogs.asked()[1];
    EXPECT_EQ(asked.title, QStringLiteral("Autosave Failed"));
    EXPECT_EQ(asked.text, QStringLiteral("The latest map changes could not be saved."));
    EXPECT_EQ(asked.informativeText, QStringLiteral("Try saving again before continuing?"));
    ASSERT_EQ(asked.customButtons.size(), 2);
    EXPECT_EQ(asked.customButtons[0].text, QStringLiteral("Save Again"));
    EXPECT_EQ(asked.customButtons[0].role, QMessageBox::AcceptRole);
    EXPECT_EQ(asked.customButtons[1].text, QStringLiteral("Continue Without Saving"));
    EXPECT_EQ(asked.customButtons[1].role, QMessageBox::DestructiveRole);
    // This is an index into customButtons, so 0 makes "Save Again" the default.
    EXPECT_EQ(asked.defaultCustomButton, 0);
    EXPECT_EQ(asked.buttons, QMessageBox::StandardButtons(QMessageBox::Cancel));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(areas->currentArea().id, id);

    // "Save Again" fails again and asks again; "Continue Without Saving" leaves.
    dialogs.answer(QMessageBox::Yes);
    dialogs.answerButton(QStringLiteral("Save Again"));
    dialogs.answerButton(QStringLiteral("Continue Without Saving"));
    EXPECT_FALSE(window->close());
    dialogs.answer(QMessageBox::Yes);
    dialogs.answerButton(QStringLiteral("Continue Without Saving"));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->applicationStatusBar()->autosaveLabel->isVisible());
    currentAreaId = -1;
}

TEST(MainWindowAutosave, the_real_box_shows_the_buttons_and_names_the_one_clicked)
{
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    // Starts with a value other than the expected one, so the final check cannot pass on the
    // initial value.
    AutosaveFailedChoice choice = AutosaveFailedChoice::SaveAgain;
    QString shot;
    QStringList texts;
    // askAutosaveFailed() blocks until the box is closed. The timer is therefore started first,
    // and its code runs inside the box's own event loop, where the box is the active modal widget.
    // The click at the end is what lets the call return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->adjustSize();
        shot = uitest::saveScreenshot(box, QStringLiteral("autosave_failed_box"));
        // The texts are copied while the box is open and checked after it has closed.
        for (QAbstractButton* b : box->buttons()) texts << b->text();
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Save Again"));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String("Continue Without Saving")) b->click();
    });
    MainAreaPrompts prompts;
    choice = prompts.askAutosaveFailed(&parent);
    EXPECT_EQ(choice, AutosaveFailedChoice::ContinueWithoutSaving);
    EXPECT_TRUE(texts.contains(QStringLiteral("Save Again")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Continue Without Saving")));
    // The standard button's text may carry a mnemonic marker depending on the platform, so both
    // forms are accepted.
    EXPECT_TRUE(texts.contains(QStringLiteral("Cancel")) || texts.contains(QStringLiteral("&Cancel")));
    EXPECT_FALSE(shot.isEmpty());
}

}  // namespace

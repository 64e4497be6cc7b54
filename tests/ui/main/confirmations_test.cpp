// The delete-network and clear-map confirmations: the typed word, the
// question of each mode, and that a clear empties only what it names and
// is saved like any other map edit.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/AreasManager.h"
#include "support/MainWindowFixture.h"
#include "ui/main/Confirmations.h"
#include "ui/main/MenuManager.h"
#include "ui/map/Canvas.h"
#include "ui/map/ZoomableView.h"
#include "uisupport/Screenshot.h"

namespace {

// The ClearDialog test compares this whole list with question and explanation in that order, so an
// added label or a swapped pair in the dialog fails there.
QStringList labelTexts(QDialog* dialog)
{
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

TEST(DeleteNetworkDialog, enables_delete_only_for_the_exact_word)
{
    // The dialog is built without a parent, so the unique_ptr is its only owner.
    std::unique_ptr<QDialog> dialog(buildDeleteNetworkDialog(nullptr));
    auto* field = dialog->findChild<QLineEdit*>("confirmField");
    auto* button = dialog->findChild<QPushButton*>("confirmButton");
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Delete Network"));
    EXPECT_FALSE(button->isEnabled());
    // The cases run in sequence on the same dialog. Lower case and a trailing "!" are refused,
    // while spaces around the word are ignored. The empty text comes after an accepted "DELETE",
    // which checks that the button is disabled again and doesn't stay on after the first match.
    const struct {
        const char* typed;
        bool enabled;
    } cases[] = {{"delete", false}, {"DELETE!", false}, {"  DELETE  ", true}, {"DELETE", true}, {"", false}};
    for (const auto& c : cases) {
        field->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.typed;
    }
    EXPECT_TRUE(labelTexts(dialog.get()).contains(QStringLiteral("Type \"DELETE\" to confirm delete.")));
    // The dialog is never shown, so it gets its size here before the picture is taken.
    dialog->resize(dialog->sizeHint());
    uitest::saveScreenshot(dialog.get(), "delete_network_dialog");
}

TEST(ClearDialog, asks_the_question_of_its_mode)
{
    // Mode 7 is not one of the three modes used by the menu tests below. It expects the same
    // wording as mode 0, so an unknown number passed to clearModeFrom falls back to clearing the
    // whole canvas. Its shot is null because the picture would repeat the canvas one.
    const struct {
        int mode;
        const char* question;
        const char* explanation;
        const char* shot;
    } cases[] = {
        {1, "Are you sure you want to clear all devices?", "All current devices on the canvas will be removed.",
         "clear_devices_dialog"},
        {2, "Are you sure you want to clear all groups?", "All current groups drawn on the canvas will be removed.",
         "clear_groups_dialog"},
        {0, "Are you sure you want to clear the canvas?", "All devices and groups on the canvas will be removed.",
         "clear_canvas_dialog"},
        {7, "Are you sure you want to clear the canvas?", "All devices and groups on the canvas will be removed.", nullptr},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QDialog> dialog(buildClearDialog(nullptr, clearModeFrom(c.mode)));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Clear Canvas"));
        EXPECT_EQ(labelTexts(dialog.get()), (QStringList{c.question, c.explanation})) << c.mode;
        if (!c.shot) continue;
        dialog->resize(dialog->sizeHint());
        uitest::saveScreenshot(dialog.get(), c.shot);
    }
}

// Puts one device and one group on the canvas and lets every confirmation be accepted, so each
// test only picks a mode and looks at what is left. Members are built in declaration order: the
// folders come before anything that may read or write them, and menus comes last because it takes
// the addresses of areas and view.
class ClearMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        areas.loadDataFromJson();
        ASSERT_TRUE(areas.isReady());
        areas.setCurrentArea(QStringLiteral("Office"), 1, false);
        // The items are appended straight to the canvas lists, which does not mark the area as
        // changed. The dirty flag seen later therefore comes from the clear itself.
        canvas()->mapNodes.append(MapNode{});
        canvas()->groupShapes.append(MapGroupShape{});
        // The runner replaces showing the dialog and returns its result code at once, so no test
        // waits for a click.
        MenuManager::setDialogRunnerForTesting([](QDialog*) { return int(QDialog::Accepted); });
    }
    // The runner is set through a static call and would outlive the fixture, so it is reset for
    // the tests that follow.
    void TearDown() override { MenuManager::setDialogRunnerForTesting({}); }
    Canvas* canvas() { return view.canvas; }

    maintest::IsolatedFolders folders;
    ZoomableView view;
    AreasManager areas;
    MenuManager menus{nullptr, &areas, nullptr, &view, nullptr, nullptr};
};

TEST_F(ClearMap, devices_keeps_the_groups_and_is_saved)
{
    // Without this check, an area left dirty by SetUp would let the last expectation pass even if
    // the clear marked nothing.
    ASSERT_FALSE(areas.isDirty());
    menus.showClearDialog(1);
    EXPECT_TRUE(canvas()->mapNodes.isEmpty());
    EXPECT_EQ(canvas()->groupShapes.size(), 1);
    EXPECT_TRUE(areas.isDirty());
}

TEST_F(ClearMap, groups_keeps_the_devices)
{
    menus.showClearDialog(2);
    EXPECT_EQ(canvas()->mapNodes.size(), 1);
    EXPECT_TRUE(canvas()->groupShapes.isEmpty());
    EXPECT_TRUE(areas.isDirty());
}

TEST_F(ClearMap, canvas_empties_both_and_cancel_nothing)
{
    // This replaces the accepting runner from SetUp. The refusal is tried first, while both items
    // are still there, and the accepted clear then works on the same untouched map.
    MenuManager::setDialogRunnerForTesting([](QDialog*) { return int(QDialog::Rejected); });
    menus.showClearDialog(0);
    EXPECT_EQ(canvas()->mapNodes.size(), 1);
    EXPECT_FALSE(areas.isDirty());

    MenuManager::setDialogRunnerForTesting([](QDialog*) { return int(QDialog::Accepted); });
    menus.showClearDialog(0);
    EXPECT_TRUE(canvas()->mapNodes.isEmpty());
    EXPECT_TRUE(canvas()->groupShapes.isEmpty());
}

}  // namespace

// Change tracking of the open area: the autosave delay, saves with feedback,
// leaving with unsaved changes, the save buttons, and undo and redo.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "support/AreaRig.h"

namespace {

using apptest::AreaRig;

// Reads the persisted record, not the live map, so a test can tell what was saved from what is
// merely on screen. A record without a "devices" array also counts as 0.
int storedDevices(const AreaRig& rig, int id = 0) { return rig.storedRecord(id)["devices"].toArray().size(); }

TEST(AutosaveTest, ChangesASecondApartGiveOneSaveAfterTheLast) {
    AreaRig rig;
    rig.create("Hall");
    rig.map.addDevice("a");
    rig.time->advance(1000);
    rig.map.addDevice("b");
    // The literals pin the delay at 1500 ms and show that a change restarts it: changes at 0 and
    // 1000, nothing stored at 2499, although 1500 has passed since the first, and one save holding
    // both devices at 2500.
    rig.time->advance(1499);
    EXPECT_EQ(storedDevices(rig), 0);
    EXPECT_TRUE(rig.manager.isDirty());
    rig.time->advance(1);
    EXPECT_EQ(storedDevices(rig), 2);
    EXPECT_FALSE(rig.manager.isDirty());
    EXPECT_FALSE(rig.time->shotActive());
}

TEST(AutosaveTest, AChangeDuringASaveLeadsToAnotherSave) {
    AreaRig rig;
    rig.create("Hall");
    rig.map.addDevice("a");
    // The hook runs while the save is still in progress, so "late" arrives in the middle of it.
    rig.prompts->whileOverlayShown = [&] {
        rig.prompts->whileOverlayShown = nullptr;
        rig.map.addDevice("late");
    };
    // No write is made to fail here; false means that the area is still dirty when the call ends.
    EXPECT_FALSE(rig.manager.saveArea(true, true));
    EXPECT_TRUE(rig.manager.isDirty());
    // The next autosave is due a full delay after saveArea returns, so the time spent under the
    // overlay does not shorten it.
    EXPECT_EQ(rig.time->dueAt(), rig.time->nowMs() + AreasManager::kAutosaveDelayMs);
    rig.time->advance(AreasManager::kAutosaveDelayMs);
    EXPECT_EQ(storedDevices(rig), 2);
    EXPECT_FALSE(rig.manager.isDirty());
}

TEST(AutosaveTest, TheSavingOverlayStandsAtLeastItsMinimum) {
    AreaRig rig;
    rig.create("Hall");
    rig.map.addDevice("a");
    // Attached after create, so the count below covers this one save only.
    QSignalSpy failure(&rig.manager, &AreasManager::autosaveFailureVisibilityChanged);
    EXPECT_TRUE(rig.manager.saveArea(true, true));
    EXPECT_GE(rig.prompts->overlayMs, AreasManager::kMinimumOverlayMs);
    // The wait advances in steps, so it may overshoot the minimum, but by less than one step.
    EXPECT_LT(rig.prompts->overlayMs, AreasManager::kMinimumOverlayMs + AreasManager::kOverlayStepMs);
    ASSERT_EQ(failure.count(), 1);
    EXPECT_FALSE(failure[0][0].toBool());
    // Without feedback there is no overlay and no wait.
    rig.prompts->overlayShownAt = -1;
    rig.map.addDevice("b");
    // With the rig's clock, an unchanged time proves that the save did not wait at all.
    const qint64 before = rig.time->nowMs();
    EXPECT_TRUE(rig.manager.saveArea(false, false));
    EXPECT_EQ(rig.prompts->overlayShownAt, -1);
    EXPECT_EQ(rig.time->nowMs(), before);
}

TEST(AutosaveTest, ASaveRewritesTheWholeRecordWithoutMeshId) {
    AreaRig rig;
    rig.create("Hall");
    rig.map.plan = QPixmap(40, 20);
    rig.map.plan.fill(Qt::red);
    rig.map.groups = QJsonArray{QJsonObject{{"id", "g1"}, {"path", "AAAA"}}};
    rig.map.addDevice("a");
    ASSERT_TRUE(rig.manager.saveArea(false, false));
    const QJsonObject stored = rig.storedRecord(0);
    // QJsonObject returns its keys sorted, so the expected list must be alphabetical. Comparing
    // the whole list also catches any extra key.
    EXPECT_EQ(stored.keys(), (QStringList{"area_id", "area_name", "devices", "floorplan", "groups", "project_id"}));
    EXPECT_EQ(stored["groups"].toArray(), rig.map.groups);
    QPixmap plan;
    // The floor plan is stored as base64 text of a PNG. PNG is lossless, so the pixel can be
    // compared exactly.
    ASSERT_TRUE(plan.loadFromData(QByteArray::fromBase64(stored["floorplan"].toString().toLatin1()), "PNG"));
    EXPECT_EQ(plan.toImage().pixel(3, 3), QColor(Qt::red).rgb());
}

TEST(AutosaveTest, AFailingStoreAsksBeforeLeaving) {
    AreaRig rig;
    rig.create("Hall");
    // Set after create, so that the area's first record is still written.
    rig.failRecordWrites();
    QSignalSpy failure(&rig.manager, &AreasManager::autosaveFailureVisibilityChanged);
    rig.map.addDevice("a");
    rig.time->advance(AreasManager::kAutosaveDelayMs);
    ASSERT_EQ(failure.count(), 1);
    EXPECT_TRUE(failure[0][0].toBool());
    EXPECT_TRUE(rig.manager.isDirty());
    EXPECT_EQ(rig.prompts->warnings, QStringList());  // an autosave only logs

    // One answer is used per call, in order. Cancel stays without a warning, SaveAgain retries,
    // fails, warns and stays without asking again, and ContinueWithoutSaving gives up the change
    // and lets the caller leave.
    rig.prompts->answers = {AutosaveFailedChoice::Cancel, AutosaveFailedChoice::SaveAgain,
                            AutosaveFailedChoice::ContinueWithoutSaving};
    EXPECT_FALSE(rig.manager.saveBeforeLeaving(nullptr));
    EXPECT_FALSE(rig.manager.saveBeforeLeaving(nullptr));
    EXPECT_EQ(rig.prompts->warnings, QStringList{"Save area: Area data could not be saved."});
    // Drops earlier signals so that the last one checked below comes from the third call.
    failure.clear();
    EXPECT_TRUE(rig.manager.saveBeforeLeaving(nullptr));
    EXPECT_EQ(rig.prompts->questions, 3);
    EXPECT_FALSE(rig.manager.isDirty());
    ASSERT_GE(failure.count(), 1);
    EXPECT_FALSE(failure.last()[0].toBool());
    EXPECT_EQ(storedDevices(rig), 0);
    // A clean area leaves without a question.
    EXPECT_TRUE(rig.manager.saveBeforeLeaving(nullptr));
    EXPECT_EQ(rig.prompts->questions, 3);
}

TEST(AutosaveTest, ChangesWithNoAreaOpenAreNeitherTrackedNorSaved) {
    AreaRig rig;
    rig.map.addDevice("a");
    EXPECT_FALSE(rig.manager.isDirty());
    EXPECT_FALSE(rig.time->shotActive());
    EXPECT_FALSE(rig.manager.saveArea(true, true));
    // Saving reports false with no area open, but leaving is still allowed because nothing can be
    // lost.
    EXPECT_TRUE(rig.manager.saveBeforeLeaving(nullptr));
}

TEST(AutosaveTest, TheSaveButtonsFollowTheOpenArea) {
    AreaRig rig;
    QWidget window;
    QLabel label(&window);
    QPushButton save(&window), saveAs(&window), revert(&window);
    // Qt marks new widgets as hidden until they are shown. Showing the window first clears that
    // mark on its children, so the isHidden checks below reflect what setSaveButtons did.
    window.show();
    rig.manager.setAreaLabel(&label);
    rig.manager.setSaveButtons(&save, &saveAs, &revert);
    EXPECT_FALSE(save.isEnabled());
    EXPECT_FALSE(label.isEnabled());
    EXPECT_EQ(save.toolTip(), "Save changes");
    EXPECT_EQ(saveAs.toolTip(), "Save as duplicate");
    EXPECT_EQ(revert.toolTip(), "Revert to last saved");
    EXPECT_TRUE(saveAs.isHidden());
    EXPECT_TRUE(revert.isHidden());
    EXPECT_FALSE(save.isHidden());

    rig.create("Hall");
    EXPECT_TRUE(save.isEnabled() && saveAs.isEnabled() && revert.isEnabled());
    EXPECT_EQ(label.text(), "Hall");
    rig.map.addDevice("a");
    // The save is tied to pressed, not clicked, and runs with feedback, as the overlay time shows.
    emit save.pressed();
    EXPECT_EQ(storedDevices(rig), 1);
    EXPECT_GE(rig.prompts->overlayMs, AreasManager::kMinimumOverlayMs);
    rig.manager.closeArea();
    EXPECT_FALSE(save.isEnabled());
}

TEST(UndoTest, UndoAndRedoStepThroughTheMap) {
    AreaRig rig;
    rig.create("Hall");
    rig.manager.undo();  // only the loaded state
    EXPECT_FALSE(rig.manager.canUndo());
    EXPECT_FALSE(rig.manager.isDirty());

    rig.map.addDevice("a");
    // Saving first makes the area unmodified, so the dirty flag below can only come from the undo.
    // It also shows that a save keeps the undo history.
    ASSERT_TRUE(rig.manager.saveArea(false, false));
    rig.manager.undo();
    EXPECT_TRUE(rig.map.nodes.isEmpty());
    EXPECT_TRUE(rig.manager.isDirty());
    EXPECT_TRUE(rig.manager.canRedo());
    rig.time->advance(AreasManager::kAutosaveDelayMs);  // what the undo shows is stored
    EXPECT_EQ(storedDevices(rig), 0);

    rig.manager.redo();
    EXPECT_EQ(rig.map.nodes.size(), 1);
    EXPECT_FALSE(rig.manager.canRedo());
    rig.manager.undo();
    rig.map.addDevice("b");  // a change after an undo drops the redo steps
    EXPECT_FALSE(rig.manager.canRedo());
    // The one node is "b": the undo had emptied the map, and "a" can no longer be redone.
    EXPECT_EQ(rig.map.nodes.size(), 1);
}

TEST(UndoTest, FiftyOneChangesKeepFiftySteps) {
    AreaRig rig;
    rig.create("Hall");
    for (int i = 0; i < 51; ++i) rig.map.addDevice(QString::number(i));
    // The depth counts states, including the current one. 51 changes on the empty map give 52
    // states, with 0 to 51 devices; dropping the oldest two leaves 50, so 49 undos end at 2
    // devices.
    EXPECT_EQ(rig.manager.undoDepth(), AreasManager::kUndoLimit);
    while (rig.manager.canUndo()) rig.manager.undo();
    EXPECT_EQ(rig.map.nodes.size(), 2);  // the empty map and the first device are gone
}

TEST(UndoTest, AnUnchangedSnapshotAddsNoStepButMarksTheAreaDirty) {
    AreaRig rig;
    rig.create("Hall");
    // Assigned directly, so the manager learns of it only through the call below.
    rig.map.plan = QPixmap(8, 8);
    rig.manager.onMapContentChanged();  // a new floor plan
    // The depth of 1 is the loaded state alone: a floor plan does not alter the undo snapshot, yet
    // it must still be saved, hence the dirty flag.
    EXPECT_EQ(rig.manager.undoDepth(), 1);
    EXPECT_TRUE(rig.manager.isDirty());
}

}  // namespace

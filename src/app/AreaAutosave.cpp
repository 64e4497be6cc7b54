// Change tracking of the open area's map: autosave, saving with feedback,
// the save before leaving, the save buttons, and undo and redo.
#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>

#include "app/AreasManager.h"
#include "storage/JsonFile.h"
#include "storage/ProjectDatabasesClosed.h"

void AreasManager::startAutosave() { time_->startShot(kAutosaveDelayMs, [this] { autosaveNow(); }); }

void AreasManager::autosaveNow() {
    if (!dirty_) return;
    // A backup has the databases: the save waits. After an import the old
    // project is closed with its changes, which then never reach the new one.
    if (storage::projectDatabasesClosed()) {
        startAutosave();
        return;
    }
    // A new floor plan still being encoded would hold the window for the
    // rest of its encoding: the autosave waits for it instead.
    if (map_ && !floorPlanText_.isReady(map_->floorPlan())) {
        floorPlanText_.prepare(map_->floorPlan());
        time_->startShot(kPlanWaitMs, [this] { autosaveNow(); });
        return;
    }
    saveArea(false, false);
}

void AreasManager::markChanged() {
    ++changeCounter_;
    dirty_ = true;
    startAutosave();
}

void AreasManager::onMapContentChanged() {
    if (restoring_ || current_.id < 0) return;
    markChanged();
    pushSnapshot();
    redo_.clear();
    emit undoStateChanged();
    if (!map_) return;
    // A plan on the map replaces the one that could not be shown, for good.
    if (!map_->floorPlan().isNull()) unshownPlanText_.clear();
    // A new floor plan is encoded off the GUI thread while the delay runs.
    floorPlanText_.prepare(map_->floorPlan());
}

bool AreasManager::saveArea(bool withFeedback, bool writeIndex) {
    if (saving_ || current_.id < 0 || !map_) return false;
    time_->stopShot();
    saving_ = true;
    const int areaId = current_.id;
    const qint64 changesBefore = changeCounter_;
    qint64 shownAt = 0;
    if (withFeedback) {
        if (prompts_) prompts_->showSavingOverlay(label_);
        shownAt = time_->nowMs();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    int project = current_.projectId;
    if (project < 0) project = projectId_ >= 0 ? projectId_ : 0;
    const QPixmap plan = map_->floorPlan();
    if (!plan.isNull()) unshownPlanText_.clear();
    const QString planText = unshownPlanText_.isEmpty() ? floorPlanText_.text(plan) : unshownPlanText_;
    JsonFile file(QStringLiteral("_area_%1_data.json").arg(areaId));
    file.document = QJsonDocument(QJsonObject{{QStringLiteral("area_id"), areaId},
                                              {QStringLiteral("area_name"), current_.name},
                                              {QStringLiteral("project_id"), project},
                                              {QStringLiteral("floorplan"), planText},
                                              {QStringLiteral("groups"), map_->groupShapes()},
                                              {QStringLiteral("devices"), map_->devices()}});
    if (!saveJsonFile(file)) {
        saving_ = false;
        emit autosaveFailureVisibilityChanged(true);
        if (withFeedback) {
            if (prompts_) prompts_->closeSavingOverlay();
            warn(QStringLiteral("Save area"), QStringLiteral("Area data could not be saved."));
        } else {
            qWarning() << "Map autosave failed for area" << areaId;
        }
        return false;
    }

    if (writeIndex) writeAreaIndex();
    if (withFeedback) {
        // Long enough to be read, never a flicker.
        while (time_->nowMs() - shownAt < kMinimumOverlayMs) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            time_->sleep(kOverlayStepMs);
        }
        if (prompts_) prompts_->closeSavingOverlay();
    }
    saving_ = false;
    emit autosaveFailureVisibilityChanged(false);
    if (withFeedback) emit areaSaved(current_.name);
    const bool sameArea = current_.id == areaId;
    if (sameArea && changeCounter_ == changesBefore) {
        dirty_ = false;
        return true;
    }
    // The map changed while the save ran: those changes get a save of their own.
    if (sameArea) startAutosave();
    return false;
}

bool AreasManager::saveBeforeLeaving(QObject* parent) {
    if (!dirty_) return true;
    time_->stopShot();
    if (saveArea(false, false)) return true;
    const AutosaveFailedChoice choice = prompts_ ? prompts_->askAutosaveFailed(parent) : AutosaveFailedChoice::Cancel;
    switch (choice) {
    case AutosaveFailedChoice::SaveAgain:
        saveArea(true, true);
        return !dirty_;
    case AutosaveFailedChoice::ContinueWithoutSaving:
        dirty_ = false;
        emit autosaveFailureVisibilityChanged(false);
        return true;
    case AutosaveFailedChoice::Cancel:
        break;
    }
    return false;
}

void AreasManager::setSaveButtons(QObject* save, QObject* saveAs, QObject* revert) {
    if (save) {
        // The buttons are widgets this library does not link: their signal is
        // reached by name.
        if (!connect(save, SIGNAL(pressed()), this, SLOT(onSavePressed())))
            qWarning() << "The save button has no pressed() signal.";
    }
    const QList<std::pair<QObject*, QString>> buttons{{save, QStringLiteral("Save changes")},
                                                      {saveAs, QStringLiteral("Save as duplicate")},
                                                      {revert, QStringLiteral("Revert to last saved")}};
    saveButtons_.clear();
    for (const auto& [button, tip] : buttons) {
        if (!button) continue;
        button->setProperty("enabled", false);
        button->setProperty("toolTip", tip);
        saveButtons_.append(button);
    }
    // Saving as a duplicate and reverting have no function.
    for (QObject* hidden : {saveAs, revert})
        if (hidden) hidden->setProperty("visible", false);
    if (label_) label_->setProperty("enabled", false);
    connect(this, &AreasManager::currentAreaChanged, this, [this](int id) {
        for (const QPointer<QObject>& button : saveButtons_)
            if (button) button->setProperty("enabled", id >= 0);
    });
}

void AreasManager::onSavePressed() { saveArea(true, true); }

void AreasManager::pushSnapshot() {
    if (!map_) return;
    AreaSnapshot snapshot{map_->groupShapes(), map_->devices()};
    if (!undo_.isEmpty() && undo_.last() == snapshot) return;
    undo_.append(std::move(snapshot));
    while (undo_.size() > kUndoLimit) undo_.removeFirst();
}

void AreasManager::showSnapshot(const AreaSnapshot& snapshot) {
    restoring_ = true;
    if (map_) map_->showSnapshot(snapshot.groups, snapshot.devices);
    restoring_ = false;
}

void AreasManager::undo() {
    if (undo_.size() < 2) return;
    redo_.append(undo_.takeLast());
    showSnapshot(undo_.last());
    if (current_.id >= 0) markChanged();
    emit undoStateChanged();
}

void AreasManager::redo() {
    if (redo_.isEmpty()) return;
    undo_.append(redo_.takeLast());
    showSnapshot(undo_.last());
    if (current_.id >= 0) markChanged();
    emit undoStateChanged();
}

#pragma once
// The areas (networks) of the current project: the list, the open area, and
// moving an area's record (floor plan, group shapes, map devices) between the
// storage and the floor map; with change tracking, autosave, undo and redo of
// the open area's map. GUI thread only.
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "app/AreaMapSurface.h"
#include "app/AreaPrompts.h"
#include "app/AreaRecord.h"
#include "app/AreaTimeSource.h"
#include "app/FloorPlanText.h"

class AreasManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kAutosaveDelayMs = 1500;
    static constexpr int kMinimumOverlayMs = 180;
    static constexpr int kOverlayStepMs = 16;
    static constexpr int kUndoLimit = 50;
    // How often a due autosave looks whether the floor plan's encoding is done.
    static constexpr int kPlanWaitMs = 50;

    // Asked with true before a deletion, with false before a switch; false stops it.
    using AreaSwitchGuard = std::function<bool(bool isDeletion)>;

    explicit AreasManager(QObject* parent = nullptr);
    ~AreasManager() override;

    // Set up by the main window. The label and the save buttons are widgets
    // reached through their properties ("text", "enabled", "toolTip",
    // "visible") and the buttons' pressed() signal.
    void setAreaSwitchGuard(AreaSwitchGuard guard) { guard_ = std::move(guard); }
    void setCanvas(AreaMapSurface* map) { map_ = map; }
    void setAreaLabel(QObject* label);
    void setMenuManager(QObject* menuManager) { menuManager_ = menuManager; }
    void setProjectId(int projectId) { projectId_ = projectId; }
    void setPrompts(AreaPrompts* prompts) { prompts_ = prompts; }
    void setSaveButtons(QObject* save, QObject* saveAs, QObject* revert);
    // Tests: the autosave shot and the overlay's stopwatch.
    void setTimeSource(std::unique_ptr<AreaTimeSource> time);

    AreaRecord currentArea() const { return current_; }
    const QList<AreaRecord>& areas() const { return areas_; }
    QList<AreaRecord> projectAreas() const;
    int loadedAreaId() const { return loadedAreaId_; }
    // The highest area id handed out; the next network gets one more.
    int areaIdCounter() const { return areaIdCounter_; }
    int projectId() const { return projectId_; }
    bool isReady() const { return ready_; }
    bool isDirty() const { return dirty_; }
    // The open area's stored floor plan cannot be shown: its text is kept
    // as it was read, in the map's coordinates of that time.
    bool keepsUnshownFloorPlan() const { return !unshownPlanText_.isEmpty(); }
    int undoDepth() const { return static_cast<int>(undo_.size()); }

    // The area list of the storage; the manager is ready once it is usable.
    void loadDataFromJson();
    void setCurrentArea(const QString& name, int id, bool load);
    bool loadArea(int id);
    void createArea(const QString& name, const QString& floorPlanPath);
    void duplicateArea(int sourceId, const QString& newName);
    bool renameArea(int id, const QString& newName);
    bool deleteArea(int id);
    void closeArea();

    // Change tracking and saving of the open area.
    void onMapContentChanged();
    bool saveArea(bool withFeedback, bool writeIndex);
    bool saveBeforeLeaving(QObject* parent);
    void pushSnapshot();
    void undo();
    void redo();
    bool canUndo() const { return undo_.size() > 1; }
    bool canRedo() const { return !redo_.isEmpty(); }

    // Rows of the map database's area table, each reported as (name, id, project id).
    bool readAreaRows(const std::function<void(const QString& name, int id, int projectId)>& report);
    void writeAreaIndex();
    void removeLegacyAreaIndexFiles();

signals:
    void updateMenuButtonsState(bool areaOpen);
    void areaListChanged();
    void meshProjectSnapshotRequested(int areaId);
    void currentAreaChanged(int areaId);
    void areaRemoved(int areaId);
    void autosaveFailureVisibilityChanged(bool visible);
    // canUndo or canRedo may have changed: the toolbar and the Edit menu follow it.
    void undoStateChanged();
    // The open area was saved with feedback (the save button or the menu).
    void areaSaved(const QString& areaName);

private slots:
    void onSavePressed();

private:
    bool allowed(bool isDeletion) const { return !guard_ || guard_(isDeletion); }
    void appendArea(const QString& name, int id, int projectId);
    AreaRecord* findArea(int id);
    // The switch itself; `record` (the read record of the new area) or null
    // when nothing is to be loaded.
    void commitSwitch(const QString& name, int id, const QJsonObject* record);
    void closeOpenArea(bool askGuard);
    // Reads the stored record; false (and a debug line for a record that is
    // not an object) when it cannot be used.
    bool readRecord(int id, QJsonObject& record) const;
    // Puts a read record on the map and starts its history (the load's
    // effects from "loaded area id" on, without the snapshot request).
    void showLoadedRecord(int id, const QJsonObject& record);
    void showSnapshot(const AreaSnapshot& snapshot);
    void markChanged();
    void startAutosave();
    void autosaveNow();
    void warn(const QString& title, const QString& text);
    // The warning once the running slot has returned.
    void warnLater(const QString& title, const QString& text);

    AreaSwitchGuard guard_;
    bool ready_ = false;
    int areaIdCounter_ = -1;
    int projectId_ = -1;
    bool saving_ = false;
    bool dirty_ = false;
    bool restoring_ = false;
    qint64 changeCounter_ = 0;
    int loadedAreaId_ = 0;
    AreaMapSurface* map_ = nullptr;
    AreaPrompts* prompts_ = nullptr;
    std::unique_ptr<AreaTimeSource> time_;
    AreaRecord current_;
    QList<AreaRecord> areas_;
    QPointer<QObject> label_;
    QList<AreaSnapshot> undo_;
    QList<AreaSnapshot> redo_;
    QPointer<QObject> menuManager_;
    QList<QPointer<QObject>> saveButtons_;
    FloorPlanText floorPlanText_;
    // The stored plan text of the open area that the map could not show:
    // saves keep it until the user puts another plan on the map.
    QString unshownPlanText_;
};

// The area list and the open area: loading, switching, creating,
// duplicating, renaming, deleting and closing.
#include "app/AreasManager.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QDir>
#include <QImage>
#include <QUuid>

#include <algorithm>
#include <string>

#include "storage/AreaApplicationKeys.h"
#include "storage/AreaLifecycle.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/JsonFile.h"
#include "storage/LegacyAreaMigration.h"

namespace {

QString recordName(int id) { return QStringLiteral("_area_%1_data.json").arg(id); }

QByteArray compact(const QJsonObject& record) { return QJsonDocument(record).toJson(QJsonDocument::Compact); }

}  // namespace

AreasManager::AreasManager(QObject* parent) : QObject(parent), time_(makeQtAreaTimeSource(this)) {}

AreasManager::~AreasManager() = default;

void AreasManager::setTimeSource(std::unique_ptr<AreaTimeSource> time) {
    // The default source's timer is a child of this manager and outlives the source, while its
    // timeout handler still uses the source. A shot left pending would fire into a destroyed
    // object.
    time_->stopShot();
    time_ = std::move(time);
}

void AreasManager::setAreaLabel(QObject* label) { label_ = label; }

QList<AreaRecord> AreasManager::projectAreas() const {
    QList<AreaRecord> out;
    // A negative project id means that no project is set, which gives an empty list rather than
    // all areas.
    if (projectId_ < 0) return out;
    for (const AreaRecord& area : areas_)
        if (area.projectId == projectId_) out.append(area);
    return out;
}

// The pointer leads straight into areas_, so appending, erasing or reloading can invalidate it.
// Use it before the list changes.
AreaRecord* AreasManager::findArea(int id) {
    for (AreaRecord& area : areas_)
        if (area.id == id) return &area;
    return nullptr;
}

void AreasManager::appendArea(const QString& name, int id, int projectId) {
    areas_.append(AreaRecord{id, name, projectId});
    areaIdCounter_ = std::max(areaIdCounter_, id);
    emit areaListChanged();
}

void AreasManager::warn(const QString& title, const QString& text) {
    if (prompts_) {
        prompts_->warn(label_, title, text);
    } else {
        qWarning().noquote() << title << text;
    }
}

// The queued call is bound to this manager and holds its own copies of the texts; it is dropped if
// the manager is destroyed first.
void AreasManager::warnLater(const QString& title, const QString& text) {
    // Loads run inside the slots of menus and dialogs: no box opens there.
    QMetaObject::invokeMethod(this, [this, title, text] { warn(title, text); }, Qt::QueuedConnection);
}

// The list is emptied first, so a failed load leaves no areas and ready_ false. Loading,
// switching, creating, duplicating and deleting then return early, and renaming finds no listed
// area.
void AreasManager::loadDataFromJson() {
    areas_.clear();
    QString error;
    bool migrated = false;
    if (!DatabaseConfig::instance().useSqliteDb) {
        error = QStringLiteral("Separate area storage requires the SQLite backend in DB_Config.json.");
    } else {
        std::string migrationError;
        migrated = migrateLegacyAreas(migrationError);
        error = QString::fromStdString(migrationError);
    }
    ready_ = error.isEmpty() && migrated;
    if (!ready_) {
        warn(QStringLiteral("Area migration"), error);
        return;
    }
    areaIdCounter_ = nextAreaId() - 1;
    // Sent while the list is still empty, so listeners drop the old rows even when the storage
    // reports none; appendArea then signals once for each row.
    emit areaListChanged();
    readAreaRows([this](const QString& name, int id, int projectId) { appendArea(name, id, projectId); });
    // appendArea can only raise the counter, so it is set again from the storage once the rows are
    // in. With a next id of 8 it becomes 7.
    areaIdCounter_ = nextAreaId() - 1;
    writeAreaIndex();
    removeLegacyAreaIndexFiles();
}

bool AreasManager::readRecord(int id, QJsonObject& record) const {
    JsonFile file(recordName(id));
    if (!loadJsonFile(file)) return false;
    if (!file.document.isObject()) {
        qDebug() << "JSON is not an object!";
        return false;
    }
    record = file.document.object();
    return true;
}

void AreasManager::showLoadedRecord(int id, const QJsonObject& record) {
    // The flag stays up while the map is filled from the storage, and dirty_ is cleared before it
    // drops, so a loaded area starts out unchanged.
    restoring_ = true;
    loadedAreaId_ = id;
    // The record's project wins over the one commitSwitch took from the list; a record without the
    // key keeps that one.
    if (record.contains(QLatin1String("project_id"))) current_.projectId = record.value(QLatin1String("project_id")).toInt();
    unshownPlanText_.clear();
    if (map_) {
        map_->showRecord(record);
        const QString planText = record.value(QLatin1String("floorplan")).toString();
        if (!planText.isEmpty() && map_->floorPlan().isNull()) {
            // Damaged text or a passing lack of memory: either way the plan
            // is the user's, and the next save must not store it as none.
            unshownPlanText_ = planText;
            QString reason;
            // Decoded a second time only for the reason text; the image is dropped.
            floorPlanFromBase64(planText, &reason);
            const AreaRecord* listed = findArea(id);
            const QString name = listed ? listed->name : record.value(QLatin1String("area_name")).toString();
            warnLater(QStringLiteral("Floor plan"),
                      QStringLiteral("The floor plan of \"%1\" cannot be shown: %2\nIt stays stored until another "
                                     "plan replaces it.")
                          .arg(name, reason));
        }
    }
    dirty_ = false;
    restoring_ = false;
    undo_.clear();
    redo_.clear();
    // The first entry is the loaded state itself. canUndo needs more than one entry, so nothing
    // can be undone right after a load.
    pushSnapshot();
    emit undoStateChanged();
    // The first save of the area then finds the plan's text ready.
    if (map_) floorPlanText_.prepare(map_->floorPlan());
}

// Puts a record on the map without commitSwitch: current_.id, the name and the label stay as they
// are, and currentAreaChanged is not sent. Only the shared currentAreaId, the loaded id and
// possibly the project change.
bool AreasManager::loadArea(int id) {
    if (!ready_ || !allowed(false)) return false;
    const int previous = currentAreaId.exchange(id);
    QJsonObject record;
    if (!readRecord(id, record)) {
        // The map still shows the previous area, so the rows it reaches stay its.
        currentAreaId.store(previous);
        // The guard stopped the previous area's backend; it runs again.
        if (current_.id >= 0) emit meshProjectSnapshotRequested(loadedAreaId_);
        return false;
    }
    showLoadedRecord(id, record);
    emit meshProjectSnapshotRequested(loadedAreaId_);
    return true;
}

// Without `load` the guard is not asked and the map keeps its content. With `load` and a negative
// id the guard is asked, but no record is read.
void AreasManager::setCurrentArea(const QString& name, int id, bool load) {
    if (!ready_) return;
    if (load && !allowed(false)) return;
    // The new area's record is read before anything changes: when it cannot
    // be used, the previous area stays open and its map is never saved as
    // the new area's.
    const bool loading = load && id >= 0;
    QJsonObject record;
    if (loading && !readRecord(id, record)) {
        // The guard stopped the previous area's backend; it runs again.
        if (current_.id >= 0) emit meshProjectSnapshotRequested(loadedAreaId_);
        return;
    }
    commitSwitch(name, id, loading ? &record : nullptr);
}

// The keys, the shared id and current_ change before the map is filled, because showLoadedRecord
// may still correct current_.projectId. The change signals come last, so their receivers see the
// new area complete.
void AreasManager::commitSwitch(const QString& name, int id, const QJsonObject* record) {
    if (id >= 0) {
        setCurrentAreaKeys(id);
    } else {
        clearCurrentAreaKeys();
    }
    currentAreaId.store(id);
    current_.id = id;
    current_.name = name;
    if (id < 0) {
        current_.projectId = 0;
    } else if (const AreaRecord* listed = findArea(id)) {
        // A listed area brings its own project. For an unlisted id 5 with projectId_ 2 the project
        // becomes 2; with projectId_ -1 the previous area's value stays until a record replaces
        // it.
        current_.projectId = listed->projectId;
    } else if (projectId_ >= 0) {
        current_.projectId = projectId_;
    }
    if (label_) {
        label_->setProperty("enabled", id >= 0);
        label_->setProperty("text", name);
    }
    if (record) {
        showLoadedRecord(id, *record);
        emit meshProjectSnapshotRequested(loadedAreaId_);
    }
    emit currentAreaChanged(id);
    emit updateMenuButtonsState(id >= 0);
}

void AreasManager::createArea(const QString& name, const QString& floorPlanPath) {
    if (!ready_ || !map_ || !allowed(false)) return;
    const int id = nextAreaId();
    QString areaName = name.trimmed();
    if (areaName.isEmpty()) areaName = QStringLiteral("New Layout #%1").arg(id);
    // With no project set, projectId_ is -1 and the area is stored under project 0.
    const int project = std::max(projectId_, 0);
    QString planError;
    // An unreadable plan does not stop the creation: the area is stored without it, and planError
    // is kept for the warning at the end.
    const QImage plan = readFloorPlanFile(floorPlanPath, &planError);
    const QJsonObject record{{QStringLiteral("area_id"), id},
                             {QStringLiteral("area_name"), areaName},
                             {QStringLiteral("project_id"), project},
                             {QStringLiteral("floorplan"), floorPlanToBase64(plan)},
                             {QStringLiteral("groups"), QJsonArray()},
                             {QStringLiteral("devices"), QJsonArray()}};
    std::string error;
    // The leading :: selects the storage function instead of this class's method of the same name.
    // The last argument is -1 because there is no source area; duplicateArea passes its source id
    // there.
    if (!::createArea(id, compact(record).toStdString(), error, -1)) {
        warn(QStringLiteral("Create area"), QString::fromStdString(error));
        return;
    }
    areaIdCounter_ = id;
    // Listed before the switch, so that commitSwitch finds the area's project.
    appendArea(areaName, id, project);
    writeAreaIndex();
    // This asks the guard a second time. If it refuses now, the new area stays stored and listed
    // but is not opened.
    setCurrentArea(areaName, id, true);
    if (!floorPlanPath.isEmpty() && plan.isNull()) {
        warnLater(QStringLiteral("Create area"),
                  QStringLiteral("The floor plan \"%1\" cannot be shown: %2\nThe network was created without it.")
                      .arg(QFileInfo(floorPlanPath).fileName(), planError));
    }
}

// The copy is made from the stored record, not from the map, so changes of an open source area
// that are not yet saved are not in it.
void AreasManager::duplicateArea(int sourceId, const QString& newName) {
    if (!ready_ || !allowed(false)) return;
    QJsonObject record;
    if (!readRecord(sourceId, record)) return;
    const int id = nextAreaId();
    record.insert(QStringLiteral("area_id"), id);
    record.insert(QStringLiteral("area_name"), newName);
    // The source's mesh id is not carried over; apart from the new id and name, the rest of the
    // record is copied as it is.
    record.remove(QStringLiteral("mesh_id"));
    std::string error;
    if (!::createArea(id, compact(record).toStdString(), error, sourceId)) {
        warn(QStringLiteral("Duplicate area"), QString::fromStdString(error));
        return;
    }
    areaIdCounter_ = id;
    // The project comes from the copied record, not from projectId_, so a copy stays in its
    // source's project; a missing value counts as 0.
    appendArea(newName, id, record.value(QLatin1String("project_id")).toInt());
    writeAreaIndex();
    setCurrentArea(newName, id, true);
}

bool AreasManager::renameArea(int id, const QString& newName) {
    const QString name = newName.trimmed();
    if (id < 0 || name.isEmpty()) return false;
    AreaRecord* listed = findArea(id);
    if (!listed) return false;
    // An unchanged name counts as success without writing anything.
    if (listed->name == name) return true;
    QJsonObject record;
    if (!readRecord(id, record)) return false;
    // Only the name changes in the stored record. Pending map changes of the open area are not
    // written here and dirty_ stays as it was.
    record.insert(QStringLiteral("area_name"), name);
    JsonFile file(recordName(id));
    file.document = QJsonDocument(record);
    // Saved before the list, the open area and the label change, so a failed write leaves the old
    // name everywhere.
    if (!saveJsonFile(file)) return false;
    listed->name = name;
    if (id == current_.id) {
        current_.name = name;
        if (label_) label_->setProperty("text", name);
    }
    writeAreaIndex();
    emit areaListChanged();
    return true;
}

bool AreasManager::deleteArea(int id) {
    if (id < 0 || !ready_ || !allowed(true)) return false;
    // The UTC time down to milliseconds plus a random id keeps two deletions from sharing an
    // archive name, even within the same moment.
    const QString archiveName = QStringLiteral("deleted_mesh_%1_%2.json")
                                    .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")),
                                         QUuid::createUuid().toString(QUuid::Id128));
    const QString folder = QFileInfo(QString::fromStdString(DatabaseConfig::instance().meshDbPath)).absolutePath();
    std::string error;
    // The storage goes first: if it fails, the list and the open area are still untouched.
    if (!::deleteArea(id, QDir(folder).filePath(archiveName).toStdString(), error)) {
        warn(QStringLiteral("Delete area"), QString::fromStdString(error));
        return false;
    }
    // The guard has already let the deletion go on; asking again could keep
    // a deleted area open, whose next save would bring its record back.
    if (id == current_.id) closeOpenArea(false);
    const auto removed = std::remove_if(areas_.begin(), areas_.end(), [id](const AreaRecord& a) { return a.id == id; });
    // An area that was not listed sends no areaListChanged, but the index is still written and
    // areaRemoved still sent.
    if (removed != areas_.end()) {
        areas_.erase(removed, areas_.end());
        emit areaListChanged();
    }
    writeAreaIndex();
    emit areaRemoved(id);
    return true;
}

void AreasManager::closeArea() { closeOpenArea(true); }

void AreasManager::closeOpenArea(bool askGuard) {
    // Stopped before the guard is asked, so that no pending autosave fires while the answer is
    // awaited.
    time_->stopShot();
    if (current_.id >= 0) {
        if (askGuard && !allowed(false)) {
            // The area stays open with its map, and its pending changes are still saved.
            if (dirty_) startAutosave();
            return;
        }
        // Also when the list could not be loaded: an area left current over
        // the cleared map would have that empty map saved as its record.
        commitSwitch(QString(), -1, nullptr);
    }
    loadedAreaId_ = 0;
    unshownPlanText_.clear();
    if (label_) label_->setProperty("text", QString());
    if (map_) map_->showRecord(QJsonObject());
    // Cleared after the map is emptied, so that a change marked meanwhile does not outlast the
    // area.
    dirty_ = false;
    emit autosaveFailureVisibilityChanged(false);
    // Unlike after a load, no first snapshot follows: without an open area the history stays
    // empty.
    undo_.clear();
    redo_.clear();
    emit undoStateChanged();
}

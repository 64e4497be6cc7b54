// Creating, renaming, removing, opening and closing projects, and the
// start-up choice of the project to open.
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <filesystem>

#include "app/BackupInstall.h"
#include "app/ProjectCatalog.h"
#include "app/ProjectDatabases.h"
#include "app/ProjectsManager.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/PrivateDirs.h"

namespace {

const QString kFirstDescription = QStringLiteral("The first Mesh project");

QString dbPath(const QString& folder, const char* file) { return QDir(folder).filePath(QString::fromLatin1(file)); }

void setStorageProject(int projectId) {
    if (currentProjectIndex() != projectId) setCurrentProjectIndex(projectId);
    setProjectFolderName(projectId);
}

}  // namespace

bool ProjectsManager::checkProjectDatabases(const ProjectRecord& record) const {
    const QString folder = projectFolder(record.id);
    return QFileInfo(folder).isDir() && quickCheckDatabase(dbPath(folder, kMapDbFile)) &&
           quickCheckDatabase(dbPath(folder, kMeshDbFile));
}

bool ProjectsManager::initializeProjectDatabases(const ProjectRecord& record, const QString& folder) {
    if (!storage::makePrivateDirs(std::filesystem::path(folder.toStdString()))) return false;
    const QString map = dbPath(folder, kMapDbFile);
    const QString mesh = dbPath(folder, kMeshDbFile);
    if (!runSqlBatch(map, mapDatabaseSchema(projectMetadataPayload(record)))) return false;
    makeOwnerOnly(map);
    if (!runSqlBatch(mesh, meshDatabaseSchema())) return false;
    makeOwnerOnly(mesh);
    return true;
}

bool ProjectsManager::rewriteProjectMetadata(const ProjectRecord& record) {
    return updateProjectPayload(dbPath(projectFolder(record.id), kMapDbFile), projectMetadataPayload(record));
}

bool ProjectsManager::createProject(const QString& name, const QString& description) {
    if (!catalogUsable_) return false;
    const int id = nextProjectId_++;
    // The id is on disk before anything else happens, so it is never handed out twice.
    if (!writeCatalog()) return false;

    ProjectRecord record;
    record.id = id;
    record.name = name.trimmed();
    if (record.name.isEmpty()) record.name = QStringLiteral("Project %1").arg(id);
    record.description = description.trimmed();
    if (record.description.isEmpty())
        record.description = id == 0 ? kFirstDescription : QStringLiteral("Project %1").arg(id);
    if (record.name.size() > projectcatalog::kMaxNameLength ||
        record.description.size() > projectcatalog::kMaxDescriptionLength) {
        setLastError(QStringLiteral("Project names are limited to 32 characters and descriptions to 256 characters."));
        return false;
    }
    record.created = QDateTime::currentDateTimeUtc();

    const QString folder = projectFolder(id);
    if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink()) {
        setLastError(QStringLiteral("The reserved project directory already exists."));
        return false;
    }
    // Built aside and renamed into place only when complete and checked.
    const QString staging = QDir(dataFolder()).filePath(
        QStringLiteral(".project-%1-%2.tmp").arg(id).arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const bool built = initializeProjectDatabases(record, staging) &&
                       quickCheckDatabase(dbPath(staging, kMapDbFile)) &&
                       quickCheckDatabase(dbPath(staging, kMeshDbFile));
    if (!built) {
        QDir(staging).removeRecursively();
        setLastError(QStringLiteral("Project %1 could not be initialized.").arg(id));
        return false;
    }
    // The folder and its catalogue entry come together, also across a crash.
    projects_.append(record);
    bool catalogued = true;
    if (!installNewProjectFolder(dataFolder(), staging, folder, [&] { return catalogued = writeCatalog(); })) {
        projects_.removeLast();
        if (catalogued) setLastError(QStringLiteral("Project %1 could not be initialized.").arg(id));
        return false;
    }
    emit projectListChanged();
    return openProject(id);
}

bool ProjectsManager::renameProject(int projectId, const QString& newName) {
    if (!catalogUsable_) return false;
    ProjectRecord* record = findRecord(projectId);
    if (!record || !record->available) return false;
    const QString name = newName.trimmed();
    if (name.isEmpty()) {
        setLastError(QStringLiteral("Project names cannot be empty."));
        return false;
    }
    if (name.size() > projectcatalog::kMaxNameLength) {
        setLastError(QStringLiteral("Project names are limited to 32 characters."));
        return false;
    }
    if (name == record->name) return true;
    const QString oldName = record->name;
    record->name = name;
    if (!writeCatalog()) {
        record->name = oldName;
        return false;
    }
    if (!rewriteProjectMetadata(*record))
        setLastError(QStringLiteral("Project catalog updated, but local project metadata could not be rewritten."));
    if (current_.id == projectId) current_.name = name;
    emit projectListChanged();
    return true;
}

bool ProjectsManager::removeProject(int projectId) {
    ProjectRecord* record = findRecord(projectId);
    if (!record || !record->available) return false;
    record->available = false;
    record->deleted = QDateTime::currentDateTimeUtc();
    if (!writeCatalog()) {
        record->available = true;
        record->deleted = QDateTime();
        return false;
    }
    const bool wasCurrent = current_.id == projectId;
    if (wasCurrent) closeProject();
    emit projectListChanged();
    if (wasCurrent) openFirstAvailable();
    return true;
}

bool ProjectsManager::openProject(int projectId) {
    const ProjectRecord* record = findRecord(projectId);
    if (!record || !record->available || record->deleted.isValid() || !checkProjectDatabases(*record)) return false;
    if (!dropPlaceholderState(dbPath(projectFolder(projectId), kMeshDbFile))) return false;
    setStorageProject(projectId);
    setCurrentProject(record->name, projectId);
    // The project is open by now: a settings file that cannot be written only
    // costs the choice at the next start, so it is a warning, not a failure.
    if (!setLastProjectId(projectId))
        qWarning().noquote() << QStringLiteral("[ProjectsManager] Project %1 is open, but app_settings.json could not be written.")
                                    .arg(projectId);
    return true;
}

void ProjectsManager::closeProject() {
    if (current_.id < 0) return;
    current_ = ProjectRecord{};
    emit projectClosed();
    if (currentProjectIndex() != -1) setCurrentProjectIndex(-1);
    setProjectFolderName(-1);
}

void ProjectsManager::setCurrentProject(const QString& name, int projectId) {
    const ProjectRecord* record = findRecord(projectId);
    if (record) {
        current_ = *record;
    } else {
        current_ = ProjectRecord{};
        current_.id = projectId;
        current_.name = name;
    }
    emit projectOpened(projectId);
}

void ProjectsManager::openFirstAvailable() {
    QList<ProjectRecord> sorted = projects_;
    std::sort(sorted.begin(), sorted.end(), [](const ProjectRecord& a, const ProjectRecord& b) { return a.id < b.id; });
    for (const ProjectRecord& r : sorted)
        if (r.available && openProject(r.id)) return;
}

bool ProjectsManager::adoptProject0() {
    ProjectRecord record;
    record.id = 0;
    record.name = QStringLiteral("Project 0");
    record.description = kFirstDescription;
    record.created = QDateTime::currentDateTimeUtc();
    projects_.append(record);
    nextProjectId_ = 1;
    // The mesh host may have written its own database into the folder before
    // the catalogue started; the databases still missing are built beside it.
    // An existing file is never rewritten.
    const QString folder = projectFolder(record.id);
    const QString map = dbPath(folder, kMapDbFile);
    const QString mesh = dbPath(folder, kMeshDbFile);
    bool built = true;
    if (!QFileInfo::exists(map) && !QFileInfo(map).isSymLink()) {
        built = runSqlBatch(map, mapDatabaseSchema(projectMetadataPayload(record)));
        if (built) makeOwnerOnly(map);
    }
    if (built && !QFileInfo::exists(mesh) && !QFileInfo(mesh).isSymLink()) {
        built = runSqlBatch(mesh, meshDatabaseSchema());
        if (built) makeOwnerOnly(mesh);
    }
    if (built && checkProjectDatabases(record) && writeCatalog()) return true;
    catalogUsable_ = false;
    setLastError(QStringLiteral("Existing Project0 data could not be safely migrated."));
    return false;
}

void ProjectsManager::initialize() {
    projects_.clear();
    catalogUsable_ = true;
    storage::makePrivateDirs(std::filesystem::path(dataFolder().toStdString()));
    // An install a crash interrupted is finished or undone before the catalogue is read.
    const QString recovered = recoverInterruptedInstall(dataFolder());
    if (!recovered.isEmpty()) qWarning().noquote() << QStringLiteral("[ProjectsManager] %1").arg(recovered);
    const bool catalogExisted = QFileInfo::exists(QDir(dataFolder()).filePath(QStringLiteral("projects.json")));
    if (!loadCatalog()) {
        if (catalogExisted || !catalogUsable_) return;
        if (QFileInfo(projectFolder(0)).isDir()) {
            if (!adoptProject0()) return;
        } else if (!createProject(QStringLiteral("Project 0"), kFirstDescription)) {
            return;
        }
    }
    emit projectListChanged();
    bool ok = false;
    const QJsonObject settings = readAppSettings(ok);
    const int last = ok ? projectcatalog::jsonInt(settings.value(QStringLiteral("lastProjectId")), 0) : 0;
    if (openProject(last)) return;
    openFirstAvailable();
}

#include "app/BackupInstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <utility>
#include <vector>

#include "app/BackupFiles.h"
#include "app/ProjectDatabases.h"
#include "app/ProjectsManager.h"
#include "storage/DataFolders.h"
#include "storage/PrivateDirs.h"

namespace {

const QString kNoDatabases = QStringLiteral("No map_db.sqlite or mesh_db.sqlite files found in the imported data.");

bool makeFolder(const QString& folder) {
    return storage::makePrivateDirs(std::filesystem::path(folder.toStdString()));
}

// The files of `folder` that a copy takes: each main database that exists
// with those of its side files that exist.
QStringList presentDatabaseFiles(const QString& folder) {
    QStringList out;
    const QDir dir(folder);
    for (const char* main : {kMapDbFile, kMeshDbFile}) {
        if (!QFileInfo(dir.filePath(QString::fromLatin1(main))).isFile()) continue;
        for (const QString& name : databaseSet(QString::fromLatin1(main)))
            if (QFileInfo(dir.filePath(name)).isFile()) out << name;
    }
    return out;
}

// Renames done so far, undone in reverse order on failure.
class MoveLog {
public:
    bool move(const QString& from, const QString& to) {
        if (!QFile::rename(from, to)) return false;
        moves_.emplace_back(from, to);
        return true;
    }
    void undo() {
        for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
            QFile::remove(it->first);
            QFile::rename(it->second, it->first);
        }
        moves_.clear();
    }

private:
    std::vector<std::pair<QString, QString>> moves_;
};

}  // namespace

bool swapProjectDatabases(const QString& dataFolder, const QStringList& cleared,
                          const QList<IncomingProject>& incoming, const QString& workFolder, QString& error,
                          QStringList* installed) {
    const QDir data(dataFolder);
    const QDir work(workFolder);
    // 1. Gather the new files beside the projects; nothing in place changes yet.
    QList<QPair<QString, QStringList>> gathered;
    for (const IncomingProject& project : incoming) {
        const QStringList files = presentDatabaseFiles(project.source);
        if (files.isEmpty()) continue;
        const QString folder = work.filePath(QStringLiteral("incoming/") + project.name);
        if (!makeFolder(folder)) {
            error = QStringLiteral("Cannot create data folder for %1.").arg(project.name);
            return false;
        }
        for (const QString& name : files) {
            const QString from = QDir(project.source).filePath(name);
            const QString to = QDir(folder).filePath(name);
            if (!QFile::copy(from, to)) {
                error = QStringLiteral("Cannot copy %1 to %2.").arg(from, data.filePath(project.name + "/" + name));
                return false;
            }
            restrictToOwner(to);
        }
        gathered.append({project.name, files});
    }
    if (gathered.isEmpty()) {
        error = kNoDatabases;
        return false;
    }

    // 2. Move the old files aside, 3. move the new ones in; any failure undoes both.
    MoveLog log;
    for (const QString& name : cleared) {
        const QString aside = work.filePath(QStringLiteral("previous/") + name);
        for (const QString& file : databaseFileNames()) {
            const QString path = data.filePath(name + "/" + file);
            if (!QFileInfo(path).exists()) continue;
            if (!makeFolder(aside) || !log.move(path, QDir(aside).filePath(file))) {
                log.undo();
                error = QStringLiteral("Cannot remove file: %1").arg(path);
                return false;
            }
        }
    }
    for (const auto& [name, files] : gathered) {
        const QString target = data.filePath(name);
        if (!makeFolder(target)) {
            log.undo();
            error = QStringLiteral("Cannot create data folder for %1.").arg(name);
            return false;
        }
        for (const QString& file : files) {
            const QString from = work.filePath(QStringLiteral("incoming/") + name + "/" + file);
            const QString to = QDir(target).filePath(file);
            if (QFileInfo(to).exists() || !log.move(from, to)) {
                log.undo();
                error = QStringLiteral("Cannot copy %1 to %2.").arg(from, to);
                return false;
            }
        }
        if (installed) installed->append(name);
    }
    return true;
}

bool stageProjectData(const QString& stagingRoot, QString& stagedRoot, QString& error) {
    const QString folderName = projectFolderName();
    if (folderName.isEmpty()) {
        error = QStringLiteral("No project is open.");
        return false;
    }
    const QString project = projectDataDirectoryPath();
    const QString staged = QDir(stagingRoot).filePath(folderName);
    if (!QFileInfo(project).isDir() || !makeFolder(staged)) {
        error = QStringLiteral("The current project directory is unavailable.");
        return false;
    }
    for (const QString& name : presentDatabaseFiles(project)) {
        const QString from = QDir(project).filePath(name);
        const QString to = QDir(staged).filePath(name);
        if ((QFileInfo::exists(to) && !QFile::remove(to))) {
            error = QStringLiteral("Cannot remove file: %1").arg(to);
            return false;
        }
        if (!QFile::copy(from, to)) {
            error = QStringLiteral("Cannot copy %1 to staging folder.").arg(from);
            return false;
        }
    }
    const QDir dir(staged);
    if (!QFileInfo(dir.filePath(kMapDbFile)).isFile() || !QFileInfo(dir.filePath(kMeshDbFile)).isFile()) {
        error = QStringLiteral("Both project databases are required for export.");
        return false;
    }
    stagedRoot = QFileInfo(stagingRoot).absoluteFilePath();
    return true;
}

bool installImportedProjects(const QString& importRoot, const QString& dataFolder, QString& error,
                             QStringList* installed) {
    const QStringList imported = listProjectFolders(importRoot);
    if (imported.isEmpty()) {
        error = QStringLiteral("No Project* folders found in the imported data.");
        return false;
    }
    QList<IncomingProject> incoming;
    for (const QString& name : imported) incoming.append({name, QDir(importRoot).filePath(name)});
    if (!ensureResultFolder(dataFolder, error)) return false;
    const BackupTempFolder work(dataFolder);
    if (!work.isValid()) {
        error = QStringLiteral("Cannot create temporary folder.");
        return false;
    }
    // Every project of the data folder loses its databases, also those the backup lacks.
    return swapProjectDatabases(dataFolder, listProjectFolders(dataFolder), incoming, work.path(), error, installed);
}

#include "app/BackupFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>

#include "app/ProjectDatabases.h"
#include "platform/SecureRandom.h"
#include "storage/DataFolders.h"
#include "storage/PrivateDirs.h"

namespace {

bool makeFolder(const QString& folder) {
    return storage::makePrivateDirs(std::filesystem::path(folder.toStdString()));
}

}  // namespace

QString dataFolderPath() { return cleanDataDirectoryPath(); }

QStringList databaseSet(const QString& mainFile) {
    return {mainFile, mainFile + QStringLiteral("-wal"), mainFile + QStringLiteral("-shm")};
}

QStringList databaseFileNames() {
    return databaseSet(QString::fromLatin1(kMapDbFile)) + databaseSet(QString::fromLatin1(kMeshDbFile));
}

QStringList listProjectFolders(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("Project*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

bool ensureResultFolder(const QString& folder, QString& error) {
    if (folder.trimmed().isEmpty()) {
        error = QStringLiteral("Result folder is empty.");
        return false;
    }
    if (QFileInfo(folder).isDir() || makeFolder(folder)) return true;
    error = QStringLiteral("Cannot create result folder: %1").arg(folder);
    return false;
}

bool clearProjectDatabases(const QString& projectFolder, QString& error) {
    const QDir dir(projectFolder);
    for (const QString& name : databaseFileNames()) {
        const QString file = dir.filePath(name);
        if (QFileInfo(file).exists() && !QFile::remove(file)) {
            error = QStringLiteral("Cannot remove file: %1").arg(file);
            return false;
        }
    }
    return true;
}

QString temporaryZipPath(const QString& temporaryFolder) {
    quint64 n = 0;
    platform::secureRandomBytes(reinterpret_cast<uint8_t*>(&n), sizeof n);
    return QDir(temporaryFolder).filePath(QStringLiteral("protect_zip_%1.zip").arg(n, 16, 16, QLatin1Char('0')));
}

void restrictToOwner(const QString& path) { QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner); }

BackupTempFolder::BackupTempFolder(const QString& parent) {
    const QString path = QDir(parent).filePath(
        QStringLiteral(".backup-%1.tmp").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (QDir(parent).exists() && !QFileInfo::exists(path) && makeFolder(path)) path_ = path;
}

BackupTempFolder::~BackupTempFolder() {
    if (!path_.isEmpty()) QDir(path_).removeRecursively();
}

QString BackupTempFolder::filePath(const QString& name) const { return QDir(path_).filePath(name); }

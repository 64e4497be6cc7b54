/*
 * Names, creates, clears and copies the files and folders that hold project databases, and keeps a
 * temporary folder for as long as its object lives. The functions share no state. Those with an
 * `error` parameter return false and fill it, while BackupTempFolder reports failure by leaving
 * path_ empty and setting error_.
 */
#include "app/BackupFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>
#include <system_error>

#include "app/BackupInstall.h"
#include "app/ProjectDatabases.h"
#include "platform/SecureRandom.h"
#include "storage/DataFolders.h"
#include "storage/PrivateDirs.h"

namespace {

bool makeFolder(const QString& folder, std::error_code* error = nullptr) {
    return storage::makePrivateDirs(std::filesystem::path(folder.toStdString()), error);
}

}  // namespace

QString dataFolderPath() { return cleanDataDirectoryPath(); }

// SQLite's side files belong to their main file: a.db brings a.db-journal, a.db-wal and a.db-shm.
// Handling one without the others could pair a log with the wrong database.
QStringList databaseSet(const QString& mainFile) {
    return {mainFile, mainFile + QStringLiteral("-journal"), mainFile + QStringLiteral("-wal"),
            mainFile + QStringLiteral("-shm")};
}

QStringList databaseFileNames() {
    return databaseSet(QString::fromLatin1(kMapDbFile)) + databaseSet(QString::fromLatin1(kMeshDbFile));
}

// Gives bare names, not paths, in text order, so Project10 comes before Project2.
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

// Missing files are skipped, so a call can be repeated. It stops at the first file that resists,
// with the earlier ones already gone.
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
    // Pads to 16 hex digits, so 255 ends in 00000000000000ff. Only the path is built; nothing is
    // created.
    return QDir(temporaryFolder).filePath(QStringLiteral("protect_zip_%1.zip").arg(n, 16, 16, QLatin1Char('0')));
}

bool copyOwnerOnly(const QString& from, const QString& to) {
    QFile in(from);
    QFile out(to);
    // NewOnly refuses an existing target, and this early return leaves that file alone. The
    // permissions apply from creation, before any content is written.
    if (!in.open(QIODevice::ReadOnly) ||
        !out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) break;
        if (n == 0) return out.flush();
        if (out.write(buffer.constData(), n) != n) break;
    }
    // Windows does not delete a file that is still open, so close comes first.
    out.close();
    QFile::remove(to);
    return false;
}

BackupTempFolder::BackupTempFolder(const QString& parent) {
    const QString path = QDir(parent).filePath(
        QStringLiteral(".backup-%1.tmp").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // This reason stands when the parent is missing.
    std::error_code why = std::make_error_code(std::errc::no_such_file_or_directory);
    if (QDir(parent).exists()) {
        if (QFileInfo::exists(path)) {
            why = std::make_error_code(std::errc::file_exists);
        } else if (makeFolder(path, &why)) {
            // Set only once the folder has been made here, so the destructor cannot remove one
            // that already existed.
            path_ = path;
            return;
        }
    }
    error_ = QStringLiteral("Cannot create temporary folder in %1: %2.")
                 .arg(parent, QString::fromLocal8Bit(why.message().c_str()));
}

BackupTempFolder::~BackupTempFolder() {
    // An empty path would make QDir mean the working directory, hence the first test. A folder for
    // which installJournalNames returns true is kept.
    if (!path_.isEmpty() && !installJournalNames(QFileInfo(path_).absolutePath(), path_)) QDir(path_).removeRecursively();
}

QString BackupTempFolder::filePath(const QString& name) const { return QDir(path_).filePath(name); }

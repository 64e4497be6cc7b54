/*
 * Exports, imports and restores project databases as zip archives, optionally encrypted. Each
 * operation returns early with a failure result and works in a BackupTempFolder inside the data
 * folder, so staged copies, archives and swap folders share one place. Export stages the open
 * project, zips it and then writes or encrypts the zip. Import and restore run the other way:
 * decrypt if needed, expand, then hand the expanded folder to the install functions, which alone
 * change the databases in place. A free-space probe shared through one static function object
 * feeds the checks before decrypting and expanding.
 */
#include "app/BackupOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include "app/BackupInstall.h"
#include "app/ProjectDatabases.h"
#include "platform/ZipArchive.h"

namespace {

// Import gives this one text both for a protected file with no password and for a decryption that
// fails in its header or its tag.
const QString kWrongPassword = QStringLiteral("Unable to import the file. Please check if the password is correct.");

BackupResult failure(const QString& error) { return BackupResult{false, {}, error}; }
BackupResult success(const QString& path) { return BackupResult{true, path, {}}; }

bool zipFolder(const QString& source, const QString& zipPath, QString& error) {
    std::string e;
    if (platform::zipFolder(source.toStdString(), zipPath.toStdString(), e)) return true;
    error = QString::fromStdString(e);
    return false;
}

// The function-local static is built on first use and returned by reference, so the setter and the
// readers share one object. No lock guards it: set the probe while no operation runs on a worker
// thread.
std::function<uint64_t(const std::string&)>& freeSpaceProbe() {
    static std::function<uint64_t(const std::string&)> probe;
    return probe;
}

// Both callers expand into a work folder and then copy the databases into
// the work folder of the swap: each expanded byte is written twice.
bool unzipArchive(const QString& zipPath, const QString& dest, QString& error,
                  const platform::EntryFilter& accept = {}) {
    platform::ExpansionLimits limits;
    limits.copies = 2;
    limits.freeSpace = freeSpaceProbe();
    std::string e;
    if (platform::unzipArchive(zipPath.toStdString(), dest.toStdString(), e, accept, limits)) return true;
    error = QString::fromStdString(e);
    return false;
}

// An installed probe replaces the file system's answer here as well as in unzipArchive, so one
// probe governs both the decryption check and the expansion check.
uint64_t freeBytesOf(const QString& folder) {
    const std::string path = QFile::encodeName(folder).toStdString();
    return freeSpaceProbe() ? freeSpaceProbe()(path) : platform::freeBytesOf(path);
}

// Decrypts a protected file into `zip` in the work folder `work` of the data
// folder `data`, after checking that the disk has room for it (keeping what
// an expansion keeps). A disk that fails is named as such, with the data
// folder. `failure` says what stopped it: the callers tell a wrong password
// from the rest by it.
bool decryptBackup(const QString& input, const QString& zip, const QString& password, const QString& work,
                   const QString& data, QString& error, ProtectedReadFailure& failure,
                   const ProtectProgress& progress) {
    // Handed to readProtectedFile, which supplies the byte count to test. On refusal the message
    // names the data folder rather than the temporary work folder, because the user can only act
    // on the former.
    const auto room = [&](qint64 bytes, QString& text) {
        std::string need;
        if (platform::hasRoomFor(freeBytesOf(work), static_cast<uint64_t>(bytes),
                                 platform::ExpansionLimits{}.keepFreeBytes, need))
            return true;
        text = QStringLiteral("Not enough free disk space in %1 to decrypt the backup: it needs %2.")
                   .arg(data, QString::fromStdString(need));
        return false;
    };
    ProtectedReadReport report;
    const bool ok = readProtectedFile(input, zip, password, error, progress, room, &report);
    failure = report.failure;
    // Only a write failure gets a new text here, with the system's reason when an error number was
    // reported. For every other failure the text set by readProtectedFile or by the room check
    // stands.
    if (!ok && failure == ProtectedReadFailure::Write)
        error = report.errorNumber != 0
                    ? QStringLiteral("Cannot write the decrypted backup to the disk in %1: %2.")
                          .arg(data, QString::fromLocal8Bit(std::strerror(report.errorNumber)))
                    : QStringLiteral("Cannot write the decrypted backup to the disk in %1.").arg(data);
    return ok;
}

// A protected project archive may hold only the project's own database files.
bool isDatabaseEntry(const std::string& path) {
    // The whole entry path is compared with the listed names, so an entry passes only when it
    // equals one of them exactly.
    return databaseFileNames().contains(QString::fromStdString(path));
}

}  // namespace

// An empty function brings back the file system's answer, since both users of the probe treat
// empty as not set.
void setBackupFreeSpaceProbe(std::function<uint64_t(const std::string& folder)> probe) {
    freeSpaceProbe() = std::move(probe);
}

BackupResult exportProjectBackup(const QString& outputPath, const QString& password, const ProtectProgress& progress) {
    const QFileInfo output(outputPath);
    // A path such as "backups/" is not blank but has no file name, so both parts are tested.
    if (outputPath.trimmed().isEmpty() || output.fileName().trimmed().isEmpty())
        return failure(QStringLiteral("Output file is empty."));
    QString error;
    if (!ensureResultFolder(output.absolutePath(), error)) return failure(error);
    const QString data = dataFolderPath();
    if (!QFileInfo(data).isDir()) return failure(QStringLiteral("Data folder does not exist: %1").arg(data));
    // Declared before the staged copy and the zip are made, so its destructor removes both on
    // every return below.
    const BackupTempFolder temp(data);
    if (!temp.isValid()) return failure(temp.error());

    QString stagedRoot;
    const QString zip = temporaryZipPath(temp.path());
    // The steps share `error` and the second runs only if the first succeeded, so the text belongs
    // to the step that failed.
    if (!stageProjectData(temp.filePath(QStringLiteral("stage")), stagedRoot, error) ||
        !zipFolder(stagedRoot, zip, error))
        return failure(error);
    // The file at the output path is replaced only by a complete new one.
    if (password.isEmpty()) {
        // The plain zip is read whole into memory before saving. The helper's own reason gives way
        // to a message that names the output path.
        QByteArray bytes;
        if (!readFileBytes(zip, bytes, error) || !saveFileBytes(outputPath, bytes, error))
            return failure(QStringLiteral("Cannot write backup file: %1").arg(outputPath));
    } else if (!writeProtectedFile(zip, outputPath, password, error, progress)) {
        return failure(error);
    }
    return success(outputPath);
}

BackupResult importProjectBackup(const QString& backupPath, const QString& password, const ProtectProgress& progress) {
    if (!QFileInfo(backupPath).isFile())
        return failure(QStringLiteral("Backup file does not exist: %1").arg(backupPath));
    QString error;
    const bool isProtected = isProtectedBackup(backupPath, &error);
    // The error text is tested apart from the answer: a file that could not be examined must not
    // go on as a plain zip just because the answer was false.
    if (!error.isEmpty()) return failure(error);
    if (isProtected && password.isEmpty()) return failure(kWrongPassword);
    // Refused by size before the data folder is touched or any key derivation starts.
    if (isProtected && QFileInfo(backupPath).size() > kProtectMaxFileBytes)
        return failure(protectTooLargeText(backupPath));
    const QString data = dataFolderPath();
    if (!ensureResultFolder(data, error)) return failure(error);
    const BackupTempFolder temp(data);
    if (!temp.isValid()) return failure(temp.error());

    QString archive = backupPath;
    if (isProtected) {
        archive = temporaryZipPath(temp.path());
        ProtectedReadFailure why = ProtectedReadFailure::None;
        if (!decryptBackup(backupPath, archive, password, temp.path(), data, error, why, progress)) {
            // A damaged or foreign file reads as a wrong password here, as the
            // import always told it; a read or a disk that fails is told as it is.
            const bool passwordMayBeWrong = why == ProtectedReadFailure::Header || why == ProtectedReadFailure::Decrypt;
            return failure(passwordMayBeWrong ? kWrongPassword : error);
        }
    }
    const QString import = temp.filePath(QStringLiteral("import"));
    if (!QDir().mkpath(import)) return failure(QStringLiteral("Cannot create import staging folder."));
    if (!unzipArchive(archive, import, error)) return failure(error);

    // Two layouts are accepted: Project* folders at the top of the archive, or the same folders
    // under "data". The top level wins when both exist, and the second check refuses an archive
    // that has neither.
    QString root = import;
    if (listProjectFolders(root).isEmpty()) root = QDir(import).filePath(QStringLiteral("data"));
    if (listProjectFolders(root).isEmpty())
        return failure(QStringLiteral("The selected backup does not contain Project* data folders."));
    QStringList installed;
    if (!installImportedProjects(root, data, error, &installed)) return failure(error);
    return success(data);
}

BackupResult restoreProtectedData(const QString& password, const QString& markerName, const ProtectProgress& progress) {
    if (password.isEmpty()) return failure(QStringLiteral("Password is empty."));
    const QString marker = markerName.trimmed().isEmpty() ? kProtectedMarker : markerName;
    const QString data = dataFolderPath();
    if (!QFileInfo(data).isDir()) return failure(QStringLiteral("Data folder does not exist: %1").arg(data));
    const BackupTempFolder temp(data);
    if (!temp.isValid()) return failure(temp.error());

    QStringList restored;
    int n = 0;
    // Projects are restored one after another, and a failure returns at once. Those already
    // restored stay restored and their markers are gone, so a later run takes up only the
    // remaining ones.
    for (const QString& name : listProjectFolders(data)) {
        const QString project = QDir(data).filePath(name);
        const QString markerPath = QDir(project).filePath(marker);
        if (!QFileInfo(markerPath).isFile()) continue;
        const QString zip = temporaryZipPath(temp.path());
        // The counter gives each project its own folders. It is raised in this line, so the first
        // project uses "restore-0" with "swap-1" and the second "restore-1" with "swap-2".
        const QString staged = temp.filePath(QStringLiteral("restore-%1").arg(n++));
        const QString work = temp.filePath(QStringLiteral("swap-%1").arg(n));
        QString error;
        ProtectedReadFailure why = ProtectedReadFailure::None;
        // Each step needs the result of the one before, and the chain stops at the first failure.
        // The swap clears and refills this project alone and leaves the catalogue as it is,
        // because the folder was already in the data folder.
        const bool ok = decryptBackup(markerPath, zip, password, temp.path(), data, error, why, progress) &&
                        unzipArchive(zip, staged, error, isDatabaseEntry) &&
                        swapProjectDatabases(data, {name}, {IncomingProject{name, staged}}, work, error);
        // Removed on success and failure alike, so decrypted archives do not pile up on the disk
        // while further projects are restored.
        QFile::remove(zip);
        // Only a tag that does not match blames the password; a damaged
        // marker, a full disk or a failed write is told as it is.
        if (!ok) return BackupResult{false, {}, error, why == ProtectedReadFailure::Decrypt};
        // The marker goes only after the swap has succeeded. Until then it is the source for
        // another attempt, for example with the right password.
        if (!QFile::remove(markerPath))
            return failure(QStringLiteral("Cannot remove restored backup file: %1").arg(markerPath));
        restored << QFileInfo(project).absoluteFilePath();
    }
    if (restored.isEmpty())
        return failure(QStringLiteral("No backup.zip.enc files found under Project* folders in: %1").arg(data));
    // The success path holds the absolute folders of all restored projects, separated by
    // semicolons.
    return success(restored.join(QLatin1Char(';')));
}

// Looks for the default marker name only; a restore called with another marker name works on files
// this check does not see.
bool hasProtectedData() {
    const QString data = dataFolderPath();
    if (!QFileInfo(data).isDir()) return false;
    for (const QString& name : listProjectFolders(data))
        if (QFileInfo(QDir(QDir(data).filePath(name)).filePath(kProtectedMarker)).isFile()) return true;
    return false;
}

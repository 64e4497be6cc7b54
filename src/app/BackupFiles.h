#pragma once
// The files a backup deals in: the project folders of a folder, the database
// file set of one project folder, and the temporary folders of one operation.
#include <QString>
#include <QStringList>

struct BackupResult {
    bool ok = false;
    QString path;   // the backup file, the data folder, or the restored folders joined by ";"
    QString error;  // shown to the user
    bool wrongPassword = false;  // a restore whose password did not open a marker
};

inline const QString kProtectedMarker = QStringLiteral("backup.zip.enc");

QString dataFolderPath();
// "map_db.sqlite" and "mesh_db.sqlite", each followed by its "-journal",
// "-wal" and "-shm" files: a side file left beside another database would be
// replayed into it.
QStringList databaseFileNames();
// The file names of one main database's set.
QStringList databaseSet(const QString& mainFile);
// Folders named "Project*" (any case) directly inside `folder`, in name order.
QStringList listProjectFolders(const QString& folder);

bool ensureResultFolder(const QString& folder, QString& error);
bool clearProjectDatabases(const QString& projectFolder, QString& error);
// A new "protect_zip_<16 hex digits>.zip" path inside the folder.
QString temporaryZipPath(const QString& temporaryFolder);
// Copies a file into a new one that is owner-only from its first byte:
// project databases carry network keys. An existing target is not replaced.
bool copyOwnerOnly(const QString& from, const QString& to);

// A fresh hidden folder inside `parent`, removed with all its content when
// the operation ends, successful or not, unless an install journal in
// `parent` still names it (its moved-aside originals wait for recovery).
// Inside the data folder it sits on the same file system as the projects, so
// files move in by renaming.
class BackupTempFolder {
public:
    explicit BackupTempFolder(const QString& parent);
    ~BackupTempFolder();
    BackupTempFolder(const BackupTempFolder&) = delete;
    BackupTempFolder& operator=(const BackupTempFolder&) = delete;

    bool isValid() const { return !path_.isEmpty(); }
    QString path() const { return path_; }
    QString filePath(const QString& name) const;
    // Why the folder could not be made, with the folder it was to be made in.
    QString error() const { return error_; }

private:
    QString path_;
    QString error_;
};

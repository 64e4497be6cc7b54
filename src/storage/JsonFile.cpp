/*
 * Keeps a JSON document either as a row of the map database or as a plain file, the choice
 * following from the table and row id that the path's file name gives. A load tries the database
 * row first and turns to file copies only when no row was found; a copy found in an older place is
 * then written to the present one. A damaged row or file ends the load with `unreadable` set, so
 * that callers can tell it from a document that does not exist. Saving takes the same decision, so
 * both directions must classify names alike.
 */
#include "storage/JsonFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>

#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/MapDatabase.h"
#include "storage/PrivateDirs.h"

namespace {

// Either folder can be empty, so callers test the result before joining a file name to it; an
// empty one would give a path relative to the working directory.
QString folderFor(const LogicalName& name) {
    return name.global ? cleanDataDirectoryPath() : projectDataDirectoryPath();
}

// Depends on the name alone, not on the path the document was opened with, which is why a save can
// compare the two places.
QString currentLocation(const LogicalName& name) {
    if (!name.known) return {};
    const QString folder = folderFor(name);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name.fileName);
}

// Where the file lay before the data folder (global names) or before the
// per-project folders (other known names) existed.
QString legacyParentLocation(const QString& path, const LogicalName& name) {
    if (!name.known) return {};
    // cdUp() changes `dir` itself, so once a test has passed, `dir` is already the parent folder.
    // A global "/app/data/x.json" gives "/app/x.json"; a path whose folder is not "data" has no
    // older place.
    QDir dir = QFileInfo(path).absoluteDir();
    if (name.global) {
        if (dir.dirName().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0 || !dir.cdUp()) return {};
        return dir.filePath(name.fileName);
    }
    // Two levels are checked but only one is left: with project folder "P1", "/app/data/P1/x.json"
    // gives "/app/data/x.json". The second check makes sure that the parent really is the data
    // folder and not some unrelated directory.
    const QString projectFolder = projectFolderName();
    if (projectFolder.isEmpty() || dir.dirName().compare(projectFolder, Qt::CaseInsensitive) != 0 || !dir.cdUp()) {
        return {};
    }
    if (dir.dirName().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0) return {};
    return dir.filePath(name.fileName);
}

// The shared application-data folder of the older installations. Only the
// environment variable names it here: this platform has no such folder.
QString programDataLocation(const LogicalName& name) {
    if (!name.known || !name.global) return {};
    const QString base = qEnvironmentVariable("PROGRAMDATA");
    if (base.isEmpty()) return {};
    return QDir(base).filePath(QStringLiteral("Palvorin/Palvorin/") + name.fileName);
}

// Works on the text only, so it also serves for paths that do not exist yet. Symbolic links are
// not resolved: two links to one file count as different paths.
QString absoluteClean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Case-sensitive: the file system here tells names apart by case.
bool samePath(const QString& a, const QString& b) { return absoluteClean(a) == absoluteClean(b); }

bool fileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// The first existing copy of the document: its own path, then its older
// locations.
QString findExistingCopy(const QString& path, const LogicalName& name) {
    // The order is the priority: a copy at the document's own path hides both older ones.
    for (const QString& candidate : {path, legacyParentLocation(path, name), programDataLocation(name)}) {
        if (fileExists(candidate)) return candidate;
    }
    return {};
}

// Reads and parses a file. A file that does not hold JSON is reported and
// counts as a failed load, so no caller mistakes it for an empty document
// and writes one over it.
bool readJsonFile(const QString& path, QByteArray& bytes, QJsonDocument& document) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Failed to open file for reading:" << path;
        return false;
    }
    bytes = file.readAll();
    file.close();
    QJsonParseError err;
    QJsonDocument parsed = QJsonDocument::fromJson(bytes, &err);
    // Zero bytes are a parse error too, so an empty file is refused like a damaged one.
    if (err.error != QJsonParseError::NoError) {
        qWarning().noquote() << "File is not valid JSON and was left unchanged:" << path;
        return false;
    }
    // Assigned only after a clean parse; on failure the caller's document keeps its former
    // content.
    document = parsed;
    return true;
}

// Written whole or not at all: a temporary file replaces the target only
// once every byte is on disk.
bool writePlainFile(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    // The folder has to exist first, because QSaveFile creates its temporary file beside the
    // target.
    if (!storage::makePrivateDirs(std::filesystem::path(folder.toStdString()))) {
        qWarning().noquote() << "Failed to create directory for file:" << path;
        return false;
    }
    QSaveFile file(path);
    // With the fallback on, QSaveFile would write straight into the target when it cannot create a
    // temporary file, and an interrupted write could then leave half a document.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Failed to open file for writing:" << path;
        return false;
    }
    // Set before the first byte is written, so the content is not readable by other users even
    // while it is still in the temporary file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write skips commit(), and the old target stays as it was.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning().noquote() << "Failed to write complete file:" << path;
        file.cancelWriting();
        return false;
    }
    return true;
}

bool removeFile(const QString& path) {
    if (QFile::remove(path)) return true;
    qWarning().noquote() << "Failed to remove legacy file:" << path;
    return false;
}

// NotFound lets the caller go on to older files, and also covers a database that could not be
// opened. Refused must stop that search.
enum class RowLoad { NotFound, Found, Refused };

RowLoad loadMapRow(JsonFile& file, const LogicalName& name, int rowId) {
    storage::SqliteConnection db;
    if (!openMapDatabase(db, name.table)) return RowLoad::NotFound;
    // A failure here is only logged; the row is then read in the form it has.
    if (!normalizeMapRow(db.get(), name.table, rowId)) {
        qWarning().noquote() << "Failed to normalize SQLite map payloads:" << name.table
                             << QString::fromStdString(db.errorText());
    }
    QJsonDocument stored;
    switch (readMapRow(db.get(), name.table, rowId, stored)) {
    case MapRowRead::Missing:
        return RowLoad::NotFound;
    case MapRowRead::NotJson:
        // The row stays as it is, and no older file may take its place.
        qWarning().noquote() << "SQLite map payload is not valid JSON:" << name.table << rowId;
        file.document = {};
        return RowLoad::Refused;
    case MapRowRead::Found:
        break;
    }
    file.document = unwrapMapPayload(name.table, stored);
    db.close();
    // Reached only when the row was read and holds JSON. From then on the row is the document, and
    // leftover files would only be stale copies.
    removeLegacyDataFiles(file.path);
    return RowLoad::Found;
}

bool loadPlainFile(JsonFile& file, const LogicalName& name) {
    const QString source = findExistingCopy(file.path, name);
    if (source.isEmpty()) return false;
    QByteArray bytes;
    if (!readJsonFile(source, bytes, file.document)) {
        // Tells a damaged file from an absent one, for which the function returns false with the
        // flag still clear.
        file.unreadable = true;
        return false;
    }
    if (!samePath(source, file.path)) {
        // The document is already in memory, so a failed move does not fail the load. The source
        // stays and is found again next time.
        if (!writePlainFile(file.path, bytes)) {
            qWarning().noquote() << "Failed to migrate file to:" << file.path;
        } else if (source == legacyParentLocation(file.path, name)) {
            removeFile(source);
        }
    }
    return true;
}

}  // namespace

// A known relative name such as "sub/x.json" becomes the folder plus "x.json". If the folder is
// not known, the path stays as given.
JsonFile::JsonFile(const QString& name) : path(name) {
    const LogicalName logical = classifyName(name);
    if (!logical.known || QFileInfo(name).isAbsolute()) return;
    const QString folder = folderFor(logical);
    if (!folder.isEmpty()) path = QDir(folder).filePath(logical.fileName);
}

// Deletes the document's own path along with the older ones, so call it only when the content is
// held in the database.
void removeLegacyDataFiles(const QString& path) {
    const LogicalName name = classifyName(path);
    QStringList targets;
    for (const QString& candidate :
         {path, legacyParentLocation(path, name), programDataLocation(name), currentLocation(name)}) {
        if (candidate.isEmpty()) continue;
        const QString absolute = absoluteClean(candidate);
        // Different spellings can lead to one file, and comparing the cleaned absolute paths lists
        // it once.
        if (!targets.contains(absolute)) targets.append(absolute);
    }
    for (const QString& target : targets) {
        if (QFileInfo::exists(target)) removeFile(target);
    }
}

bool loadJsonFile(JsonFile& file) {
    // The same object may be loaded repeatedly, so an earlier failure must not linger.
    file.unreadable = false;
    const LogicalName name = classifyName(file.path);
    const int rowId = rowIdFor(name);
    // Without a row id there is no area to load for. The document is emptied so that a previous
    // area's content does not pass for this one's.
    if (name.areaKeyed && rowId < 0) {
        file.document = {};
        return false;
    }
    if (name.table.isEmpty() || rowId < 0) return loadPlainFile(file, name);

    // The area index is first built from other data; only if that fails is the stored row tried.
    if (name.table == QLatin1String("area_data") && buildAreaIndex(file.document)) {
        removeLegacyDataFiles(file.path);
        return true;
    }
    switch (loadMapRow(file, name, rowId)) {
    case RowLoad::Found:
        return true;
    case RowLoad::Refused:
        file.unreadable = true;
        return false;
    case RowLoad::NotFound:
        break;
    }
    // Area-keyed documents move into the database only with the settings
    // load's migration.
    if (name.areaKeyed) {
        file.document = {};
        return false;
    }
    const QString source = findExistingCopy(file.path, name);
    if (source.isEmpty()) return false;
    QByteArray bytes;
    if (!readJsonFile(source, bytes, file.document)) {
        file.unreadable = true;
        return false;
    }
    // The load succeeds even if the row cannot be written, since the document has been parsed
    // already.
    if (!writeMapRow(file.path, bytes)) {
        qWarning().noquote() << "Failed to migrate JSON payload into SQLite for:" << file.path;
    }
    return true;
}

bool saveJsonFile(const JsonFile& file) {
    const LogicalName name = classifyName(file.path);
    const int rowId = rowIdFor(name);
    if (name.areaKeyed && rowId < 0) return false;
    const QByteArray text = file.document.toJson(QJsonDocument::Indented);
    if (!name.table.isEmpty() && rowId >= 0) return writeMapRow(file.path, text);

    bool ok = writePlainFile(file.path, text);
    const QString legacy = legacyParentLocation(file.path, name);
    if (fileExists(legacy) && !samePath(legacy, file.path) && !removeFile(legacy)) ok = false;
    const QString current = currentLocation(name);
    // A known name opened by an absolute path elsewhere is written twice, there and in its data
    // folder. Either failure makes the result false.
    if (!current.isEmpty() && !samePath(current, file.path) && !writePlainFile(current, text)) ok = false;
    return ok;
}

bool readMapTableDocuments(const JsonFile& file, QList<MapTableDocument>& documents) {
    const LogicalName name = classifyName(file.path);
    if (!name.areaKeyed) return false;
    const QString dbPath = QString::fromStdString(DatabaseConfig::instance().mapDbPath);
    // No database yet means no stored areas, which is a valid empty answer and not a failure.
    if (!QFileInfo::exists(dbPath)) {
        documents.clear();
        return true;
    }
    storage::SqliteConnection db;
    if (!db.open(dbPath.toStdString(), SQLITE_OPEN_READONLY)) {
        qWarning().noquote() << "Failed to open SQLite map DB:" << dbPath << QString::fromStdString(db.errorText());
        return false;
    }
    bool checked = false;
    // `checked` separates a table known to be absent from a check that failed. After a failed
    // check the SELECT below is still tried, and its own error decides.
    if (!mapTableExists(db.get(), name.table, checked) && checked) {
        documents.clear();
        return true;
    }
    storage::SqliteStatement st(
        db.get(), QStringLiteral("SELECT id, payload_json FROM %1 ORDER BY id ASC;").arg(name.table).toStdString());
    if (!st.ok()) {
        qWarning().noquote() << "Failed to prepare SQLite map row read:" << name.table
                             << QString::fromStdString(db.errorText());
        return false;
    }
    // Collected aside, so a read that breaks off halfway leaves the caller's list untouched.
    QList<MapTableDocument> read;
    const bool complete = forEachMapRow(st.get(), [&](int id, const QByteArray& payload) {
        QJsonParseError err;
        const QJsonDocument stored = QJsonDocument::fromJson(payload, &err);
        if (err.error != QJsonParseError::NoError) {
            qWarning().noquote() << "SQLite map payload is not valid JSON:" << name.table << id;
            // Skips just this row; the call can still return true with fewer documents than there
            // are rows.
            return;
        }
        read.append({id, unwrapMapPayload(name.table, stored)});
    });
    if (!complete) {
        qWarning().noquote() << "Failed to read SQLite map rows:" << name.table << QString::fromStdString(db.errorText());
        return false;
    }
    documents = read;
    return true;
}

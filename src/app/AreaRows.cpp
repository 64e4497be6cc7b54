// The area list in the map database, the area index and its legacy files.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include "app/AreasManager.h"
#include "storage/DataFolders.h"
#include "storage/JsonFile.h"
#include "storage/MapDatabase.h"
#include "storage/SqliteHandles.h"

namespace {

const QString kIndexName = QStringLiteral("_area_data.json");

}  // namespace

// Reports rows in ascending id order. False means that the database could not be read or that no
// row was usable; the caller cannot tell which.
bool AreasManager::readAreaRows(const std::function<void(const QString& name, int id, int projectId)>& report) {
    storage::SqliteConnection db;
    // Opening the area table also folds the older template_file_data into it.
    if (!openMapDatabase(db, QStringLiteral("area_file_data"))) return false;
    storage::SqliteStatement st(db.get(), "SELECT id, payload_json FROM area_file_data ORDER BY id ASC;");
    if (!st.ok()) return false;
    bool any = false;
    forEachMapRow(st.get(), [&](int id, const QByteArray& payload) {
        const QJsonDocument doc = QJsonDocument::fromJson(payload);
        // Leaves only the lambda: a damaged row is skipped and does not count towards the return
        // value.
        if (!doc.isObject()) return;
        const QJsonObject record = doc.object();
        QString name = record.value(QLatin1String("area_name")).toString();
        if (name.isEmpty()) name = QStringLiteral("Area %1").arg(id);
        // The id is the row's own, not the payload's area_id. A missing or non-numeric project_id
        // becomes 0.
        report(name, id, record.value(QLatin1String("project_id")).toInt(0));
        any = true;
    });
    return any;
}

// Rebuilds the whole index from areas_, so an area no longer in that list drops out of it.
void AreasManager::writeAreaIndex() {
    QJsonArray list;
    for (const AreaRecord& area : areas_) {
        list.append(QJsonObject{{QStringLiteral("id"), area.id},
                                {QStringLiteral("name"), area.name},
                                {QStringLiteral("project_id"), area.projectId}});
    }
    JsonFile file(kIndexName);
    file.document = QJsonDocument(
        QJsonObject{{QStringLiteral("areas"), list}, {QStringLiteral("areaIdCounter"), areaIdCounter_}});
    saveJsonFile(file);  // a failed index write is not fatal: the rows are the truth
    removeLegacyAreaIndexFiles();
}

void AreasManager::removeLegacyAreaIndexFiles() {
    QStringList candidates;
    // The bare name resolves against the working directory. If that is also the data directory,
    // cleaning the paths makes both spellings equal and the file is listed once.
    for (const QString& path : {QFileInfo(kIndexName).absoluteFilePath(), QDir(dataDirectoryPath()).filePath(kIndexName),
                                QDir(projectDataDirectoryPath()).filePath(kIndexName)}) {
        const QString clean = QDir::cleanPath(path);
        if (!candidates.contains(clean)) candidates.append(clean);
    }
    // A folder of that name is left alone, and a failed removal is ignored; the next index write
    // tries again.
    for (const QString& path : candidates)
        if (QFileInfo(path).isFile()) QFile::remove(path);
}

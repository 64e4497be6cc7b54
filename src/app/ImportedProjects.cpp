/*
 * Brings the project catalogue in line with folders an import has installed. The catalogue is read
 * first, missing projects are appended from their own metadata and removed ones revived, then the
 * next free id is raised and the file replaced in one write.
 */
#include "app/ImportedProjects.h"

#include <QDir>

#include <algorithm>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/ProjectCatalog.h"
#include "app/ProjectDatabases.h"

namespace {

// Starts from usable defaults, such as "Project 12" for id 12, and overrides each field only with
// a sound value. Unreadable metadata therefore still yields a complete record.
ProjectRecord recordFromMetadata(int id, const QString& projectFolder) {
    ProjectRecord r;
    r.id = id;
    r.name = QStringLiteral("Project %1").arg(id);
    r.description = r.name;
    r.created = QDateTime::currentDateTimeUtc();
    const std::string payload = readProjectPayload(QDir(projectFolder).filePath(QString::fromLatin1(kMapDbFile)));
    const QJsonObject project =
        QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object().value(QStringLiteral("project")).toObject();
    const QString name = project.value(QStringLiteral("name")).toString().trimmed();
    const QString description = project.value(QStringLiteral("description")).toString().trimmed();
    const QDateTime created =
        QDateTime::fromString(project.value(QStringLiteral("created")).toString(), Qt::ISODate);
    // The limits are those parseCatalog enforces: one overlong name written here would make it
    // reject the whole catalogue at the next read.
    if (!name.isEmpty() && name.size() <= projectcatalog::kMaxNameLength) r.name = name;
    if (description.size() <= projectcatalog::kMaxDescriptionLength && !description.isEmpty()) r.description = description;
    if (created.isValid()) r.created = created.toUTC();
    return r;
}

bool readCatalog(const QString& path, projectcatalog::Catalog& catalog) {
    QFile file(path);
    // An absent file counts as an empty catalogue, so a first import can create it.
    if (!file.exists()) return true;
    return file.open(QIODevice::ReadOnly) &&
           projectcatalog::parseCatalog(file.readAll(), catalog) == projectcatalog::ParseResult::Ok;
}

}  // namespace

bool importCatalogReadable(const QString& dataFolder) {
    projectcatalog::Catalog catalog;
    return readCatalog(projectcatalog::catalogPath(dataFolder), catalog);
}

bool addImportedProjectsToCatalog(const QString& dataFolder, const QStringList& folderNames) {
    const QString path = projectcatalog::catalogPath(dataFolder);
    projectcatalog::Catalog catalog;
    if (!readCatalog(path, catalog)) return false;
    for (const QString& name : folderNames) {
        bool numeric = false;
        const int id = name.mid(7).toInt(&numeric, 10);
        // Only the canonical spelling passes: "Project7" gives 7 and "7" matches, while
        // "Project007" also gives 7 but "007" does not match and is skipped.
        if (!name.startsWith(QStringLiteral("Project")) || !numeric || id < 0 || name.mid(7) != QString::number(id))
            continue;
        auto it = std::find_if(catalog.projects.begin(), catalog.projects.end(),
                               [id](const ProjectRecord& r) { return r.id == id; });
        if (it == catalog.projects.end()) {
            catalog.projects.append(recordFromMetadata(id, QDir(dataFolder).filePath(name)));
        } else if (!it->available) {
            // Both fields change together, since a record that is available and still has a
            // deletion time fails the catalogue's soundness check. The name and description
            // already listed are kept.
            it->available = true;
            it->deleted = QDateTime();
        }
    }
    // Ids appended above may lie beyond the stored counter; folders on disk that no record lists
    // are taken into account next.
    for (const ProjectRecord& r : catalog.projects)
        if (r.id >= catalog.nextProjectId) catalog.nextProjectId = r.id + 1;
    catalog.nextProjectId = projectcatalog::reserveFolderIds(dataFolder, catalog.nextProjectId);
    return projectcatalog::writeJsonFileAtomically(path, projectcatalog::catalogToJson(catalog));
}

#include "app/ProjectsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

#include "app/ProjectCatalog.h"
#include "storage/DataFolders.h"

namespace {

const QString kCatalogFile = QStringLiteral("projects.json");
const QString kSettingsFile = QStringLiteral("app_settings.json");
const QString kLastProjectId = QStringLiteral("lastProjectId");
const QString kLastAreaIds = QStringLiteral("lastAreaIdByProject");

QString dataFile(const QString& name) { return QDir(ProjectsManager::dataFolder()).filePath(name); }

}  // namespace

ProjectsManager::ProjectsManager(QObject* parent) : QObject(parent) {}

QList<ProjectRecord> ProjectsManager::availableProjects() const {
    QList<ProjectRecord> out;
    for (const ProjectRecord& r : projects_)
        if (r.available) out.append(r);
    return out;
}

QString ProjectsManager::dataFolder() { return cleanDataDirectoryPath(); }

QString ProjectsManager::projectFolder(int projectId) {
    return QDir(dataFolder()).filePath(QStringLiteral("Project%1").arg(projectId));
}

bool ProjectsManager::loadCatalog() {
    QFile file(dataFile(kCatalogFile));
    if (!file.exists()) return false;
    if (!file.open(QIODevice::ReadOnly)) {
        catalogUsable_ = false;
        setLastError(QStringLiteral("The project catalog cannot be opened."));
        return false;
    }
    projectcatalog::Catalog catalog;
    switch (projectcatalog::parseCatalog(file.readAll(), catalog)) {
    case projectcatalog::ParseResult::Malformed:
        catalogUsable_ = false;
        setLastError(QStringLiteral("The malformed project catalog was preserved and project changes are disabled."));
        return false;
    case projectcatalog::ParseResult::BadEntry:
        projects_.clear();
        catalogUsable_ = false;
        setLastError(QStringLiteral("The project catalog contains invalid or duplicate entries."));
        return false;
    case projectcatalog::ParseResult::Ok:
        break;
    }
    projects_ = catalog.projects;
    nextProjectId_ = projectcatalog::reserveFolderIds(dataFolder(), catalog.nextProjectId);
    return true;
}

bool ProjectsManager::writeCatalog() {
    const projectcatalog::Catalog catalog{nextProjectId_, projects_};
    if (writeJsonFileAtomically(dataFile(kCatalogFile), projectcatalog::catalogToJson(catalog))) return true;
    setLastError(QStringLiteral("The project catalog could not be written."));
    return false;
}

QJsonObject ProjectsManager::readAppSettings(bool& ok) {
    ok = false;
    QFile file(dataFile(kSettingsFile));
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) return {};
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            qWarning().noquote() << "[ProjectsManager] Malformed app_settings.json was preserved; using startup fallbacks.";
            return {};
        }
        ok = true;
        return doc.object();
    }
    QJsonObject fresh;
    fresh.insert(kLastProjectId, 0);
    fresh.insert(kLastAreaIds, QJsonObject());
    ok = writeJsonFileAtomically(file.fileName(), fresh);
    return fresh;
}

bool ProjectsManager::setLastProjectId(int projectId) {
    bool ok = false;
    QJsonObject settings = readAppSettings(ok);
    // A settings file that cannot be read or parsed is kept for the user to repair.
    if (!ok && QFileInfo::exists(dataFile(kSettingsFile))) return true;
    settings.insert(kLastProjectId, projectId);
    if (!settings.value(kLastAreaIds).isObject()) settings.insert(kLastAreaIds, QJsonObject());
    return writeJsonFileAtomically(dataFile(kSettingsFile), settings);
}

bool ProjectsManager::setLastAreaId(int projectId, int areaId) {
    if (projectId < 0 || areaId < 0) return false;
    bool ok = false;
    QJsonObject settings = readAppSettings(ok);
    if (!ok) return false;
    QJsonObject map = settings.value(kLastAreaIds).toObject();
    map.insert(QString::number(projectId), areaId);
    settings.insert(kLastAreaIds, map);
    return writeJsonFileAtomically(dataFile(kSettingsFile), settings);
}

bool ProjectsManager::clearLastAreaId(int projectId, int areaId) {
    if (projectId < 0) return false;
    bool ok = false;
    QJsonObject settings = readAppSettings(ok);
    if (!ok) return false;
    QJsonObject map = settings.value(kLastAreaIds).toObject();
    const QString key = QString::number(projectId);
    if (areaId >= 0 && projectcatalog::jsonInt(map.value(key), -1) != areaId) return true;
    map.remove(key);
    settings.insert(kLastAreaIds, map);
    return writeJsonFileAtomically(dataFile(kSettingsFile), settings);
}

bool ProjectsManager::writeJsonFileAtomically(const QString& path, const QJsonObject& object) {
    return projectcatalog::writeJsonFileAtomically(path, object);
}

void ProjectsManager::setLastError(const QString& text) {
    lastError_ = text;
    qCritical().noquote() << "[ProjectsManager]" << text;
}

ProjectRecord* ProjectsManager::findRecord(int projectId) {
    for (ProjectRecord& r : projects_)
        if (r.id == projectId) return &r;
    return nullptr;
}

std::string projectMetadataPayload(const ProjectRecord& record) {
    QJsonObject project;
    project.insert(QStringLiteral("id"), record.id);
    project.insert(QStringLiteral("name"), record.name);
    project.insert(QStringLiteral("description"), record.description);
    project.insert(QStringLiteral("created"), projectcatalog::utcText(record.created));
    QJsonObject payload;
    payload.insert(QStringLiteral("project"), project);
    return QJsonDocument(payload).toJson(QJsonDocument::Compact).toStdString();
}

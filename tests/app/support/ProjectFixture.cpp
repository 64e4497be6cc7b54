#include "support/ProjectFixture.h"

#include <QDateTime>
#include <QJsonDocument>

#include "app/ProjectDatabases.h"
#include "app/ProjectsManager.h"

namespace apptest {

ProjectFixture::ProjectFixture() : dir_(std::make_unique<testsupport::TempExecutableDir>()) {
    std::filesystem::create_directories(data());
}

void ProjectFixture::writeData(const std::string& name, const std::string& bytes) const {
    testsupport::TempExecutableDir::write(data() / name, bytes);
}

std::string ProjectFixture::readData(const std::string& name) const {
    return testsupport::TempExecutableDir::read(data() / name);
}

QJsonObject ProjectFixture::readJson(const std::string& name) const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(readData(name))).object();
}

void ProjectFixture::makeProjectDatabases(int id) const {
    ProjectRecord record;
    record.id = id;
    record.name = QStringLiteral("Project %1").arg(id);
    record.created = QDateTime::currentDateTimeUtc();
    ProjectsManager manager;
    const QString folder = QString::fromStdString(project(id).string());
    if (!manager.initializeProjectDatabases(record, folder)) throw std::runtime_error("project databases");
}

std::string catalogEntry(int id, const std::string& name, bool available, const std::string& deleted) {
    return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
           "\",\"description\":\"d\",\"created\":\"2025-03-01T08:15:30Z\",\"available\":" +
           (available ? "true" : "false") + ",\"deleted\":" + (deleted.empty() ? "null" : "\"" + deleted + "\"") +
           "}";
}

std::string catalogText(int nextId, const std::string& entries) {
    return "{\"nextProjectId\":" + std::to_string(nextId) + ",\"projects\":[" + entries + "]}";
}

}  // namespace apptest

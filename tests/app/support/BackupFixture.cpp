#include "support/BackupFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

#include "app/ProjectDatabases.h"

namespace apptest {

BackupFixture::BackupFixture() {
    manager.initialize();
    if (manager.currentProjectId() != 0) throw std::runtime_error("project 0 did not open");
    std::filesystem::create_directories(out(""));
}

std::map<std::string, std::string> BackupFixture::snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data()))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), data()).string()] = testsupport::TempExecutableDir::read(e.path());
    return files;
}

bool BackupFixture::noTemporaryFolders() const {
    for (const auto& e : std::filesystem::directory_iterator(data()))
        for (const char* prefix : {".backup-", ".project-", ".install-journal"})
            if (e.path().filename().string().rfind(prefix, 0) == 0) return false;
    return true;
}

std::vector<testsupport::ZipEntry> BackupFixture::databaseEntries(const std::string& prefix, const std::string& tag) const {
    const std::filesystem::path folder = out("databases-" + tag);
    if (!std::filesystem::exists(folder / "map_db.sqlite")) {
        ProjectRecord record;
        record.id = 1;
        record.name = QString::fromStdString(tag);
        record.created = QDateTime::currentDateTimeUtc();
        if (!ProjectsManager().initializeProjectDatabases(record, q(folder))) throw std::runtime_error("databases");
    }
    return {{prefix + "map_db.sqlite", testsupport::TempExecutableDir::read(folder / "map_db.sqlite")},
            {prefix + "mesh_db.sqlite", testsupport::TempExecutableDir::read(folder / "mesh_db.sqlite")}};
}

std::string BackupFixture::tagOf(const std::filesystem::path& folder) {
    const std::string payload = readProjectPayload(q(folder / "map_db.sqlite"));
    const QJsonObject project =
        QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object().value("project").toObject();
    return project.value("name").toString().toStdString();
}

}  // namespace apptest

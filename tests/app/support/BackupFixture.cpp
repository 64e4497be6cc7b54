#include "support/BackupFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

namespace {

// Sets or clears the immutable flag of a folder; false when the system refuses.
bool setImmutable(const std::filesystem::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

FolderRefusingEntries::FolderRefusingEntries(const std::filesystem::path& folder)
    : folder_(folder), perms_(std::filesystem::status(folder).permissions()) {
    if (::geteuid() == 0)
        immutable_ = setImmutable(folder, true);
    else
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::filesystem::path probe = folder / "probe";
    if (::mkdir(probe.c_str(), 0700) == 0)
        ::rmdir(probe.c_str());
    else
        reason = std::strerror(errno);
}

FolderRefusingEntries::~FolderRefusingEntries() {
    if (immutable_) setImmutable(folder_, false);
    std::filesystem::permissions(folder_, perms_);
}

}  // namespace apptest

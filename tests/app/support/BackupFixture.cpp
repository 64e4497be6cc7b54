#include "support/BackupFixture.h"

#include <stdexcept>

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
        if (e.path().filename().string().rfind(".backup-", 0) == 0) return false;
    return true;
}

}  // namespace apptest

/*
 * Points the process-wide executable folder, project and area settings at a new temporary folder,
 * and resets them before deleting it. Two live objects would overwrite each other's settings, so
 * use one at a time.
 */
#include "support/TempExecutableDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/ExecutableDir.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"

namespace testsupport {

TempExecutableDir::TempExecutableDir(const std::filesystem::path& base) {
    std::string tmpl = (base / "tavrix-storage-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so tmpl holds the real path afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    platform::setExecutableDirForTesting(root_.string());
    setCurrentProjectIndex(0);
    setProjectFolderName(0);
    currentAreaId = -1;
    reloadDatabaseConfigForTesting();
}

TempExecutableDir::~TempExecutableDir() {
    platform::setExecutableDirForTesting("");
    setCurrentProjectIndex(0);
    setProjectFolderName(0);
    currentAreaId = -1;
    reloadDatabaseConfigForTesting();
    std::error_code ec;
    // The error code form does not throw on a failed delete, as a destructor must not.
    std::filesystem::remove_all(root_, ec);
}

void TempExecutableDir::write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string TempExecutableDir::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testsupport

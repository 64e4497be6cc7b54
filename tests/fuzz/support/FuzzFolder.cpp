/*
 * Gives the storage harnesses one temporary directory per process. The first instance() call makes
 * it and registers it as the executable's folder before it reloads the database settings, so the
 * reload looks in an empty folder. Between inputs clear() empties the directory.
 */
#include "support/FuzzFolder.h"

#include <QtGlobal>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/ExecutableDir.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "support/Quiet.h"

namespace fuzz {

namespace fs = std::filesystem;

FuzzFolder& FuzzFolder::instance() {
    static FuzzFolder folder;
    return folder;
}

FuzzFolder::FuzzFolder() {
    silenceStandardStreams();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    // mkdtemp replaces the six X's in place, so the template must be a writable string and root_
    // is copied only afterwards.
    std::string tmpl = (base / "tavrix-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    platform::setExecutableDirForTesting(root_.string());
    clear();
    // Once: every reload keeps its record for the rest of the process.
    reloadDatabaseConfigForTesting();
}

FuzzFolder::~FuzzFolder() {
    platform::setExecutableDirForTesting("");
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void FuzzFolder::clear() {
    std::error_code ec;
    // Only the entries go: root_ itself must stay, because its path remains registered as the
    // executable's folder.
    for (const auto& entry : fs::directory_iterator(root_, ec)) fs::remove_all(entry.path(), ec);
    setCurrentProjectIndex(0);
    setProjectFolderName(0);
    currentAreaId = -1;
}

void FuzzFolder::write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool FuzzFolder::read(const fs::path& file, std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    // On false, bytes keeps its old content; an existing empty file gives true and empty bytes.
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace fuzz

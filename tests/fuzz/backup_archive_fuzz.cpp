// Backup import of an archive: entry names, kinds and contents as a hostile
// tool could write them, expanded in process into a data folder that already
// holds a project.
//
// Input: the archive's bytes.
//
// Nothing is ever written outside the data folder. An import that fails
// leaves every file of the data folder as it was; one that succeeds leaves
// only database files in the project folders, and no temporary folder stays.
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/BackupOperations.h"
#include "support/FuzzFolder.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
        std::string bytes;
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) std::abort();
        if (it->is_regular_file()) fuzz::FuzzFolder::read(it->path(), bytes);
        files[name + (it->is_directory() ? "/" : "")] = bytes;
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzFolder& folder = fuzz::FuzzFolder::instance();
    folder.clear();
    const fs::path backup = folder.root() / "backup.zip";
    fuzz::FuzzFolder::write(backup, std::string(reinterpret_cast<const char*>(data), size));
    fuzz::FuzzFolder::write(folder.project() / "map_db.sqlite", "old map");
    fuzz::FuzzFolder::write(folder.project() / "mesh_db.sqlite", "old mesh");
    fuzz::FuzzFolder::write(folder.project() / "notes.txt", "kept");
    const auto before = filesBelow(folder.data());

    const BackupResult result = importProjectBackup(QString::fromStdString(backup.string()), QString());

    // Only the backup and the data folder lie in the root, before and after.
    for (const auto& entry : fs::directory_iterator(folder.root()))
        if (entry.path() != backup && entry.path() != folder.data()) std::abort();
    const auto after = filesBelow(folder.data());
    if (!result.ok) {
        if (result.error.isEmpty() || after != before) std::abort();
        return 0;
    }
    for (const auto& [name, bytes] : after) {
        if (name.rfind(".backup-", 0) == 0) std::abort();
        const fs::path p(name);
        if (name.back() == '/' || p.filename() == "notes.txt" || p.filename() == "projects.json") continue;
        const std::string file = p.filename().string();
        if (file.rfind("map_db.sqlite", 0) != 0 && file.rfind("mesh_db.sqlite", 0) != 0) std::abort();
    }
    return 0;
}

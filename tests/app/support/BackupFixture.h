#pragma once
// A data folder with an open first project, for the backup operations.
#include <QString>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/ProjectsManager.h"
#include "support/CraftedZip.h"
#include "support/ProjectFixture.h"

namespace apptest {

class BackupFixture : public ProjectFixture {
public:
    // Runs the start-up, which builds and opens project 0.
    BackupFixture();

    ProjectsManager manager;
    std::filesystem::path out(const std::string& name) const { return data().parent_path() / "out" / name; }
    static QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

    // Every file below the data folder with its bytes, temporary folders included.
    std::map<std::string, std::string> snapshot() const;
    // True when no temporary folder of an operation (nor an install journal)
    // is left in the data folder.
    bool noTemporaryFolders() const;

    // A sound pair of project databases whose project name is `tag`, as
    // archive entries under `prefix` (such as "Project1/").
    std::vector<testsupport::ZipEntry> databaseEntries(const std::string& prefix, const std::string& tag) const;
    // The project name in a folder's map database; empty when it cannot be read.
    static std::string tagOf(const std::filesystem::path& folder);
};

// A folder that takes no new entry while the object lives: read-only for a
// user, immutable for root, whom permissions do not stop. `reason` is what
// the system answers to a folder made there; empty when it could not be locked.
class FolderRefusingEntries {
public:
    explicit FolderRefusingEntries(const std::filesystem::path& folder);
    ~FolderRefusingEntries();
    FolderRefusingEntries(const FolderRefusingEntries&) = delete;
    FolderRefusingEntries& operator=(const FolderRefusingEntries&) = delete;

    std::string reason;

private:
    std::filesystem::path folder_;
    std::filesystem::perms perms_;
    bool immutable_ = false;
};

}  // namespace apptest

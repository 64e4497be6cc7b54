#pragma once
// A data folder with an open first project, for the backup operations.
#include <QString>

#include <filesystem>
#include <map>
#include <string>

#include "app/ProjectsManager.h"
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
    // True when no temporary folder of an operation is left in the data folder.
    bool noTemporaryFolders() const;
};

}  // namespace apptest

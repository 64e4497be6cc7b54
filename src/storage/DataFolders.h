#pragma once
// Where stored data lies: "data" and "logs" beside the executable, each with
// one folder per project, and the process-wide notion of the open project and
// area that selects those folders and rows.
#include <QString>

#include <atomic>
#include <string>

// Id of the open area, -1 when none. Written on the GUI thread by the area
// manager; atomic because the mesh host worker reads it too.
extern std::atomic<int> currentAreaId;

// Id of the open project: 0 at process start, -1 when no project is open.
// Written only through setCurrentProjectIndex (DatabaseConfig.h).
int currentProjectIndex();

// Text-path form, used by the storage settings. Empty when the executable's
// folder cannot be determined.
std::string executableFolder();
std::string dataFolder();
std::string projectDataFolder();
std::string projectLogsFolder();

// Qt-path form, used by the project data files and the project catalogue.
QString dataDirectoryPath();
QString cleanDataDirectoryPath();
// "Project0" until a project is opened or closed.
QString projectFolderName();
// "Project<id>" for an id of 0 or more, empty text for -1.
void setProjectFolderName(int projectId);
QString projectDataDirectoryPath();

// Moves map data of the older file layout into the map database, unless the
// mesh database records the legacy area migration as done. Files are deleted
// only after their rows are committed; every failure is logged and leaves
// the files in place.
void migrateLegacyMapFiles(const std::string& meshDbPath, const std::string& mapDbPath,
                           const std::string& fallbackFolder);

namespace storage {
// Stores a new project index; true when it differed from the old one.
// Only setCurrentProjectIndex calls it, so the settings reload follows.
bool exchangeCurrentProjectIndex(int projectId);
}  // namespace storage

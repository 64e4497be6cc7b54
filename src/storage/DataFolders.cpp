/*
 * Builds the data and log paths from the executable's folder and holds the state that selects the
 * project part of them. The text paths follow the project index, the Qt paths follow the folder
 * name. These are two separate values with separate setters, so opening or closing a project has
 * to update both for the paths to agree.
 */
#include "storage/DataFolders.h"

#include <QDir>

#include <filesystem>
#include <mutex>

#include "platform/ExecutableDir.h"

std::atomic<int> currentAreaId{-1};

namespace {

std::atomic<int> g_projectIndex{0};

std::mutex& folderNameMutex() {
    static std::mutex m;
    return m;
}

// Created on first use, which makes it independent of static initialisation order. Access it with
// folderNameMutex held.
QString& folderNameValue() {
    static QString name = QStringLiteral("Project0");
    return name;
}

std::string join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace

namespace storage {

bool exchangeCurrentProjectIndex(int projectId) {
    // Swap and comparison use one atomic step, so two threads storing the same new index cannot
    // both be told that it changed.
    return g_projectIndex.exchange(projectId) != projectId;
}

}  // namespace storage

int currentProjectIndex() { return g_projectIndex.load(); }

std::string executableFolder() { return platform::executableDir(); }

std::string dataFolder() {
    const std::string exe = executableFolder();
    return exe.empty() ? std::string() : join(exe, "data");
}

// Index 3 gives "data/Project3" under the executable's folder; a negative index gives the data
// folder itself, and an unknown executable folder gives empty text.
std::string projectDataFolder() {
    const std::string data = dataFolder();
    const int index = currentProjectIndex();
    if (data.empty() || index < 0) return data;
    return join(data, "Project" + std::to_string(index));
}

std::string projectLogsFolder() {
    const std::string exe = executableFolder();
    if (exe.empty()) return {};
    const std::string logs = join(exe, "logs");
    const int index = currentProjectIndex();
    return index < 0 ? logs : join(logs, "Project" + std::to_string(index));
}

// The same executable folder as the text form, so both forms always agree,
// also before an application object exists.
QString dataDirectoryPath() {
    const std::string exe = executableFolder();
    if (exe.empty()) return {};
    return QDir(QString::fromStdString(exe)).filePath(QStringLiteral("data"));
}

QString cleanDataDirectoryPath() {
    const QString path = dataDirectoryPath();
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

QString projectFolderName() {
    // The name is returned as a copy made under the lock, so the caller can use it after a later
    // change.
    std::lock_guard<std::mutex> lock(folderNameMutex());
    return folderNameValue();
}

void setProjectFolderName(int projectId) {
    std::lock_guard<std::mutex> lock(folderNameMutex());
    folderNameValue() = projectId >= 0 ? QStringLiteral("Project%1").arg(projectId) : QString();
}

QString projectDataDirectoryPath() {
    const QString clean = cleanDataDirectoryPath();
    const QString folder = projectFolderName();
    if (clean.isEmpty() || folder.isEmpty()) return clean;
    return QDir(clean).filePath(folder);
}

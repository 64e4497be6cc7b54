/*
 * Finds the executable's folder through the /proc/self/exe link, unless an override, guarded by a
 * mutex, is set.
 */
#include "platform/ExecutableDir.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

std::mutex& dirMutex() {
    static std::mutex m;
    return m;
}

std::string& overrideDir() {
    static std::string d;
    return d;
}

}  // namespace

std::string executableDir() {
    {
        std::lock_guard<std::mutex> lock(dirMutex());
        if (!overrideDir().empty()) return overrideDir();
    }
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable link the working folder is used; if that fails too, the result is empty.
    if (ec) return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

void setExecutableDirForTesting(const std::string& dir) {
    std::lock_guard<std::mutex> lock(dirMutex());
    overrideDir() = dir;
}

}  // namespace platform

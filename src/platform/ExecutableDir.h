#pragma once
// The folder that holds the running executable: the settings file, "data" and
// "logs" lie beside it. Tests point it at a temporary folder.
#include <string>

namespace platform {

// Absolute path of the executable's folder, without a trailing separator.
std::string executableDir();

// Overrides the folder for the whole process; an empty path removes the override.
void setExecutableDirForTesting(const std::string& dir);

}  // namespace platform

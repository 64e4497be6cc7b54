#pragma once
// Folders that hold project data are readable by their owner only, since the
// databases and documents inside carry network keys.
#include <filesystem>

namespace storage {

// Creates every missing level of `dir` with owner-only access. Levels that
// already exist keep their permissions. True when the folder exists afterwards.
bool makePrivateDirs(const std::filesystem::path& dir);

}  // namespace storage

#pragma once
// Folders that hold project data are readable by their owner only, since the
// databases and documents inside carry network keys.
#include <filesystem>
#include <system_error>

namespace storage {

// Creates every missing level of `dir` with owner-only access. Levels that
// already exist keep their permissions. True when the folder exists afterwards;
// otherwise `error`, when given, holds the system's reason.
bool makePrivateDirs(const std::filesystem::path& dir, std::error_code* error = nullptr);

}  // namespace storage

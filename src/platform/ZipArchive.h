#pragma once
// Zip archives made and read in process through libzip. Reading is guarded:
// an archive is refused whole, before anything is written, when one of its
// entries could land outside the target folder or is anything but a file or
// a folder.
#include <functional>
#include <string>

namespace platform {

// Archives every item directly inside `sourceFolder`, hidden ones included
// (a folder with all its content under its own name), into `zipPath`,
// replacing an existing file only once the new one is complete.
bool zipFolder(const std::string& sourceFolder, const std::string& zipPath, std::string& error);

// The normalised relative form of an entry name ("\" read as "/", empty and
// "." parts dropped); empty when the name is absolute, has "..", a drive
// letter or any ":", or names nothing.
std::string safeEntryPath(const std::string& name);

// Decides per entry (its normalised path; folders end in "/") whether the
// archive may be expanded; a refusal refuses the whole archive.
using EntryFilter = std::function<bool(const std::string& path)>;

// Expands the archive into `destFolder` (created when missing), files and
// folders owner-only. Refused entries name themselves in `error`.
bool unzipArchive(const std::string& zipPath, const std::string& destFolder, std::string& error,
                  const EntryFilter& accept = {});

}  // namespace platform

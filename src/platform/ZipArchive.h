#pragma once
// Zip archives made and read in process through libzip. Reading is guarded:
// an archive is refused whole, before anything is written, when one of its
// entries could land outside the target folder or is anything but a file or
// a folder.
#include <cstdint>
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

// How far an expansion may go: a few kilobytes of archive can claim
// gigabytes or a hundred thousand files.
struct ExpansionLimits {
    uint64_t maxTotalBytes = uint64_t{1} << 30;
    uint64_t maxEntries = 10000;
    // Room the disk keeps after the expansion.
    uint64_t keepFreeBytes = uint64_t{64} << 20;
    // How often the caller writes the expanded bytes in all, the expansion
    // included (it may copy the files on): the free-space check counts each.
    uint64_t copies = 1;
    // Free bytes on the disk of a folder; the file system's answer when empty.
    std::function<uint64_t(const std::string& folder)> freeSpace;
};

// Free bytes on the disk of `folder` (of its nearest existing parent), 0 when
// the file system does not say.
uint64_t freeBytesOf(const std::string& folder);
// A byte count in whole MiB, rounded up, as the free-space texts give it.
std::string mebibytes(uint64_t bytes);
// Whether a disk with `freeBytes` takes `bytes` and still keeps
// `keepFreeBytes`. When not, `need` says the whole need, as every free-space
// refusal gives it: "65 MiB (1 MiB to write and 64 MiB kept free)".
bool hasRoomFor(uint64_t freeBytes, uint64_t bytes, uint64_t keepFreeBytes, std::string& need);

// Expands the archive into `destFolder` (created when missing), files and
// folders owner-only. Refused entries name themselves in `error`. An archive
// beyond the limits is refused before anything is written; an entry that
// expands beyond the size it declares stops the expansion.
bool unzipArchive(const std::string& zipPath, const std::string& destFolder, std::string& error,
                  const EntryFilter& accept = {}, const ExpansionLimits& limits = {});

}  // namespace platform

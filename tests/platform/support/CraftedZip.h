#pragma once
// Zip archives with exactly the entries a test names, as a careless or
// hostile tool could write them.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ZipEntry {
    std::string name;
    std::string bytes;
    mode_t unixType = S_IFREG;  // 0: the DOS attributes that Windows tools write
};

// Throws when libzip refuses to write the archive.
void craftZip(const std::filesystem::path& zipPath, const std::vector<ZipEntry>& entries);

// Rewrites the uncompressed size that every entry declares, in its local and
// its central header, as a tool that lies about it would.
void declareSizes(const std::filesystem::path& zipPath, uint32_t size);

}  // namespace testsupport

#include "storage/PrivateDirs.h"

#include <system_error>
#include <vector>

namespace storage {

bool makePrivateDirs(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    if (dir.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;

    // Collect the missing levels from the innermost outwards, then create them
    // outermost first so each new one gets its permissions as it appears.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        if (fs::exists(p, ec)) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec) && !fs::is_directory(*it)) return false;
        fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return fs::is_directory(dir, ec);
}

}  // namespace storage

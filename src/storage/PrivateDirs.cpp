#include "storage/PrivateDirs.h"

#include <system_error>
#include <vector>

namespace storage {

bool makePrivateDirs(const std::filesystem::path& dir, std::error_code* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto failed = [&](std::error_code why) {
        if (error) *error = why ? why : std::make_error_code(std::errc::not_a_directory);
        return false;
    };
    if (dir.empty()) return failed(std::make_error_code(std::errc::no_such_file_or_directory));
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
        if (!fs::create_directory(*it, ec) && !fs::is_directory(*it)) return failed(ec);
        fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return fs::is_directory(dir, ec) || failed(ec);
}

}  // namespace storage

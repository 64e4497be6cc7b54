/*
 * Packs a folder into a zip archive and expands one again through libzip. Packing lists the
 * folder's top-level items, queues them recursively and leaves the reading and writing to
 * zip_close at the end. Expanding takes two passes: the first checks names, types, duplicates and
 * sizes and keeps each entry's normalised path and size, the second creates folders and files from
 * those kept values. The free-space check stands between them. A failure in the second pass leaves
 * in place what was expanded before it.
 */
#include "platform/ZipArchive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Discards an archive instead of closing it, so an early return drops the queued changes and
// leaves the target file untouched.
struct ZipClose {
    void operator()(zip_t* z) const { zip_discard(z); }
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipClose>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipClose>;

// The text belongs to the zip_error_t, so it is copied out before zip_error_fini.
std::string zipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

// Queues one item under `name`, recursing into folders: "docs" holding "a.txt" gives "docs/" and
// "docs/a.txt". symlink_status does not follow links, so a link to a folder cannot lead the
// recursion in a circle.
bool addItem(zip_t* z, const fs::path& path, const std::string& name, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        if (zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
            error = "Cannot add " + name + " to archive: " + zip_strerror(z);
            return false;
        }
        for (const auto& entry : fs::directory_iterator(path, ec))
            if (!addItem(z, entry.path(), name + "/" + entry.path().filename().string(), error)) return false;
        // An unreadable folder gives an empty loop and sets `ec`, hence the test afterwards; the
        // comma expression stores the text and yields false.
        return !ec || (error = "Cannot list " + path.string(), false);
    }
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return true;  // links and devices stay out
    // The source only refers to the file. Its bytes are read during zip_close, so the file must
    // stay in place until then.
    zip_source_t* src = zip_source_file(z, path.c_str(), 0, -1);
    const zip_int64_t index = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
        // zip_file_add takes over the source only when it succeeds; after a failure it is still
        // ours to free.
        if (src) zip_source_free(src);
        error = "Cannot add " + name + " to archive: " + zip_strerror(z);
        return false;
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    return true;
}

// Only plain files and folders: a link, device or pipe could reach outside.
bool isFileOrFolder(zip_t* z, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) < 0) return false;
    if (opsys != ZIP_OPSYS_UNIX) return true;
    // The Unix mode sits in the upper 16 bits: 0xA1FF0000 gives type 0xA000, a symbolic link, and
    // is refused; 0x81A40000 gives 0x8000, a regular file. Type 0 means none was recorded, and
    // passes.
    const mode_t type = (attributes >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG || type == S_IFDIR;
}

// Makes the parent first, then the folder itself. Status is read without following links, so a
// link standing at `folder` exists but is no folder, and the call fails. Folders that were already
// there keep their permissions.
bool makeFolders(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec))) return true;
    if (fs::exists(fs::symlink_status(folder, ec))) return false;
    if (!makeFolders(folder.parent_path())) return false;
    if (!fs::create_directory(folder, ec)) return false;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    return true;
}

// Copies one entry into a new file in pieces of up to 64 KiB. `declared` is the size the first
// pass counted against the limits, so holding the data to it keeps those checks valid for the real
// output.
bool extractFile(zip_t* z, zip_uint64_t index, const fs::path& target, uint64_t declared, std::string& error) {
    ZipFilePtr in(zip_fopen_index(z, index, 0));
    std::error_code ec;
    if (!in || fs::exists(fs::symlink_status(target, ec))) {
        error = "Cannot expand " + target.string();
        return false;
    }
    // "x" makes fopen fail on an existing file, which covers one that appears after the check
    // above.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(target.c_str(), "wbx"), &std::fclose);
    if (!out) {
        error = "Cannot write " + target.string();
        return false;
    }
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    std::vector<char> buffer(1 << 16);
    zip_int64_t n;
    uint64_t written = 0;
    while ((n = zip_fread(in.get(), buffer.data(), buffer.size())) > 0) {
        written += static_cast<uint64_t>(n);
        if (written > declared) {
            error = "Archive entry is larger than it declares: " + target.filename().string();
            return false;
        }
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n)) {
            error = "Cannot write " + target.string();
            return false;
        }
    }
    // zip_fread is negative for damaged data. The flush is tested because a full disk may show
    // only when the buffered bytes go out.
    if (n < 0 || std::fflush(out.get()) != 0) {
        error = n < 0 ? "Archive entry is damaged: " + target.filename().string() : "Cannot write " + target.string();
        return false;
    }
    return true;
}

}  // namespace

// Rebuilds the name part by part: "a\.\b//c/" is read as "a/./b//c/" and becomes "a/b/c/". A ".."
// is refused, not resolved, so "a/../b" gives the empty string too.
std::string safeEntryPath(const std::string& name) {
    std::string unified = name;
    for (char& c : unified)
        if (c == '\\') c = '/';
    if (unified.empty() || unified.front() == '/' || unified.find(':') != std::string::npos) return {};
    std::string out;
    std::size_t start = 0;
    while (start <= unified.size()) {
        // After the last "/" find() gives npos, which min() turns into the end of the text;
        // `start` then passes the size and the loop ends.
        const std::size_t end = std::min(unified.find('/', start), unified.size());
        const std::string part = unified.substr(start, end - start);
        if (part == "..") return {};
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        start = end + 1;
    }
    if (out.empty()) return {};
    // The trailing "/" must survive: unzipArchive tells folders from files by it.
    return unified.back() == '/' ? out + "/" : out;
}

bool zipFolder(const std::string& sourceFolder, const std::string& zipPath, std::string& error) {
    std::error_code ec;
    std::vector<fs::path> items;
    for (const auto& entry : fs::directory_iterator(sourceFolder, ec)) items.push_back(entry.path());
    if (ec || items.empty()) {
        error = ec ? "Cannot list " + sourceFolder : "No files to archive.";
        return false;
    }
    int code = 0;
    ZipPtr z(zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!z) {
        error = "Cannot create archive " + zipPath + ": " + zipErrorText(code);
        return false;
    }
    for (const fs::path& item : items)
        if (!addItem(z.get(), item, item.filename().string(), error)) return false;
    // libzip writes a temporary file beside the target and renames it on close.
    if (zip_close(z.get()) < 0) {
        error = "Cannot write archive " + zipPath + ": " + zip_strerror(z.get());
        return false;
    }
    // A successful zip_close has freed the handle, so ZipPtr must not discard it again.
    z.release();
    return true;
}

uint64_t freeBytesOf(const std::string& folder) {
    std::error_code ec;
    // The destination may not exist yet, so the nearest existing parent is asked: for /data/a/b
    // with only /data present, that is /data.
    fs::path existing = folder;
    while (!existing.empty() && !fs::exists(existing, ec)) existing = existing.parent_path();
    const fs::space_info space = fs::space(existing.empty() ? fs::path(".") : existing, ec);
    return ec ? 0 : space.available;
}

// One byte gives 1 MiB, 1048577 bytes give 2 MiB.
std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

bool hasRoomFor(uint64_t freeBytes, uint64_t bytes, uint64_t keepFreeBytes, std::string& need) {
    // The first comparison guards the unsigned subtraction, which would wrap to a huge value if
    // `bytes` exceeded `freeBytes`.
    if (freeBytes >= bytes && freeBytes - bytes >= keepFreeBytes) return true;
    need = mebibytes(bytes + keepFreeBytes) + " (" + mebibytes(bytes) + " to write and " + mebibytes(keepFreeBytes) +
           " kept free)";
    return false;
}

bool unzipArchive(const std::string& zipPath, const std::string& destFolder, std::string& error,
                  const EntryFilter& accept, const ExpansionLimits& limits) {
    int code = 0;
    ZipPtr z(zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!z) {
        error = "Cannot open archive " + zipPath + ": " + zipErrorText(code);
        return false;
    }
    // Every entry is checked before the first byte is written.
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    if (count < 0 || static_cast<uint64_t>(count) > limits.maxEntries) {
        error = "The archive holds more than " + std::to_string(limits.maxEntries) + " entries.";
        return false;
    }
    std::vector<std::string> paths;
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    std::set<std::string> seen;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
        const std::string name = raw ? raw : "";
        const std::string path = safeEntryPath(name);
        // A null name has become empty and is refused here. The filter sees the normalised path,
        // the same one used for writing.
        if (path.empty() || !isFileOrFolder(z.get(), index) || (accept && !accept(path))) {
            error = "The archive holds an entry that is not allowed: " + name;
            return false;
        }
        // Without its slash, folder "a/" shares a key with file "a", so a later file "a" is
        // refused. A repeated folder passes, as makeFolders accepts one that exists.
        const std::string key = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        if (!seen.insert(key).second && path.back() != '/') {
            error = "The archive holds an entry twice: " + name;
            return false;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            error = "Archive entry is damaged: " + name;
            return false;
        }
        total += st.size;
        // The single size is tested too, because a huge one could wrap `total` round to a small
        // sum.
        if (st.size > limits.maxTotalBytes || total > limits.maxTotalBytes) {
            error = "The archive expands to more than " + mebibytes(limits.maxTotalBytes) + ".";
            return false;
        }
        paths.push_back(path);
        sizes.push_back(st.size);
    }
    const uint64_t free = limits.freeSpace ? limits.freeSpace(destFolder) : freeBytesOf(destFolder);
    // With 10 MiB in all and 2 copies, 20 MiB are counted; 0 copies count as 1.
    const uint64_t written = total * std::max<uint64_t>(limits.copies, 1);
    std::string need;
    if (!hasRoomFor(free, written, limits.keepFreeBytes, need)) {
        error = "Not enough free disk space to expand the archive: it needs " + need + ".";
        return false;
    }
    const fs::path root = fs::path(destFolder);
    if (!makeFolders(root)) {
        error = "Cannot create " + destFolder;
        return false;
    }
    // `paths` and `sizes` got one element per entry in archive order, so `i` addresses the same
    // entry in all three.
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string& path = paths[static_cast<std::size_t>(i)];
        const bool folder = path.back() == '/';
        const fs::path target = root / fs::path(folder ? path.substr(0, path.size() - 1) : path);
        // An archive need not list its folders, so a file's parent is made on demand.
        if (!makeFolders(folder ? target : target.parent_path())) {
            error = "Cannot create the folder of " + path;
            return false;
        }
        if (!folder && !extractFile(z.get(), static_cast<zip_uint64_t>(i), target, sizes[static_cast<std::size_t>(i)], error)) return false;
    }
    return true;
}

}  // namespace platform

/*
 * Writes a file by filling a temporary one in the same folder and giving it the target's name at
 * the end. AtomicFileWriter carries the state between calls: open() creates the temporary, write()
 * appends to it, commit() syncs, closes and publishes it. Once a temporary exists, a failed step
 * ends in discard(), so the writer must be opened again before further use. writeFileAtomically()
 * runs the three steps for data held in memory.
 */
#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr char kTemporarySuffix[] = ".tmp";
constexpr std::size_t kTemporaryRandomLength = 6;  // the XXXXXX of mkstemp

// "keys/a" gives "keys", "/a" gives "/" and a bare "a" gives ".", so the result can be opened as a
// folder in each case.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<target>.tmp" and then exactly six letters or digits, as mkstemp makes them.
bool isOurTemporaryName(const std::string& name, const std::string& target) {
    const std::string prefix = target + kTemporarySuffix;
    // For target "a.key" the prefix "a.key.tmp" has 9 characters, so only names of 15 go on to the
    // character check; a plain "a.key.tmp" is left alone.
    if (name.size() != prefix.size() + kTemporaryRandomLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Returns false so that callers can fail in one statement. The error number is passed in because
// cleanup calls may change errno before the message is built.
bool fail(std::string* error, const std::string& what, int err) {
    if (error) *error = what + ": " + std::strerror(err);
    return false;
}

// write() may take only part of the data: if 4 of 10 bytes go out, the next round starts at the
// fifth with 6 left. On failure errno is still that of write(), and write() in the class reads it.
bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// No lock guards the observer, so it must be set while no other thread syncs.
std::function<void(const std::string&)>& syncObserver() {
    static std::function<void(const std::string&)> observer;
    return observer;
}

bool syncDescriptor(int fd, const std::string& path) {
    const bool ok = ::fsync(fd) == 0;
    // The observer runs only after a successful fsync, so after a failed one errno reaches
    // commit() unchanged.
    if (ok && syncObserver()) syncObserver()(path);
    return ok;
}

// The extra flags limit what may be opened: O_NOFOLLOW refuses a symbolic link as the last
// component, O_DIRECTORY refuses anything but a folder.
bool syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return false;
    const bool ok = syncDescriptor(fd, path);
    ::close(fd);
    return ok;
}

}  // namespace

int removeLeftoverTemporaries(const std::string& path) {
    const std::string target = fileNameOf(path);
    // A path ending in a slash has no file name, so there is nothing to match.
    if (target.empty()) return 0;
    const std::string folder = folderOf(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isOurTemporaryName(name, target)) continue;
        const std::string full = folder + "/" + name;
        struct stat st;
        // lstat: a link of that name is not ours to follow.
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(full.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

void setSyncObserver(std::function<void(const std::string& path)> observer) { syncObserver() = std::move(observer); }

bool syncFile(const std::string& path) { return syncPath(path, O_NOFOLLOW); }

bool syncFolder(const std::string& folder) { return syncPath(folder, O_DIRECTORY); }

AtomicFileWriter::~AtomicFileWriter() { discard(); }

// Can be called in any state and repeatedly: an unset descriptor and an empty name are skipped,
// and both are reset afterwards.
void AtomicFileWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    fd_ = -1;
    temporary_.clear();
}

bool AtomicFileWriter::open(const std::string& path, AtomicWriteMode mode, std::string* error) {
    discard();
    errorNumber_ = 0;
    if (path.empty()) {
        if (error) *error = "empty file path";
        return false;
    }
    // An early refusal that saves writing the data in vain; the binding check is link() in
    // commit(). The error number stays 0 here, as no system call is reported.
    if (mode == AtomicWriteMode::CreateNew && ::access(path.c_str(), F_OK) == 0) {
        if (error) *error = path + ": file exists";
        return false;
    }
    // Must come before the new temporary is made, whose name would match as well. For the same
    // reason a path should have one open writer at a time.
    removeLeftoverTemporaries(path);
    std::string pattern = path + kTemporarySuffix + std::string(kTemporaryRandomLength, 'X');
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file with mode 0600.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        errorNumber_ = errno;
        return fail(error, "cannot create a temporary file beside " + path, errorNumber_);
    }
    fd_ = fd;
    // Recorded before fchmod so that discard() can already close and remove the file if that call
    // fails.
    temporary_ = name.data();
    path_ = path;
    mode_ = mode;
    // Owner-only from the first byte, whatever the umask: a file that could
    // not be made so is not written at all.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        const int err = errorNumber_ = errno;
        discard();
        return fail(error, "cannot make " + std::string(name.data()) + " owner-only", err);
    }
    return true;
}

bool AtomicFileWriter::write(std::string_view data, std::string* error) {
    // Also reached after an earlier failure, since discard() has reset the descriptor.
    if (fd_ < 0) return fail(error, "cannot write " + path_, errorNumber_ = EBADF);
    if (writeAll(fd_, data)) return true;
    const int err = errno;
    errorNumber_ = err;
    // Copied because discard() clears the name that the message needs.
    const std::string tmp = temporary_;
    discard();
    return fail(error, "cannot write " + tmp, err);
}

bool AtomicFileWriter::commit(std::string* error) {
    if (fd_ < 0) return fail(error, "cannot write " + path_, errorNumber_ = EBADF);
    const std::string tmp = temporary_;
    const bool synced = syncDescriptor(fd_, tmp);
    const int syncErr = errno;
    // Closing can report a write error too, so its result counts as well. The descriptor is then
    // forgotten even on failure, or discard() would close a number that may already belong to
    // another file.
    const bool closed = ::close(fd_) == 0;
    const int closeErr = errno;
    fd_ = -1;
    if (!synced || !closed) {
        // When both steps fail, the sync error is reported, being the first.
        errorNumber_ = synced ? closeErr : syncErr;
        discard();
        return fail(error, "cannot write " + tmp, synced ? closeErr : syncErr);
    }
    if (mode_ == AtomicWriteMode::CreateNew) {
        // link() refuses an existing target, so a file that appeared after the
        // check in open() is never replaced.
        if (::link(tmp.c_str(), path_.c_str()) != 0) {
            const int err = errorNumber_ = errno;
            discard();
            return fail(error, "cannot create " + path_, err);
        }
        ::unlink(tmp.c_str());
    } else if (::rename(tmp.c_str(), path_.c_str()) != 0) {
        const int err = errorNumber_ = errno;
        discard();
        return fail(error, "cannot replace " + path_, err);
    }
    // The temporary name is no longer this writer's, so the destructor must not unlink it.
    temporary_.clear();
    // The new name is durable only once the folder entry is on disk.
    syncFolder(folderOf(path_));
    return true;
}

bool writeFileAtomically(const std::string& path, std::string_view data, AtomicWriteMode mode,
                         std::string* error) {
    // The first failing step stops the chain, and the destructor removes whatever is left.
    AtomicFileWriter writer;
    return writer.open(path, mode, error) && writer.write(data, error) && writer.commit(error);
}

}  // namespace platform

#pragma once
// Files that hold keys are written whole or not at all: the bytes go to a
// temporary file beside the target (owner-only access), are flushed to disk,
// and only then take the target's name. A crash leaves the old file or the new
// one, never a mix.
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class AtomicWriteMode {
    ReplaceExisting,  // an existing target is replaced
    CreateNew,        // fails when the target exists, also when it appears meanwhile
};

// Writes `data` to `path`. No folder is created. On failure the target is
// untouched, the temporary file is removed and `error` (when given) says why.
// Removes first the temporary files that killed writes to `path` left behind
// (see removeLeftoverTemporaries).
bool writeFileAtomically(const std::string& path, std::string_view data, AtomicWriteMode mode,
                         std::string* error = nullptr);

// A write killed before its rename leaves "<path>.tmpXXXXXX" (owner-only, it may
// hold keys). Removes such files beside `path`: regular files of this user whose
// name is exactly that, six letters or digits after ".tmp". Every other file
// stays. Returns how many were removed.
int removeLeftoverTemporaries(const std::string& path);

// A file written piece by piece, with the same guarantees: nothing is at
// `path` until commit() succeeds; a writer dropped before that removes its
// temporary file.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool open(const std::string& path, AtomicWriteMode mode, std::string* error = nullptr);
    bool write(std::string_view data, std::string* error = nullptr);
    // Syncs the data, gives it the target's name and syncs the folder.
    bool commit(std::string* error = nullptr);
    // Removes the temporary file; nothing changes at the target.
    void discard();
    // The system's error number of the last failed open, write or commit (0: none).
    int lastErrorNumber() const { return errorNumber_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string temporary_;
    AtomicWriteMode mode_ = AtomicWriteMode::ReplaceExisting;
    int errorNumber_ = 0;
};

// Puts a file's data, or a folder's entries (names made, renamed or
// removed), on the disk. False when the file system reports a failure.
bool syncFile(const std::string& path);
bool syncFolder(const std::string& folder);

// Called with the path after each sync this layer makes (a temporary file
// by its own name); tests see there what reached the disk, and in which order.
void setSyncObserver(std::function<void(const std::string& path)> observer);

}  // namespace platform

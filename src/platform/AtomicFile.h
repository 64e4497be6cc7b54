#pragma once
// Files that hold keys are written whole or not at all: the bytes go to a
// temporary file beside the target (owner-only access), are flushed to disk,
// and only then take the target's name. A crash leaves the old file or the new
// one, never a mix.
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

}  // namespace platform

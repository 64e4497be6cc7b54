#pragma once
// The folder that stands in for the executable's folder in the storage
// harnesses: created once per process (in /dev/shm when there is one, so that
// files and databases cost no disk writes), emptied before every input, and
// removed at exit.
#include <filesystem>
#include <string>

namespace fuzz {

class FuzzFolder {
public:
    // The process-wide folder; also silences the standard streams and Qt's messages.
    static FuzzFolder& instance();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path project() const { return data() / "Project0"; }

    // Removes everything below the root and resets the open project and area
    // to what a process starts with. The storage settings are the defaults
    // (no "DB_Config.json") for the whole process.
    void clear();

    static void write(const std::filesystem::path& file, const std::string& bytes);
    // The bytes of a file; false when it does not exist.
    static bool read(const std::filesystem::path& file, std::string& bytes);

    ~FuzzFolder();

private:
    FuzzFolder();
    std::filesystem::path root_;
};

}  // namespace fuzz

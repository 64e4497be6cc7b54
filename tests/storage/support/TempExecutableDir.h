#pragma once
// A fresh temporary folder that stands in for the executable's folder, with
// the process-wide project and area state reset to what a process starts with.
#include <QByteArray>
#include <QString>

#include <filesystem>
#include <string>

namespace testsupport {

class TempExecutableDir {
public:
    // The folder is made inside `base` (the temporary folder by default).
    explicit TempExecutableDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~TempExecutableDir();
    TempExecutableDir(const TempExecutableDir&) = delete;
    TempExecutableDir& operator=(const TempExecutableDir&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path project(int id) const { return data() / ("Project" + std::to_string(id)); }

    // Writes a file, creating its folders.
    static void write(const std::filesystem::path& file, const std::string& bytes);
    static std::string read(const std::filesystem::path& file);

private:
    std::filesystem::path root_;
};

}  // namespace testsupport

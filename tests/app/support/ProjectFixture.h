#pragma once
// A temporary executable folder with its data folder, and helpers that read
// and write the project files there.
#include <QJsonObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>

#include "support/TempExecutableDir.h"

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace apptest {

class ProjectFixture {
public:
    ProjectFixture();

    std::filesystem::path data() const { return dir_->data(); }
    std::filesystem::path project(int id) const { return dir_->project(id); }
    std::filesystem::path catalogPath() const { return data() / "projects.json"; }
    std::filesystem::path settingsPath() const { return data() / "app_settings.json"; }

    void writeData(const std::string& name, const std::string& bytes) const;
    std::string readData(const std::string& name) const;
    QJsonObject readJson(const std::string& name) const;

    // A project folder with the two databases that project creation makes.
    void makeProjectDatabases(int id) const;

private:
    std::unique_ptr<testsupport::TempExecutableDir> dir_;
};

// A catalogue entry as JSON text; `deleted` is null when empty.
std::string catalogEntry(int id, const std::string& name, bool available = true, const std::string& deleted = "");
std::string catalogText(int nextId, const std::string& entries);

}  // namespace apptest

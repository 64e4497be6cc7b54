#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <string>

#include "app/BackupOperations.h"
#include "platform/ZipArchive.h"
#include "support/BackupFixture.h"

namespace fs = std::filesystem;

namespace {

class BackupExportTest : public ::testing::Test, public apptest::BackupFixture {};

std::vector<std::string> entriesOf(const fs::path& zip, const fs::path& dest) {
    std::string error;
    EXPECT_TRUE(platform::unzipArchive(zip.string(), dest.string(), error)) << error;
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dest)) names.push_back(fs::relative(e.path(), dest).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(BackupExportTest, PlainExportHoldsTheOpenProjectsFolderOnly) {
    fs::create_directories(project(0) / "images");
    testsupport::TempExecutableDir::write(project(0) / "notes.txt", "not a database");
    testsupport::TempExecutableDir::write(project(0) / "mesh_db.sqlite-wal", "wal");
    const BackupResult r = exportProjectBackup(q(out("b.zip")), "");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.path, q(out("b.zip")));
    EXPECT_EQ(entriesOf(out("b.zip"), out("x")),
              (std::vector<std::string>{"Project0", "Project0/map_db.sqlite", "Project0/mesh_db.sqlite",
                                        "Project0/mesh_db.sqlite-wal"}));
    EXPECT_EQ(fs::status(out("b.zip")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(noTemporaryFolders());
}

TEST_F(BackupExportTest, ProtectedExportKeepsTheChosenName) {
    const BackupResult r = exportProjectBackup(q(out("sub/dir/b.zip")), "pw");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(testsupport::TempExecutableDir::read(out("sub/dir/b.zip")).substr(0, 4), "PZP1");
    EXPECT_TRUE(noTemporaryFolders());
}

TEST_F(BackupExportTest, RefusalsWriteNothing) {
    testsupport::TempExecutableDir::write(out("old.zip"), "old backup");
    EXPECT_EQ(exportProjectBackup(" ", "").error, "Output file is empty.");
    EXPECT_EQ(exportProjectBackup(q(out("")) + "/", "").error, "Output file is empty.");

    fs::remove(project(0) / "mesh_db.sqlite");
    EXPECT_EQ(exportProjectBackup(q(out("old.zip")), "").error, "Both project databases are required for export.");
    EXPECT_TRUE(noTemporaryFolders());

    manager.closeProject();
    EXPECT_EQ(exportProjectBackup(q(out("old.zip")), "").error, "No project is open.");
    EXPECT_EQ(testsupport::TempExecutableDir::read(out("old.zip")), "old backup");

    fs::remove_all(data());
    manager.openProject(0);
    EXPECT_EQ(exportProjectBackup(q(out("old.zip")), "").error, "Data folder does not exist: " + q(data()));
    EXPECT_EQ(testsupport::TempExecutableDir::read(out("old.zip")), "old backup");
}

}  // namespace

/*
 * Exports the open project, plain or protected by a password, and checks what lands at the chosen
 * path. The tests look at the archive's entries, the file's permissions, the size limit and the
 * exact message of each refusal. Refused exports must leave an earlier backup at the same path
 * untouched, and the temporary folders in the data folder must be gone afterwards. The umask is
 * shared by the whole process, so the test that changes it puts it back.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/BackupOperations.h"
#include "app/ProtectedFile.h"
#include "platform/ZipArchive.h"
#include "support/BackupFixture.h"

namespace fs = std::filesystem;

namespace {

class BackupExportTest : public ::testing::Test, public apptest::BackupFixture {};

// Unpacks the archive and lists files and folders relative to `dest`, which must start out empty
// or its old content would be listed too. Directory iteration has no fixed order, hence the sort.
std::vector<std::string> entriesOf(const fs::path& zip, const fs::path& dest) {
    std::string error;
    EXPECT_TRUE(platform::unzipArchive(zip.string(), dest.string(), error)) << error;
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dest)) names.push_back(fs::relative(e.path(), dest).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(BackupExportTest, PlainExportHoldsTheOpenProjectsFolderOnly) {
    // The images folder and the notes must stay out of the archive. The -wal file must go in,
    // because SQLite may keep committed changes there that the database file does not hold yet.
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
    // The name still ends in .zip, but the content starts with the mark of a protected file
    // instead of a ZIP's "PK".
    EXPECT_EQ(testsupport::TempExecutableDir::read(out("sub/dir/b.zip")).substr(0, 4), "PZP1");
    EXPECT_TRUE(noTemporaryFolders());
}

// A backup carries the network keys: no moment exists in which another user
// could open it, whatever the umask.
TEST_F(BackupExportTest, BackupFilesAreOwnerOnlyFromTheirFirstByte) {
    // With no mask, the permissions are exactly those the code asks for when it creates a file, so
    // a mode that is too wide cannot be hidden by the umask.
    const mode_t mask = umask(0);
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    QString error;
    EXPECT_TRUE(saveFileBytes(q(out("direct.bin")), "keys", error)) << error.toStdString();
    EXPECT_EQ(fs::status(out("direct.bin")).permissions(), ownerOnly);
    for (const char* password : {"", "pw"}) {
        SCOPED_TRACE(password);
        testsupport::TempExecutableDir::write(out("b.zip"), "old");
        // Writing into an existing file keeps its permissions, so an old backup open to everyone
        // shows whether the export sets its own.
        fs::permissions(out("b.zip"), fs::perms::all);
        ASSERT_TRUE(exportProjectBackup(q(out("b.zip")), password).ok);
        EXPECT_EQ(fs::status(out("b.zip")).permissions(), ownerOnly);
    }
    umask(mask);
}

// Read and written whole: a file beyond the limit is refused with its
// reason, never cut short.
TEST_F(BackupExportTest, FilesBeyondTheSizeLimitAreRefusedWhole) {
    const fs::path big = out("big.zip");
    { std::ofstream(big, std::ios::binary) << "PZP1"; }
    // One byte over the limit, the smallest size to be refused. The "PZP1" at the start makes the
    // import treat the file as a protected backup.
    fs::resize_file(big, static_cast<std::uintmax_t>(kProtectMaxFileBytes) + 1);  // sparse: costs no disk
    const QString tooLarge = "The file is larger than 2048 MiB: " + q(big);
    QString error;
    EXPECT_FALSE(writeProtectedFile(q(big), q(out("big.enc")), "pw", error));
    EXPECT_EQ(error, tooLarge);
    EXPECT_FALSE(fs::exists(out("big.enc")));
    EXPECT_EQ(importProjectBackup(q(big), "pw").error, tooLarge);
}

TEST_F(BackupExportTest, RefusalsWriteNothing) {
    testsupport::TempExecutableDir::write(out("old.zip"), "old backup");
    // A path of blanks counts as empty, and so does one that ends in a slash, since it names no
    // file.
    EXPECT_EQ(exportProjectBackup(" ", "").error, "Output file is empty.");
    EXPECT_EQ(exportProjectBackup(q(out("")) + "/", "").error, "Output file is empty.");
    {
        // The folder refuses new entries only while this object lives, so the block ends before
        // the next step changes the folder.
        const apptest::FolderRefusingEntries locked(data());
        ASSERT_FALSE(locked.reason.empty());
        EXPECT_EQ(exportProjectBackup(q(out("old.zip")), "").error,
                  "Cannot create temporary folder in " + q(data()) + ": " + QString::fromStdString(locked.reason) +
                      ".");
        EXPECT_EQ(testsupport::TempExecutableDir::read(out("old.zip")), "old backup");
    }

    fs::remove(project(0) / "mesh_db.sqlite");
    EXPECT_EQ(exportProjectBackup(q(out("old.zip")), "").error, "Both project databases are required for export.");
    EXPECT_TRUE(noTemporaryFolders());

    // A database is missing by now as well, yet the message is about the closed project: that
    // check comes first.
    manager.closeProject();
    EXPECT_EQ(exportProjectBackup(q(out("old.zip")), "").error, "No project is open.");
    EXPECT_EQ(testsupport::TempExecutableDir::read(out("old.zip")), "old backup");

    // The databases vanish with the folder, and the message must name the folder, the first cause,
    // rather than the databases.
    fs::remove_all(data());
    manager.openProject(0);
    EXPECT_EQ(exportProjectBackup(q(out("old.zip")), "").error, "Data folder does not exist: " + q(data()));
    EXPECT_EQ(testsupport::TempExecutableDir::read(out("old.zip")), "old backup");
}

}  // namespace

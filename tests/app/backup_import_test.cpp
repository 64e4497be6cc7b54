#include <gtest/gtest.h>

#include <QJsonArray>

#include <filesystem>
#include <string>

#include "app/BackupOperations.h"
#include "support/BackupFixture.h"
#include "support/CraftedZip.h"

namespace fs = std::filesystem;
using testsupport::craftZip;
using testsupport::TempExecutableDir;

namespace {

const QString kWrongPassword = "Unable to import the file. Please check if the password is correct.";

class BackupImportTest : public ::testing::Test, public apptest::BackupFixture {
protected:
    BackupImportTest() {
        makeProjectDatabases(1);
        TempExecutableDir::write(project(1) / "notes.txt", "kept");
    }
    // A backup whose databases are the bytes given.
    fs::path archive(const std::vector<testsupport::ZipEntry>& entries, const std::string& name = "in.zip") const {
        craftZip(out(name), entries);
        return out(name);
    }
    void expectUnchanged(const std::map<std::string, std::string>& before) const {
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(noTemporaryFolders());
    }
};

TEST_F(BackupImportTest, ImportReplacesEveryProjectsDatabases) {
    const BackupResult r = importProjectBackup(q(archive({{"Project1/map_db.sqlite", "new map"},
                                                          {"Project1/mesh_db.sqlite", "new mesh"},
                                                          {"Project1/mesh_db.sqlite-wal", "new wal"},
                                                          {"Project1/map_db.sqlite-shm", "orphan side file"},
                                                          {"Project1/other.txt", "not copied"}})),
                                               "ignored for a plain archive");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.path, q(data()));
    EXPECT_EQ(TempExecutableDir::read(project(1) / "mesh_db.sqlite"), "new mesh");
    EXPECT_EQ(TempExecutableDir::read(project(1) / "mesh_db.sqlite-wal"), "new wal");
    EXPECT_TRUE(fs::exists(project(1) / "map_db.sqlite-shm"));
    EXPECT_FALSE(fs::exists(project(1) / "other.txt"));
    EXPECT_EQ(TempExecutableDir::read(project(1) / "notes.txt"), "kept");
    // Project0 was not in the backup: it loses its databases, nothing else.
    EXPECT_FALSE(fs::exists(project(0) / "map_db.sqlite"));
    EXPECT_FALSE(fs::exists(project(0) / "mesh_db.sqlite"));
    EXPECT_TRUE(fs::is_directory(project(0)));
    EXPECT_TRUE(noTemporaryFolders());
}

TEST_F(BackupImportTest, DataFolderArchivesImportAndJoinTheCatalogue) {
    ProjectRecord meta;
    meta.id = 2;
    meta.name = "Warehouse";
    meta.description = "Imported";
    meta.created = QDateTime::fromString("2024-01-02T03:04:05Z", Qt::ISODate);
    ASSERT_TRUE(manager.initializeProjectDatabases(meta, q(out("src/Project2"))));
    craftZip(out("in.zip"), {{"data/Project2/map_db.sqlite", TempExecutableDir::read(out("src/Project2/map_db.sqlite"))},
                             {"data/Project2/mesh_db.sqlite", TempExecutableDir::read(out("src/Project2/mesh_db.sqlite"))}});
    const BackupResult r = importProjectBackup(q(out("in.zip")), "");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(fs::exists(project(2) / "mesh_db.sqlite"));

    ProjectsManager reloaded;
    reloaded.initialize();
    const QList<ProjectRecord> listed = reloaded.availableProjects();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[1].id, 2);
    EXPECT_EQ(listed[1].name, "Warehouse");
    EXPECT_EQ(listed[1].created, meta.created);
    EXPECT_EQ(reloaded.nextProjectId(), 3);
    EXPECT_TRUE(reloaded.openProject(2));
}

TEST_F(BackupImportTest, RefusedBackupsChangeNoDataFile) {
    const auto before = snapshot();
    TempExecutableDir::write(out("short"), "PK");
    TempExecutableDir::write(out("enc"), "PZP1 and more");
    const struct {
        fs::path file;
        QString password;
        QString error;
    } cases[] = {
        {out("missing.zip"), "", "Backup file does not exist: " + q(out("missing.zip"))},
        {out("short"), "", "Backup file is empty or incomplete: " + q(out("short"))},
        {out("enc"), "", kWrongPassword},
        {out("enc"), "pw", kWrongPassword},
        {archive({{"Project1/../../evil", "x"}}, "a.zip"),
         "", "The archive holds an entry that is not allowed: Project1/../../evil"},
        {archive({{"other/map_db.sqlite", "x"}}, "b.zip"), "", "The selected backup does not contain Project* data folders."},
        {archive({{"Project3/readme.txt", "x"}}, "c.zip"), "", "No map_db.sqlite or mesh_db.sqlite files found in the imported data."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        EXPECT_EQ(importProjectBackup(q(c.file), c.password).error, c.error);
        expectUnchanged(before);
    }
    EXPECT_FALSE(fs::exists(data().parent_path() / "evil"));
}

TEST_F(BackupImportTest, AFailedSwapPutsEveryOldFileBack) {
    const auto before = snapshot();
    // Project5 cannot become a folder: a file of that name is in the way.
    TempExecutableDir::write(data() / "Project5", "in the way");
    const BackupResult r = importProjectBackup(q(archive({{"Project1/map_db.sqlite", "new"},
                                                          {"Project5/mesh_db.sqlite", "new"}})),
                                               "");
    EXPECT_EQ(r.error, "Cannot create data folder for Project5.");
    auto after = snapshot();
    after.erase("Project5");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(noTemporaryFolders());
}

TEST_F(BackupImportTest, ProtectedBackupNeedsItsPassword) {
    ASSERT_TRUE(exportProjectBackup(q(out("b.zip")), "secret").ok);
    const std::string map0 = TempExecutableDir::read(project(0) / "map_db.sqlite");
    fs::remove(project(0) / "map_db.sqlite");
    const auto before = snapshot();
    EXPECT_EQ(importProjectBackup(q(out("b.zip")), "Secret").error, kWrongPassword);
    expectUnchanged(before);
    const BackupResult r = importProjectBackup(q(out("b.zip")), "secret");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(TempExecutableDir::read(project(0) / "map_db.sqlite"), map0);
    EXPECT_FALSE(fs::exists(project(1) / "map_db.sqlite"));
}

}  // namespace

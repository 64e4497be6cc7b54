/*
 * Imports archives into a data folder with two projects and checks that the result is either the
 * complete new data or exactly the old. Most tests craft an archive, take a snapshot of the data
 * folder, run the import and compare files, messages and the reloaded catalogue. Failures are
 * forced through process-wide hooks for install steps, disk syncs and free space, or through
 * resource limits. Each hook has to be cleared after the import, as it refers to local variables
 * of its test. Tests with limits that would disturb the test process itself run the import in a
 * child and read its message through a pipe.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "app/BackupInstall.h"
#include "app/BackupOperations.h"
#include "platform/AtomicFile.h"
#include "support/BackupFixture.h"
#include "support/CraftedZip.h"
#include "support/SqliteProbe.h"

namespace fs = std::filesystem;
using testsupport::craftZip;
using testsupport::TempExecutableDir;

namespace {

// One text covers a missing password, a wrong one and a protected file whose content is broken, so
// several tests compare against it.
const QString kWrongPassword = "Unable to import the file. Please check if the password is correct.";

class BackupImportTest : public ::testing::Test, public apptest::BackupFixture {
protected:
    // Project1 stands beside the fixture's Project0, so an import can replace one project while
    // the other is not in the archive. The notes file shows whether files that are no databases
    // survive.
    BackupImportTest() {
        makeProjectDatabases(1);
        TempExecutableDir::write(project(1) / "notes.txt", "kept");
    }
    // A backup whose databases are the bytes given.
    fs::path archive(const std::vector<testsupport::ZipEntry>& entries, const std::string& name = "in.zip") const {
        // The same name overwrites the previous archive. Tests that need several archives at once,
        // such as a table built before its loop runs, must give each its own name.
        craftZip(out(name), entries);
        return out(name);
    }
    // `before` has to be taken after the test's own last change to the data folder, or that change
    // would count as a difference.
    void expectUnchanged(const std::map<std::string, std::string>& before) const {
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(noTemporaryFolders());
    }
};

TEST_F(BackupImportTest, ImportReplacesEveryProjectsDatabases) {
    auto entries = databaseEntries("Project1/", "new one");
    // An extra file in the archive, to show that only the two databases are taken from a project
    // folder.
    entries.push_back({"Project1/other.txt", "not copied"});
    const BackupResult r = importProjectBackup(q(archive(entries)), "ignored for a plain archive");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.path, q(data()));
    EXPECT_EQ(tagOf(project(1)), "new one");
    EXPECT_FALSE(fs::exists(project(1) / "other.txt"));
    EXPECT_EQ(TempExecutableDir::read(project(1) / "notes.txt"), "kept");
    // Project0 was not in the backup: it loses its databases, nothing else.
    EXPECT_FALSE(fs::exists(project(0) / "map_db.sqlite"));
    EXPECT_FALSE(fs::exists(project(0) / "mesh_db.sqlite"));
    EXPECT_TRUE(fs::is_directory(project(0)));
    EXPECT_TRUE(noTemporaryFolders());
}

// Each incoming project is checked before anything moves: both databases,
// each a sound SQLite file with the project's table.
TEST_F(BackupImportTest, AnUnsoundIncomingProjectRefusesTheWholeImport) {
    // One snapshot serves all cases, since every refusal has to leave the folder as it was for the
    // next one.
    const auto before = snapshot();
    const auto good = databaseEntries("Project1/", "good");
    const std::string map = good[0].bytes;
    const std::string mesh = good[1].bytes;
    std::string damaged = map;
    // Starts behind the 100-byte SQLite header and inverts every seventh byte. The file still
    // looks like a database at its start, so only a check of its pages can tell.
    for (std::size_t i = 100; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(~damaged[i]);
    // A sound SQLite file in the wrong place: it passes as a database and fails only because the
    // table expected in a map database is not there.
    const std::string swapped = databaseEntries("Project1/", "other")[1].bytes;  // a mesh database as map database
    const struct {
        const char* what;
        std::vector<testsupport::ZipEntry> entries;
        QString error;
    } cases[] = {
        {"text named like a database",
         {{"Project1/map_db.sqlite", "new map"}, {"Project1/mesh_db.sqlite", mesh}},
         "The backup's database Project1/map_db.sqlite is damaged or is no project database."},
        {"folder where a database should be",
         {{"Project1/map_db.sqlite/", "", S_IFDIR}, {"Project1/mesh_db.sqlite", mesh}},
         "The backup's project Project1 has no database Project1/map_db.sqlite."},
        {"one database of the two",
         {{"Project1/map_db.sqlite", map}},
         "The backup's project Project1 has no database Project1/mesh_db.sqlite."},
        {"damaged pages",
         {{"Project1/map_db.sqlite", damaged}, {"Project1/mesh_db.sqlite", mesh}},
         "The backup's database Project1/map_db.sqlite is damaged or is no project database."},
        {"no project table",
         {{"Project1/map_db.sqlite", swapped}, {"Project1/mesh_db.sqlite", mesh}},
         "The backup's database Project1/map_db.sqlite is damaged or is no project database."},
        {"a sound project beside an unsound one",
         {{"Project0/map_db.sqlite", map}, {"Project0/mesh_db.sqlite", mesh}, {"Project2/mesh_db.sqlite", mesh}},
         "The backup's project Project2 has no database Project2/map_db.sqlite."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The archive is built inside the loop, so each case can reuse the name in.zip.
        EXPECT_EQ(importProjectBackup(q(archive(c.entries)), "").error, c.error);
        expectUnchanged(before);
    }
}

// A rollback journal left beside an old database must not be replayed into
// the imported one.
TEST_F(BackupImportTest, AHotJournalOfTheOldDatabaseIsNotReplayedIntoTheNewOne) {
    // A write that spills to the file leaves a hot journal: copy the pair mid-transaction.
    const fs::path old = project(1) / "map_db.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
        // A cache of one page forces changed pages into the database file before the commit. The
        // 2000 rows of 500 bytes, about 1 MB, are far more than it can hold, so SQLite has to keep
        // the original pages in the journal.
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA cache_size=1; BEGIN; CREATE TABLE filler(x); "
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                               "INSERT INTO filler SELECT randomblob(500) FROM n;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_TRUE(fs::exists(project(1) / "map_db.sqlite-journal"));
        // Both files are copied while the transaction is open. The rollback that follows restores
        // the original and removes its journal, so only the copies keep the state a crash would
        // leave.
        fs::copy_file(old, out("hot.sqlite"));
        fs::copy_file(project(1) / "map_db.sqlite-journal", out("hot.sqlite-journal"));
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // Puts the half-written database and its journal in place of the clean pair, as if the process
    // had died in the middle of the transaction.
    fs::copy_file(out("hot.sqlite"), old, fs::copy_options::overwrite_existing);
    fs::copy_file(out("hot.sqlite-journal"), project(1) / "map_db.sqlite-journal");

    const BackupResult r = importProjectBackup(q(archive(databaseEntries("Project1/", "imported"))), "");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // SQLite matches a journal to its database by name alone, so a journal left here would be
    // rolled back into the imported file at its first read.
    EXPECT_FALSE(fs::exists(project(1) / "map_db.sqlite-journal"));
    EXPECT_EQ(tagOf(project(1)), "imported");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((project(1) / "map_db.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // integrity_check returns the single row "ok" for a sound database and a description of the
    // problems otherwise.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Read once more now that SQLite has opened and read the file, which is when a leftover
    // journal would have been replayed.
    EXPECT_EQ(tagOf(project(1)), "imported");
}

// The catalogue reads "Project<n>": an archive's folders of any case go there.
TEST_F(BackupImportTest, ProjectFoldersOfAnyCaseInstallUnderTheirCanonicalName) {
    // Case and leading zeros are both normalised: project1 becomes Project1, and PROJECT02 becomes
    // Project2.
    auto entries = databaseEntries("project1/", "lower");
    for (auto& e : databaseEntries("PROJECT02/", "upper")) entries.push_back(e);
    const BackupResult r = importProjectBackup(q(archive(entries)), "");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(tagOf(project(1)), "lower");
    EXPECT_EQ(tagOf(project(2)), "upper");
    EXPECT_FALSE(fs::exists(data() / "project1"));
    EXPECT_FALSE(fs::exists(data() / "PROJECT02"));
    ProjectsManager reloaded;
    reloaded.initialize();
    EXPECT_TRUE(reloaded.openProject(1));
    EXPECT_TRUE(reloaded.openProject(2));

    // The first import has changed the folder, so the two refusals below need a new snapshot.
    const auto before = snapshot();
    // The two names differ only in case and would both install as Project3, where one would
    // overwrite the other. The import must refuse instead of picking one.
    auto twice = databaseEntries("Project3/", "a");
    for (auto& e : databaseEntries("project3/", "b")) twice.push_back(e);
    EXPECT_EQ(importProjectBackup(q(archive(twice, "twice.zip")), "").error,
              "The backup holds the project folder Project3 twice.");
    // The name starts like a project folder but has no number. It is refused by name rather than
    // skipped, so the user learns that part of the backup has no place to go.
    EXPECT_EQ(importProjectBackup(q(archive(databaseEntries("Project_old/", "c"), "odd.zip")), "").error,
              "The backup holds a folder that is no project folder: Project_old");
    expectUnchanged(before);
}

TEST_F(BackupImportTest, DataFolderArchivesImportAndJoinTheCatalogue) {
    ProjectRecord meta;
    // The databases are made outside the data folder with their own metadata. The archive holds
    // nothing but these two files, so the name and date found later in the catalogue must have
    // been read from them.
    meta.id = 2;
    meta.name = "Warehouse";
    meta.description = "Imported";
    meta.created = QDateTime::fromString("2024-01-02T03:04:05Z", Qt::ISODate);
    ASSERT_TRUE(manager.initializeProjectDatabases(meta, q(out("src/Project2"))));
    // The project folder sits one level down, under data/, as in an archive made of a whole data
    // folder.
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
    // The next number must move past the imported id 2, or a new project would be given the folder
    // of the imported one.
    EXPECT_EQ(reloaded.nextProjectId(), 3);
    EXPECT_TRUE(reloaded.openProject(2));
}

TEST_F(BackupImportTest, RefusedBackupsChangeNoDataFile) {
    const auto before = snapshot();
    // Two bytes are too few for any archive, while the next file has the mark of a protected
    // backup but no valid content after it.
    TempExecutableDir::write(out("short"), "PK");
    TempExecutableDir::write(out("enc"), "PZP1 and more");
    const struct {
        fs::path file;
        QString password;
        QString error;
        bool lockedData = false;  // the data folder takes no new folder: %1 is the system's reason
    } cases[] = {
        {out("missing.zip"), "", "Backup file does not exist: " + q(out("missing.zip"))},
        {out("short"), "", "Backup file is empty or incomplete: " + q(out("short"))},
        {out("enc"), "", kWrongPassword},
        {out("enc"), "pw", kWrongPassword},
        {archive({{"Project1/../../evil", "x"}}, "a.zip"),
         "", "The archive holds an entry that is not allowed: Project1/../../evil"},
        {archive({{"other/map_db.sqlite", "x"}}, "b.zip"), "", "The selected backup does not contain Project* data folders."},
        {archive({{"Project3/readme.txt", "x"}}, "c.zip"), "", "No map_db.sqlite or mesh_db.sqlite files found in the imported data."},
        {archive(databaseEntries("Project1/", "new"), "d.zip"), "",
         "Cannot create temporary folder in " + q(data()) + ": %1.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        // Only the last case locks the data folder. The lock is taken after all archives have been
        // built and is held just for the import.
        std::optional<apptest::FolderRefusingEntries> locked;
        if (c.lockedData) locked.emplace(data());
        ASSERT_TRUE(!locked || !locked->reason.empty());
        // The system's reason is known only once the folder is locked, so it is filled in here.
        // The other messages have no %1, and QString::arg would warn about them.
        const QString expected = locked ? c.error.arg(QString::fromStdString(locked->reason)) : c.error;
        EXPECT_EQ(importProjectBackup(q(c.file), c.password).error, expected);
        // The lock has to go before the comparison, so that the data folder is back in its normal
        // state when it is compared with the snapshot.
        locked.reset();
        expectUnchanged(before);
    }
    // Taken from the data folder, Project1/../../evil climbs out of Project1, then out of the data
    // folder, and ends beside it.
    EXPECT_FALSE(fs::exists(data().parent_path() / "evil"));
}

TEST_F(BackupImportTest, AFailedSwapPutsEveryOldFileBack) {
    const auto before = snapshot();
    // Project5 cannot become a folder: a file of that name is in the way.
    TempExecutableDir::write(data() / "Project5", "in the way");
    // Project1 could be installed without trouble, so this shows that one project's failure undoes
    // the whole import and not just its own part.
    auto entries = databaseEntries("Project1/", "new");
    for (auto& e : databaseEntries("Project5/", "new")) entries.push_back(e);
    const BackupResult r = importProjectBackup(q(archive(entries)), "");
    EXPECT_EQ(r.error, "Cannot create data folder for Project5.");
    auto after = snapshot();
    // The blocking file was written after the snapshot, so it is taken out before the two are
    // compared.
    after.erase("Project5");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(noTemporaryFolders());
}

TEST_F(BackupImportTest, ProtectedBackupNeedsItsPassword) {
    ASSERT_TRUE(exportProjectBackup(q(out("b.zip")), "secret").ok);
    const std::string map0 = TempExecutableDir::read(project(0) / "map_db.sqlite");
    // Removing the database makes the successful import visible: the file can only come back from
    // the backup, byte for byte.
    fs::remove(project(0) / "map_db.sqlite");
    const auto before = snapshot();
    // The password differs only in the case of its first letter, which must be enough to refuse
    // it.
    EXPECT_EQ(importProjectBackup(q(out("b.zip")), "Secret").error, kWrongPassword);
    expectUnchanged(before);
    const BackupResult r = importProjectBackup(q(out("b.zip")), "secret");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(TempExecutableDir::read(project(0) / "map_db.sqlite"), map0);
    // The export held only the open Project0, so Project1 loses its databases like any project
    // that is not in the backup.
    EXPECT_FALSE(fs::exists(project(1) / "map_db.sqlite"));
}

// A power cut soon after an import must find whole new files: each file
// moved in and each folder that took one reach the disk before the journal
// records the import as done, and the old files are still there until then.
TEST_F(BackupImportTest, EveryInstalledFileAndItsFolderReachTheDiskBeforeTheImportIsRecordedAsDone) {
    // Project1 exists and Project2 does not, so both a replaced project and a newly created folder
    // are covered.
    auto entries = databaseEntries("Project1/", "new one");
    for (auto& e : databaseEntries("Project2/", "new two")) entries.push_back(e);
    const fs::path zip = archive(entries);
    std::vector<std::string> synced;  // in order; "<commit>" where the committed record went to the disk
    bool oldFilesAtCommit = false;
    // Called with the path of each file or folder synced. The journal is recognised by its
    // temporary name and counts as the commit only if its text says "committed"; its earlier
    // versions are recorded like any other file.
    platform::setSyncObserver([&](const std::string& path) {
        if (path.find(".install-journal.json.tmp") == std::string::npos ||
            TempExecutableDir::read(path).find("\"committed\"") == std::string::npos) {
            synced.push_back(path);
            return;
        }
        synced.push_back("<commit>");
        // Looks at the disk at the very moment of the commit: Project1's old files must still lie
        // under a "previous" folder, because until then a crash has to be able to bring them back.
        for (const auto& e : fs::recursive_directory_iterator(data()))
            oldFilesAtCommit |= e.path().parent_path().filename() == "Project1" &&
                                e.path().parent_path().parent_path().filename() == "previous";
    });
    const BackupResult r = importProjectBackup(q(zip), "");
    // The observer is global and refers to local variables of this test, so it is removed as soon
    // as the import returns.
    platform::setSyncObserver({});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(tagOf(project(2)), "new two");
    const auto commit = std::find(synced.begin(), synced.end(), "<commit>");
    ASSERT_NE(commit, synced.end());
    EXPECT_TRUE(oldFilesAtCommit);
    // Finds the first sync of a path before the commit and returns `commit` itself if there was
    // none. fs::equivalent compares the files and not the spelling of their paths; recorded paths
    // that no longer exist give false through `ec` instead of an exception.
    const auto syncedAt = [&](const fs::path& path) {
        std::error_code ec;
        return std::find_if(synced.begin(), commit, [&](const std::string& s) { return fs::equivalent(s, path, ec); });
    };
    for (int id : {1, 2}) {
        for (const char* file : {"map_db.sqlite", "mesh_db.sqlite"}) {
            SCOPED_TRACE(project(id) / file);
            EXPECT_NE(syncedAt(project(id) / file), commit);
            // A folder synced before its file could, after a power cut, show a name whose data
            // never reached the disk. The positions in the list prove the order.
            EXPECT_LT(syncedAt(project(id) / file), syncedAt(project(id)));  // the data, then the name
        }
        EXPECT_NE(syncedAt(project(id)), commit) << id;
    }
    EXPECT_NE(syncedAt(data()), commit);  // Project2 is a new folder there
    // The catalogue belongs to the import too: if the commit came first, a power cut could leave
    // installed projects that are not listed.
    EXPECT_NE(syncedAt(catalogPath()), commit);
}

// A commit record that cannot be written rolls the import back there and
// then: what the window reopens now is what the next start keeps.
TEST_F(BackupImportTest, ACommitRecordThatCannotBeWrittenRollsBackAtOnceAndTheNextStartAgrees) {
    const auto before = snapshot();
    // False makes the named change fail, and true lets it go ahead. Everything up to the commit
    // therefore really happens and has to be undone.
    setInstallFaultHook([](InstallChange change) { return change != InstallChange::Commit; });
    auto entries = databaseEntries("Project1/", "new one");
    for (auto& e : databaseEntries("Project2/", "new two")) entries.push_back(e);
    const BackupResult r = importProjectBackup(q(archive(entries)), "");
    setInstallFaultHook({});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The data import could not be recorded as finished in " + q(data()) +
                           ", so it was rolled back: every project keeps its previous data.");
    expectUnchanged(before);
    EXPECT_EQ(tagOf(project(1)), "Project 1");

    // An empty message means that the next start found nothing to recover: the rollback was
    // finished during the import itself.
    EXPECT_EQ(recoverInterruptedInstall(q(data())), "");
    ProjectsManager reloaded;
    reloaded.initialize();
    EXPECT_TRUE(reloaded.openProject(0));
    EXPECT_EQ(tagOf(project(0)), "Project 0");
    EXPECT_EQ(tagOf(project(1)), "Project 1");
    // The import had to create this folder, so the rollback must remove it and not just empty it.
    EXPECT_FALSE(fs::exists(project(2)));
}

// A roll-back that cannot take its journal away says why.
TEST_F(BackupImportTest, ARollBackThatCannotRemoveItsJournalGivesTheReason) {
    const fs::path journal = data() / ".install-journal.json";
    bool rollingBack = false;
    // The refused commit starts the rollback, and the first removal after it is the moment to act:
    // the journal is replaced by a folder with something in it, which cannot be deleted as a file.
    // The flag is cleared so that this happens once.
    setInstallFaultHook([&](InstallChange change) {
        if (change == InstallChange::Commit) {
            rollingBack = true;
            return false;
        }
        if (change == InstallChange::Remove && rollingBack) {
            // A name that cannot be removed as a file.
            rollingBack = false;
            fs::remove(journal);
            fs::create_directories(journal / "held");
        }
        return true;
    });
    const BackupResult r = importProjectBackup(q(archive(databaseEntries("Project2/", "new two"))), "");
    setInstallFaultHook({});
    // Clears away the folder the hook put in the journal's place.
    fs::remove_all(journal);
    EXPECT_FALSE(r.ok);
    // The reason is only part of a longer message, so the test searches for it instead of
    // comparing the whole text.
    EXPECT_NE(r.error.indexOf("Putting the previous data back failed (Cannot remove file: " + q(journal) + ")"), -1)
        << r.error.toStdString();
}

// Success means every imported project is listed. A catalogue that cannot be
// read refuses the import before anything moves; one that cannot be written
// (here: the file size limit hits its save) rolls it back.
TEST_F(BackupImportTest, AnImportSucceedsOnlyWithItsProjectsInTheCatalogue) {
    const fs::path zip = archive(databaseEntries("Project2/", "new two"));
    // Kept so that the last import can run with a good catalogue after the broken ones.
    const std::string sound = readData("projects.json");
    const struct {
        const char* what;
        std::string catalogue;
        bool fullDisk;
        QString error;
    } cases[] = {
        {"malformed", "{ \"projects\": [", false,
         "The project catalogue " + q(catalogPath()) +
             " cannot be read, so nothing was imported. Repair or remove it and import again."},
        {"a bad entry",
         apptest::catalogText(2, apptest::catalogEntry(0, "Zero") + "," + apptest::catalogEntry(0, "Twice")), false,
         "The project catalogue " + q(catalogPath()) +
             " cannot be read, so nothing was imported. Repair or remove it and import again."},
        {"unwritable", sound, true,
         "The project catalogue " + q(catalogPath()) +
             " cannot be written, so the import was rolled back: every project keeps its previous data."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the snapshot, because the broken catalogue is itself part of the data
        // that a refused import must not touch.
        writeData("projects.json", c.catalogue);
        const auto before = snapshot();
        rlimit fileSize{};
        getrlimit(RLIMIT_FSIZE, &fileSize);
        // By default this signal kills a process that writes past its file size limit. Ignored, it
        // lets the write fail with an error that the import can handle.
        const auto ignoredSignal = signal(SIGXFSZ, SIG_IGN);
        setInstallFaultHook([&](InstallChange change) {
            // The limit drops only when the catalogue is about to be saved, so the larger files
            // before it are written normally. It stays in force until the import returns, so the
            // rollback has to work under it as well.
            if (change == InstallChange::Catalogue && c.fullDisk) {
                rlimit small = fileSize;
                // 16 bytes are fewer than any catalogue needs. Only the soft limit is lowered,
                // which an ordinary process may raise again up to its hard limit.
                small.rlim_cur = 16;
                setrlimit(RLIMIT_FSIZE, &small);
            }
            return true;
        });
        const BackupResult r = importProjectBackup(q(zip), "");
        setInstallFaultHook({});
        // The limit goes back up before the signal gets its old handling, so that no write in
        // between can kill the process.
        setrlimit(RLIMIT_FSIZE, &fileSize);
        signal(SIGXFSZ, ignoredSignal);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        expectUnchanged(before);
    }
    writeData("projects.json", sound);
    // The same archive imports once the catalogue is sound, so the refusals above were due to the
    // catalogue and not to the archive.
    ASSERT_TRUE(importProjectBackup(q(zip), "").ok);
    ProjectsManager reloaded;
    reloaded.initialize();
    EXPECT_TRUE(reloaded.openProject(2));
}

// The import writes the expanded archive and then the copy it installs: the
// free-space check counts both before it writes either.
TEST_F(BackupImportTest, TheFreeSpaceCheckCountsTheExpansionAndTheInstalledCopy) {
    const auto entries = databaseEntries("Project1/", "new one");
    const fs::path zip = archive(entries);
    uint64_t expanded = 0;
    // The size after unpacking, which the import writes twice: once as the expanded archive and
    // once as the installed copy.
    for (const auto& e : entries) expanded += e.bytes.size();
    // 64 shifted left by 20 bits is 64 MiB, or 67108864 bytes: the room that must stay free on the
    // disk in any case.
    const uint64_t kept = uint64_t{64} << 20;
    const auto before = snapshot();
    // Room for one and a half times the data: a check that counted only the expansion would pass
    // here, so the refusal proves that the copy is counted.
    setBackupFreeSpaceProbe([&](const std::string&) { return kept + expanded + expanded / 2; });
    const BackupResult refused = importProjectBackup(q(zip), "");
    EXPECT_EQ(refused.error,
              "Not enough free disk space to expand the archive: it needs 65 MiB (1 MiB to write and 64 MiB kept free).");
    expectUnchanged(before);
    // Exactly twice the data on top of the reserve is enough: the limit itself is still accepted.
    setBackupFreeSpaceProbe([&](const std::string&) { return kept + 2 * expanded; });
    const BackupResult fits = importProjectBackup(q(zip), "");
    setBackupFreeSpaceProbe({});
    EXPECT_TRUE(fits.ok) << fits.error.toStdString();
}

// A refusal for room names the whole need, the room the disk keeps with the
// bytes to write, whichever check refuses and for the import and the restore
// alike: with 40 MiB free a backup of 1 MiB does not fit.
TEST_F(BackupImportTest, ARefusalForRoomNamesTheBytesWithTheRoomKeptFree) {
    // With no folder prefix the databases lie at the top of the archive, the layout of the
    // backup.zip.enc kept inside a project's folder.
    const auto entries = databaseEntries("", "locked");
    craftZip(out("marker.zip"), entries);
    QString error;
    ASSERT_TRUE(writeProtectedFile(q(out("marker.zip")), q(project(1) / "backup.zip.enc"), "pw", error));
    ASSERT_TRUE(exportProjectBackup(q(out("b.zip")), "pw").ok);
    const fs::path plain = archive(databaseEntries("Project1/", "new one"));
    const uint64_t kept = uint64_t{64} << 20;
    // A protected file is 64 bytes longer than the archive inside it, so this is the size of the
    // decrypted file.
    const uint64_t marker = fs::file_size(project(1) / "backup.zip.enc") - 64;  // its plain archive

    const QString decrypt = QString("Not enough free disk space in %1 to decrypt the backup: it needs 65 MiB "
                                    "(1 MiB to write and 64 MiB kept free).")
                                .arg(dataFolderPath());
    const QString expand = "Not enough free disk space to expand the archive: it needs 65 MiB (1 MiB to write and "
                           "64 MiB kept free).";
    // Each case carries its own operation, so the import and the restore go through the same
    // checks. The first three have 40 MiB free, less than the 64 MiB reserve alone. The last has
    // exactly enough for the decrypted archive, so it passes that check and is refused at the
    // expansion.
    const struct {
        const char* what;
        std::function<BackupResult()> run;
        uint64_t freeBytes;
        QString error;
    } cases[] = {
        {"import of a protected backup", [&] { return importProjectBackup(q(out("b.zip")), "pw"); }, 40 << 20, decrypt},
        {"restore", [] { return restoreProtectedData("pw", ""); }, 40 << 20, decrypt},
        {"import of a plain archive", [&] { return importProjectBackup(q(plain), ""); }, 40 << 20, expand},
        // Room for the decrypted archive, not for what it expands to.
        {"restore past the decryption", [] { return restoreProtectedData("pw", ""); }, kept + marker, expand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = snapshot();
        setBackupFreeSpaceProbe([&](const std::string&) { return c.freeBytes; });
        const BackupResult r = c.run();
        setBackupFreeSpaceProbe({});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        // A lack of room must not be reported as a wrong password, or the user would be asked for
        // it again in vain.
        EXPECT_FALSE(r.wrongPassword);
        expectUnchanged(before);
    }
}

// What a child process says: `run` under a file-size limit of `limit` bytes
// (writes beyond it fail as on a full disk).
std::string saidUnderFileSizeLimit(rlim_t limit, const std::function<std::string()>& run) {
    // The limit applies to every file the process writes, so it is set in a child and the test's
    // own process stays unaffected. The answer comes back through a pipe, which the file size
    // limit does not cover.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        signal(SIGXFSZ, SIG_IGN);
        rlimit fileSize{};
        getrlimit(RLIMIT_FSIZE, &fileSize);
        fileSize.rlim_cur = limit;
        // The exit codes tell apart what went wrong in the child: 2 if the limit could not be set,
        // 3 if the answer could not be sent whole.
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(2);
        const std::string said = run();
        if (write(pipeEnds[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(3);
        // _exit skips the exit handlers and the buffered output that the child inherited, which
        // belong to the parent.
        _exit(0);
    }
    // As long as the parent holds its own copy of the write end, read() would never report the end
    // of the data.
    close(pipeEnds[1]);
    std::string said;
    char buffer[256];
    // Reads to the end before waiting for the child: waiting first could block both sides if the
    // answer filled the pipe.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The status is added to the answer, so a child that crashed fails the caller's comparison
    // with the cause in view.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said += " (the child ended with status " + std::to_string(status) + ")";
    return said;
}

// A disk that cannot take the decrypted backup is named with its folder,
// whether the free-space check finds too little room or a write fails during
// the decryption; a tag that does not match still asks for the password.
TEST_F(BackupImportTest, ADiskWithoutRoomForTheDecryptedBackupIsNotAWrongPassword) {
    ASSERT_TRUE(exportProjectBackup(q(out("b.zip")), "secret").ok);
    const auto before = snapshot();
    const QString folder = dataFolderPath();

    // No free space at all, so the import must refuse before it writes the decrypted archive.
    setBackupFreeSpaceProbe([](const std::string&) { return uint64_t{0}; });
    EXPECT_EQ(importProjectBackup(q(out("b.zip")), "secret").error,
              QString("Not enough free disk space in %1 to decrypt the backup: it needs 65 MiB (1 MiB to write and "
                      "64 MiB kept free).")
                  .arg(folder));
    expectUnchanged(before);
    // The disk still counts as full here, yet the wrong password is what gets reported: the
    // password is judged before the room.
    EXPECT_EQ(importProjectBackup(q(out("b.zip")), "Secret").error, kWrongPassword);
    setBackupFreeSpaceProbe({});

    // The decrypted archive is only 64 bytes shorter than the file, so a limit of half the file's
    // size is reached in the middle of the decryption. The free-space probe is cleared by now, so
    // the failure comes from the write itself.
    const rlim_t half = static_cast<rlim_t>(fs::file_size(out("b.zip")) / 2);
    const std::string said =
        saidUnderFileSizeLimit(half, [&] { return importProjectBackup(q(out("b.zip")), "secret").error.toStdString(); });
    EXPECT_EQ(said, QString("Cannot write the decrypted backup to the disk in %1: File too large.").arg(folder).toStdString());
    expectUnchanged(before);
}

// A protected backup near the size limit is never held whole in memory. A
// child with little address space beyond what it has imports a sparse 1 GiB
// file with a sound header: it answers with a message. Under AddressSanitizer
// the limit counts from the child's own (huge) reservation, so it holds there
// too.
TEST_F(BackupImportTest, ALargeProtectedBackupImportsInLittleMemory) {
    const fs::path big = out("big.zip.enc");
    {
        std::ofstream file(big, std::ios::binary);
        // Five values of 4 bytes make 20 bytes, and the 44 zero bytes written next fill the header
        // up to 64.
        const uint32_t header[] = {0x31505A50, 210000, 16, 12, 16};  // "PZP1" and the parameters, little-endian
        file.write(reinterpret_cast<const char*>(header), sizeof header);
        file.write(std::string(64 - sizeof header, '\0').data(), 64 - sizeof header);
    }
    // The 1 GiB behind the header is a hole that reads as zeros and takes no room on the disk.
    fs::resize_file(big, 64 + (uint64_t{1} << 30));
    const auto before = snapshot();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        long pages = 0;
        // The first number in statm is the size of the process's address space in pages.
        std::ifstream("/proc/self/statm") >> pages;
        rlimit space{};
        getrlimit(RLIMIT_AS, &space);
        // Allows 512 MiB more than the child already uses, half of the backup's content, so an
        // import that loaded the file whole would run out of memory.
        space.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
        if (setrlimit(RLIMIT_AS, &space) != 0) _exit(2);
        const std::string error = importProjectBackup(q(big), "pw").error.toStdString();
        if (write(pipeEnds[1], error.data(), error.size()) != static_cast<ssize_t>(error.size())) _exit(3);
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string said;
    char buffer[256];
    // The parent reads until the child closes its end, and only then collects its status.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
    // The zeros were never encrypted with this password, so the import must get through the file
    // and end with the ordinary password message, not with a failed allocation.
    EXPECT_EQ(said, kWrongPassword.toStdString());
    fs::remove(big);
    expectUnchanged(before);
}

}  // namespace

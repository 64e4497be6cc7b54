/*
 * Exercises the restore of project databases from encrypted archives that lie as "backup.zip.enc"
 * in the project folders, and the runner that does exports and imports in the background. A test
 * places such a marker with protect(), calls restoreProtectedData(), then inspects the result and
 * the files on disk. A successful restore replaces the databases and removes the marker; a refused
 * one leaves both in place. The folders on disk are the state shared by all steps, so the order of
 * edits, copies and restores within a test matters.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <filesystem>
#include <functional>
#include <utility>
#include <string>

#include "app/BackupOperations.h"
#include "app/BackupRunner.h"
#include "support/BackupFixture.h"
#include "storage/AreaLifecycle.h"
#include "storage/ProjectSqliteDb.h"
#include "support/CraftedZip.h"

namespace fs = std::filesystem;
using testsupport::craftZip;
using testsupport::TempExecutableDir;

namespace {

// The GoogleTest base supplies the test life cycle, while BackupFixture supplies the data folder
// and the helpers for paths, databases and snapshots.
class BackupRestoreTest : public ::testing::Test, public apptest::BackupFixture {
protected:
    // A marker in the project folder whose archive holds the given entries.
    void protect(int projectId, const std::string& password, const std::vector<testsupport::ZipEntry>& entries,
                 const std::string& folder = "") {
        const fs::path dir = folder.empty() ? project(projectId) : data() / folder;
        fs::create_directories(dir);
        // The unencrypted zip is written through out(), away from the project folder, so the
        // marker is the only file that this helper adds there.
        const fs::path zip = out("m" + std::to_string(projectId) + ".zip");
        craftZip(zip, entries);
        QString error;
        // A failure here ends only the helper, not the calling test, which then shows further
        // failures for the absent marker.
        ASSERT_TRUE(writeProtectedFile(q(zip), q(dir / "backup.zip.enc"), QString::fromStdString(password), error));
    }
    // The tag is written into the databases so that tagOf() can later tell which archive a project
    // was restored from.
    std::vector<testsupport::ZipEntry> databases(const std::string& tag) const { return databaseEntries("", tag); }
};

TEST_F(BackupRestoreTest, RestoresEachMarkedProjectUntilOneFails) {
    // The two markers have different passwords, so a single call succeeds for project 1 and then
    // fails for project 2.
    protect(1, "pw", databases("one"));
    protect(2, "other", databases("two"));
    makeProjectDatabases(2);
    // Kept as raw bytes, to show that the failed restore did not touch the existing database at
    // all.
    const std::string map2 = TempExecutableDir::read(project(2) / "map_db.sqlite");
    EXPECT_TRUE(hasProtectedData());

    const BackupResult r = restoreProtectedData("pw", "");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "AES-GCM decrypt failed (0xffffffff).");
    EXPECT_TRUE(r.wrongPassword);
    // The restore is not all-or-nothing across projects: project 1 keeps its restored data and
    // loses its marker although the call as a whole reports failure.
    EXPECT_EQ(tagOf(project(1)), "one");
    EXPECT_FALSE(fs::exists(project(1) / "backup.zip.enc"));
    EXPECT_TRUE(fs::exists(project(2) / "backup.zip.enc"));
    EXPECT_EQ(TempExecutableDir::read(project(2) / "map_db.sqlite"), map2);
    EXPECT_TRUE(noTemporaryFolders());

    // Project 1 no longer has a marker, so this call deals with project 2 alone, and the path in
    // the result is that project's folder.
    const BackupResult second = restoreProtectedData("other", "backup.zip.enc");
    ASSERT_TRUE(second.ok) << second.error.toStdString();
    EXPECT_EQ(second.path, q(fs::absolute(project(2))));
    EXPECT_EQ(tagOf(project(2)), "two");
    EXPECT_FALSE(hasProtectedData());
}

// The protected copy is older than what this machine sent since: every
// network that the machine still holds keeps the higher mark (a higher IV
// index first); one it no longer holds takes the copy's.
TEST_F(BackupRestoreTest, ARestoreNeverSetsANetworksSequenceNumberBack) {
    // Loads a new model on each call, so the pair (IV index, sequence number) is what the disk
    // holds. It uses EXPECT because ASSERT cannot return from a lambda that yields a value.
    const auto mark = [](int area) {
        ProjectSqliteDb model(areaStoreDescriptor(area));
        EXPECT_TRUE(model.load());
        return std::pair{model.ivIndex(), model.txSeq()};
    };
    // Without the flush the edit would stay in this short-lived model, and neither the copy nor
    // the restore would see it.
    const auto change = [](int area, const std::function<void(ProjectDatabase&)>& edit) {
        ProjectSqliteDb model(areaStoreDescriptor(area));
        ASSERT_TRUE(model.load());
        edit(model);
        ASSERT_TRUE(model.flush());
    };
    std::string error;
    // The record carries `area` as its id while createArea() gets nextAreaId(), so the test relies
    // on ids being handed out as 0, 1, 2. Each area then starts from sequence number 2000.
    for (int area = 0; area < 3; ++area) {
        const std::string record = R"({"area_id":)" + std::to_string(area) + R"(,"area_name":"Hall )" +
                                   std::to_string(area) + R"(","devices":[],"groups":[],"project_id":0})";
        ASSERT_TRUE(createArea(nextAreaId(), record, error, -1)) << error;
        change(area, [](ProjectDatabase& m) { m.raiseTxSeq(2000); });
    }
    // Read from area 0 but used for all three, as the new areas start with the same IV index.
    const uint32_t iv = mark(0).first;
    std::vector<testsupport::ZipEntry> copy;
    // The copy has to be taken at this point: it holds all three areas at 2000, before the edits
    // below move the machine ahead of it.
    for (const char* name : {"map_db.sqlite", "mesh_db.sqlite"})
        copy.push_back({name, TempExecutableDir::read(project(0) / name)});

    change(0, [](ProjectDatabase& m) { m.raiseTxSeq(3000); });
    // The new index is set first and the 10 counts under it, although the area had reached 2000
    // under the old index.
    change(1, [&](ProjectDatabase& m) {
        m.setIvIndex(iv + 1, false);
        m.raiseTxSeq(10);
    });
    // Deleted after the copy was taken, so area 2 exists in the archive but no longer on the
    // machine.
    ASSERT_TRUE(deleteArea(2, (out("area2.json")).string(), error)) << error;
    protect(0, "pw", copy);
    const BackupResult r = restoreProtectedData("pw", "");
    ASSERT_TRUE(r.ok) << r.error.toStdString();

    // Area 0 has the same index on both sides, so the larger number wins: 3000 over 2000. Area 1
    // keeps 10 although the copy has 2000, because its index is one higher. Area 2 has no local
    // mark to compare with and takes 2000 from the copy.
    EXPECT_EQ(mark(0), std::pair(iv, uint32_t{3000}));
    EXPECT_EQ(mark(1), std::pair(iv + 1, uint32_t{10}));
    EXPECT_EQ(mark(2), std::pair(iv, uint32_t{2000}));
}

TEST_F(BackupRestoreTest, RestoreAcceptsOnlyTheProjectsDatabaseFiles) {
    const auto before = snapshot();
    auto escaping = databases("new");
    // The bad entry joins a set of valid databases, so the unchanged snapshot shows that the valid
    // ones were not installed either: one refused entry refuses the whole archive.
    escaping.push_back({"../Project1/map_db.sqlite", "elsewhere"});
    protect(0, "pw", escaping);
    const BackupResult r = restoreProtectedData("pw", "");
    EXPECT_EQ(r.error, "The archive holds an entry that is not allowed: ../Project1/map_db.sqlite");
    auto after = snapshot();
    // The first snapshot was taken before the marker was placed, so the marker is removed from the
    // second one before they are compared.
    after.erase("Project0/backup.zip.enc");
    EXPECT_EQ(after, before);

    auto script = databases("new");
    script.push_back({"tools/run.sh", "#!"});
    // Replaces the marker that the first refusal left behind. This entry stays inside the project
    // folder but is still refused, as it is not one of the databases.
    protect(0, "pw", script);
    EXPECT_EQ(restoreProtectedData("pw", "").error, "The archive holds an entry that is not allowed: tools/run.sh");
    EXPECT_TRUE(fs::exists(project(0) / "backup.zip.enc"));
}

TEST_F(BackupRestoreTest, RestoreRefusals) {
    EXPECT_EQ(restoreProtectedData("", "").error, "Password is empty.");
    {
        // The refusal lasts as long as this object, hence the inner scope. No marker exists yet,
        // and still the temporary folder is what fails: it is created before the search for
        // markers.
        const apptest::FolderRefusingEntries locked(data());
        ASSERT_FALSE(locked.reason.empty());
        EXPECT_EQ(restoreProtectedData("pw", "").error,
                  "Cannot create temporary folder in " + q(data()) + ": " + QString::fromStdString(locked.reason) +
                      ".");
    }
    EXPECT_EQ(restoreProtectedData("pw", "").error,
              "No backup.zip.enc files found under Project* folders in: " + q(data()));
    // Four bytes are enough for the folder to count as holding protected data, but fall short of
    // the 20-byte header, so the restore fails before the password plays a part.
    TempExecutableDir::write(data() / "project7" / "backup.zip.enc", "PZP1");
    EXPECT_TRUE(hasProtectedData());  // the folder name is matched in any case
    // A damaged marker is told as such: no password opens it.
    const BackupResult damaged = restoreProtectedData("pw", "");
    EXPECT_EQ(damaged.error, "Encrypted file header is incomplete.");
    EXPECT_FALSE(damaged.wrongPassword);
    // A missing data folder simply means no protected data for the query, whereas a restore
    // reports it as an error.
    fs::remove_all(data());
    EXPECT_FALSE(hasProtectedData());
    EXPECT_EQ(restoreProtectedData("pw", "").error, "Data folder does not exist: " + q(data()));
}

// The runner needs an event loop for its queued results.
QCoreApplication& application() {
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they must be
    // static as well.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    // Decided once, on the first call: if an application object already exists, `app` stays null
    // and the existing one is returned, since Qt allows only one per process.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

TEST_F(BackupRestoreTest, RunnerWorksOffTheCallingThreadAndReportsProgress) {
    application();
    BackupRunner runner;
    // Both spies are attached before the start, so that no signal of the run is missed.
    QSignalSpy progress(&runner, &BackupRunner::progressChanged);
    QSignalSpy finished(&runner, &BackupRunner::finished);
    ASSERT_TRUE(runner.startExport(q(out("async.zip")), "pw"));
    EXPECT_TRUE(runner.isBusy());
    EXPECT_FALSE(runner.startImport(q(out("async.zip")), "pw"));  // one at a time
    // wait() runs the event loop in which the queued result is delivered; a result could not
    // arrive earlier, as nothing before this line processes events.
    ASSERT_TRUE(finished.wait(30000));
    const auto result = finished.at(0).at(0).value<BackupResult>();
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_FALSE(runner.isBusy());
    ASSERT_GT(progress.count(), 10);
    EXPECT_EQ(progress.last().at(0).toInt(), 100);

    // Reads the archive exported above. The spy keeps the earlier signal, so this run's result is
    // at index 1. An import answers a wrong password with a general text, unlike the restore,
    // which passes on the decryption error.
    ASSERT_TRUE(runner.startImport(q(out("async.zip")), "wrong"));
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(finished.at(1).at(0).value<BackupResult>().error,
              "Unable to import the file. Please check if the password is correct.");
}

}  // namespace

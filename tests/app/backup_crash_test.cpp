// An import, a restore or a project creation killed at any point: the next
// start completes it or rolls it back, and every project opens with either
// its old or its new data. A child process runs the operation and is killed
// at its n-th change on disk, for n = 1, 2, ... until one run finishes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/BackupInstall.h"
#include "app/BackupOperations.h"
#include "app/ImportedProjects.h"
#include "app/ProtectedFile.h"
#include "support/BackupFixture.h"
#include "support/CraftedZip.h"

namespace fs = std::filesystem;
using testsupport::TempExecutableDir;

namespace {

class BackupCrashTest : public ::testing::Test, public apptest::BackupFixture {
protected:
    BackupCrashTest() {
        makeProjectDatabases(1);
        addImportedProjectsToCatalog(q(data()), {"Project1"});
        TempExecutableDir::write(project(1) / "notes.txt", "kept");
        pristine_ = data().parent_path() / "pristine";
        fs::copy(data(), pristine_, fs::copy_options::recursive);
    }
    void resetData() const {
        fs::remove_all(data());
        fs::copy(pristine_, data(), fs::copy_options::recursive);
    }

    // Runs `operation` in a child killed at its `step`-th change; true when
    // it was killed, false when it ran to its end first.
    static bool killedAt(int step, const std::function<void()>& operation) {
        const pid_t pid = fork();
        if (pid == 0) {
            int n = 0;
            setInstallStepHook([&n, step] {
                if (++n == step) raise(SIGKILL);
            });
            operation();
            _exit(0);
        }
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited > 2000) {  // 20 s: a child that hangs fails the test, it does not stall it
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the child hung at step " << step;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The tags of projects 0 to 2 after the start that follows a crash.
    std::vector<std::string> tagsAfterRestart(ProjectsManager& reloaded) {
        reloaded.initialize();
        std::vector<std::string> tags;
        for (int id = 0; id < 3; ++id) tags.push_back(tagOf(project(id)));
        return tags;
    }

    fs::path pristine_;
};

TEST_F(BackupCrashTest, AnImportKilledAnywhereLeavesTheOldOrTheNewDataOfEveryProject) {
    auto entries = databaseEntries("Project0/", "new zero");
    for (auto& e : databaseEntries("project2/", "new two")) entries.push_back(e);
    testsupport::craftZip(out("in.zip"), entries);
    const std::vector<std::string> oldTags = {"Project 0", "Project 1", ""};
    const std::vector<std::string> newTags = {"new zero", "", "new two"};
    QStringList told;
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        resetData();
        const bool killed = killedAt(step, [&] { importProjectBackup(q(out("in.zip")), ""); });
        const QString message = recoverInterruptedInstall(q(data()));
        if (!message.isEmpty() && !told.contains(message)) told << message;
        ProjectsManager reloaded;
        const std::vector<std::string> tags = tagsAfterRestart(reloaded);
        EXPECT_TRUE(tags == oldTags || tags == newTags) << tags[0] << " | " << tags[1] << " | " << tags[2];
        EXPECT_TRUE(noTemporaryFolders());
        EXPECT_EQ(TempExecutableDir::read(project(1) / "notes.txt"), "kept");
        if (tags == newTags) {
            EXPECT_TRUE(reloaded.openProject(0));
            EXPECT_TRUE(reloaded.openProject(2));  // in the catalogue as well
        } else {
            EXPECT_TRUE(reloaded.openProject(0));
            EXPECT_TRUE(reloaded.openProject(1));
            EXPECT_FALSE(fs::exists(project(2)));
        }
        if (!killed || HasFailure()) break;
    }
    EXPECT_GT(step, 15);  // the kills reached every part of the swap
    EXPECT_EQ(told, QStringList({"The data import interrupted by a crash was rolled back: every project keeps its "
                                 "previous data.",
                                 "The data import interrupted by a crash was completed: the projects hold the new "
                                 "data."}));
}

// An import whose commit record cannot be written rolls back at once; killed
// anywhere in that rollback too, the next start keeps the old data.
TEST_F(BackupCrashTest, AnImportRolledBackForItsFailedCommitAndKilledAnywhereKeepsTheOldData) {
    auto entries = databaseEntries("Project0/", "new zero");
    for (auto& e : databaseEntries("project2/", "new two")) entries.push_back(e);
    testsupport::craftZip(out("in.zip"), entries);
    const std::vector<std::string> oldTags = {"Project 0", "Project 1", ""};
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        resetData();
        const bool killed = killedAt(step, [&] {
            setInstallFaultHook([](InstallChange change) { return change != InstallChange::Commit; });
            importProjectBackup(q(out("in.zip")), "");
        });
        recoverInterruptedInstall(q(data()));
        ProjectsManager reloaded;
        EXPECT_EQ(tagsAfterRestart(reloaded), oldTags);
        EXPECT_TRUE(reloaded.openProject(1));
        EXPECT_TRUE(noTemporaryFolders());
        if (!killed || HasFailure()) break;
    }
    EXPECT_GT(step, 20);  // the kills reached the rollback
}

TEST_F(BackupCrashTest, ARestoreKilledAnywhereLeavesTheOldOrTheRestoredDatabases) {
    testsupport::craftZip(out("marker.zip"), databaseEntries("", "restored"));
    QString error;
    ASSERT_TRUE(writeProtectedFile(q(out("marker.zip")), q(project(1) / "backup.zip.enc"), "pw", error));
    fs::copy(project(1) / "backup.zip.enc", pristine_ / "Project1" / "backup.zip.enc");
    // Each run derives the key again, so only a few points: while the old
    // files move aside, while the new ones move in, once the swap is committed,
    // and a run to the end. The import above covers every point of the swap.
    const struct {
        int step;
        const char* tag;
    } points[] = {{5, "Project 1"}, {8, "Project 1"}, {10, "restored"}, {100, "restored"}};
    for (const auto& point : points) {
        SCOPED_TRACE("killed at step " + std::to_string(point.step));
        resetData();
        EXPECT_EQ(killedAt(point.step, [&] { restoreProtectedData("pw", ""); }), point.step < 100);
        recoverInterruptedInstall(q(data()));
        EXPECT_EQ(tagOf(project(1)), point.tag);
        EXPECT_TRUE(noTemporaryFolders());
    }
}

TEST_F(BackupCrashTest, AProjectCreationKilledAnywhereIsWholeOrAbsent) {
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        resetData();
        const bool killed = killedAt(step, [&] {
            ProjectsManager m;
            m.initialize();
            m.createProject("Made", "");
        });
        ProjectsManager reloaded;
        reloaded.initialize();
        int made = -1;
        for (const ProjectRecord& r : reloaded.availableProjects())
            if (r.name == "Made") made = r.id;
        int folders = 0;
        for (const auto& e : fs::directory_iterator(data())) folders += e.is_directory() && e.path().filename().string()[0] != '.';
        if (made >= 0) {
            EXPECT_TRUE(reloaded.openProject(made));
            EXPECT_EQ(folders, 3);
        } else {
            EXPECT_EQ(folders, 2);  // Project0 and Project1 only
        }
        EXPECT_TRUE(noTemporaryFolders());
        if (!killed || HasFailure()) break;
    }
}

TEST_F(BackupCrashTest, LeftoverTemporaryFoldersGoAtStartAndAnUnreadableJournalKeepsEverything) {
    TempExecutableDir::write(data() / ".backup-1234.tmp" / "import" / "Project0" / "map_db.sqlite", "decrypted");
    TempExecutableDir::write(data() / ".project-3-abcd.tmp" / "map_db.sqlite", "half made");
    EXPECT_EQ(recoverInterruptedInstall(q(data())), "");
    EXPECT_TRUE(noTemporaryFolders());

    TempExecutableDir::write(data() / ".backup-5678.tmp" / "previous" / "Project0" / "map_db.sqlite", "original");
    TempExecutableDir::write(data() / ".install-journal.json", "{ cut sh");
    const QString message = recoverInterruptedInstall(q(data()));
    EXPECT_TRUE(message.startsWith("An interrupted data install could not be recovered")) << message.toStdString();
    EXPECT_EQ(TempExecutableDir::read(data() / ".backup-5678.tmp" / "previous" / "Project0" / "map_db.sqlite"),
              "original");
}

}  // namespace

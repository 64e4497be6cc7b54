// The backup dialogs: the export's password check, the unlock's retries,
// and a protected backup taken out and brought back through the menus.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QToolBar>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "app/AreaTimeSource.h"
#include "app/AreasManager.h"
#include "app/BackupFiles.h"
#include "app/BackupInstall.h"
#include "app/BackupOperations.h"
#include "app/ProjectDatabases.h"
#include "app/ProjectsManager.h"
#include "app/ProtectedFile.h"
#include "host/MeshHost.h"
#include "host/MeshHostWrapper.h"
#include "platform/ZipArchive.h"
#include "platform/ble/BluezBle.h"
#include "platform/ble/SimBle.h"
#include "sim/SimBluez.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/ProjectSqliteDb.h"
#include "support/MainWindowFixture.h"
#include "sim/SimDongle.h"
#include "ui/common/ComPortController.h"
#include "ui/groups/GroupRecords.h"
#include "ui/groups/GroupRoles.h"
#include "ui/groups/GroupsManager.h"
#include "ui/main/BackupDialogs.h"
#include "ui/main/BackupProgress.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindowForm.h"
#include "ui/main/MenuManager.h"
#include "ui/main/Startup.h"
#include "ui/map/Canvas.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

void setField(QDialog* dialog, const char* name, const QString& text)
{
    auto* field = dialog->findChild<QLineEdit*>(QLatin1String(name));
    ASSERT_NE(field, nullptr) << name;
    field->setText(text);
}

// Answers the menus' own dialogs by window title; an answer returns true to accept.
class DialogsByTitle {
public:
    using Answer = std::function<bool(QDialog*)>;
    DialogsByTitle()
    {
        MenuManager::setDialogRunnerForTesting([this](QDialog* dialog) {
            titles.append(dialog->windowTitle());
            auto answer = answers.find(dialog->windowTitle());
            if (answer == answers.end() || !answer->second(dialog)) return int(QDialog::Rejected);
            dialog->accept();
            return dialog->result();
        });
    }
    ~DialogsByTitle() { MenuManager::setDialogRunnerForTesting({}); }

    std::map<QString, Answer> answers;
    QStringList titles;
};

TEST(ExportDialog, enables_export_only_while_both_passwords_match)
{
    std::unique_ptr<QDialog> dialog(buildExportDialog(nullptr));
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("exportButton"));
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("errorLabel"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(error->text().isEmpty());
    dialog->resize(dialog->sizeHint());
    uitest::saveScreenshot(dialog.get(), QStringLiteral("export_dialog"));

    const QString mismatch = QStringLiteral("Confirm password does not match!");
    const struct {
        const char* password;
        const char* confirm;
        bool enabled;
    } cases[] = {{"secret", "", false}, {"secret", "secret", true}, {"secret ", "secret", false}, {"", "", true}};
    for (const auto& c : cases) {
        setField(dialog.get(), "passwordField", QString::fromLatin1(c.password));
        setField(dialog.get(), "confirmPasswordField", QString::fromLatin1(c.confirm));
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.password << "/" << c.confirm;
        EXPECT_EQ(error->text(), c.enabled ? QString() : mismatch) << c.password << "/" << c.confirm;
        if (!c.enabled && QByteArray(c.confirm).isEmpty())
            uitest::saveScreenshot(dialog.get(), QStringLiteral("export_dialog_mismatch"));
    }
}

TEST(BackupNames, zip_is_added_only_to_a_name_without_a_suffix)
{
    EXPECT_EQ(withZipSuffix(QStringLiteral("/backups/site")), QStringLiteral("/backups/site.zip"));
    EXPECT_EQ(withZipSuffix(QStringLiteral("/backups/site.zip")), QStringLiteral("/backups/site.zip"));
    EXPECT_EQ(withZipSuffix(QStringLiteral("/backups/site.bak")), QStringLiteral("/backups/site.bak"));
    EXPECT_EQ(defaultBackupName(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))),
              QStringLiteral("data_backup_20260304_050607.zip"));
}

TEST(BackupDialogPictures, import_and_progress)
{
    std::unique_ptr<QDialog> import(buildImportDialog(nullptr));
    import->resize(import->sizeHint());
    uitest::saveScreenshot(import.get(), QStringLiteral("import_dialog"));
    std::unique_ptr<QProgressDialog> progress(
        buildBackupProgress(nullptr, QStringLiteral("Export Data"), QStringLiteral("Exporting data...")));
    progress->setValue(40);
    progress->resize(progress->sizeHint());
    uitest::saveScreenshot(progress.get(), QStringLiteral("backup_progress"));
}

// A sound pair of project databases named "restored" in `folder`.
void writeRestoredDatabases(const QString& folder, int projectId)
{
    QDir().mkpath(folder);
    ProjectRecord record;
    record.id = projectId;
    record.name = QStringLiteral("restored");
    record.created = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(ProjectsManager().initializeProjectDatabases(record, folder));
}

// A marker in a project folder: a protected archive of its two databases.
void writeMarker(const QString& projectFolder, const QString& password)
{
    const QString staging = projectFolder + QStringLiteral("-staging");
    writeRestoredDatabases(staging, 3);
    const QString zip = projectFolder + QStringLiteral("-marker.zip");
    std::string zipError;
    ASSERT_TRUE(platform::zipFolder(staging.toStdString(), zip.toStdString(), zipError)) << zipError;
    QDir().mkpath(projectFolder);
    QString error;
    ASSERT_TRUE(writeProtectedFile(zip, projectFolder + QStringLiteral("/backup.zip.enc"), password, error))
        << error.toStdString();
}

TEST(UnlockDialog, trims_the_password_and_asks_again_until_the_restore_succeeds)
{
    maintest::IsolatedFolders folders;
    const QString project = dataFolderPath() + QStringLiteral("/Project3");
    writeMarker(project, QStringLiteral("open sesame"));
    ASSERT_TRUE(hasProtectedData());

    QMainWindow window;
    MenuManager menus(&window, nullptr, nullptr, nullptr, window.menuBar(), window.addToolBar(QStringLiteral("main")));
    const QStringList typed{QStringLiteral("wrong"), QStringLiteral("also wrong"), QStringLiteral("  open sesame  ")};
    QList<bool> errorShown;
    int runs = 0;
    MenuManager::setDialogRunnerForTesting([&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Data is Protected!"));
        auto* unlock = dialog->findChild<QPushButton*>(QStringLiteral("unlockButton"));
        setField(dialog, "passwordField", QStringLiteral("   "));
        EXPECT_FALSE(unlock->isEnabled());
        setField(dialog, "passwordField", typed.value(runs++));
        EXPECT_TRUE(unlock->isEnabled());
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("errorLabel"));
        errorShown << (error && error->text() == QStringLiteral("Password is incorrect!"));
        dialog->resize(dialog->sizeHint());
        if (runs == 1) uitest::saveScreenshot(dialog, QStringLiteral("unlock_dialog"));
        if (runs == 2) uitest::saveScreenshot(dialog, QStringLiteral("unlock_dialog_incorrect"));
        dialog->accept();
        return dialog->result();
    });
    menus.showUnlockDialog(false);
    MenuManager::setDialogRunnerForTesting({});

    EXPECT_EQ(runs, 3);
    EXPECT_EQ(errorShown, (QList<bool>{false, true, true}));
    EXPECT_FALSE(hasProtectedData());
    EXPECT_NE(readProjectPayload(project + QStringLiteral("/map_db.sqlite")).find("\"name\":\"restored\""),
              std::string::npos);
}

TEST(UnlockDialog, escape_at_start_up_restores_nothing_and_loads_no_project)
{
    maintest::IsolatedFolders folders;
    writeMarker(dataFolderPath() + QStringLiteral("/Project0"), QStringLiteral("pw"));
    int runs = 0;
    MenuManager::setDialogRunnerForTesting([&](QDialog* dialog) {
        ++runs;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Data is Protected!"));
        return int(QDialog::Rejected);
    });
    auto window = startup::createMainWindow();
    window->show();
    EXPECT_TRUE(maintest::pumpUntil([&] { return runs == 1; }));
    MenuManager::setDialogRunnerForTesting({});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->startupFinished());
    EXPECT_TRUE(hasProtectedData());
    EXPECT_EQ(window->findChild<ProjectsManager*>()->currentProjectId(), -1);
}

// Another connection holding a database's write lock, as a second program
// would: every write of ours to it fails while this lives.
class WriteLockHeld {
public:
    explicit WriteLockHeld(const std::string& path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK) << path;
    }
    ~WriteLockHeld()
    {
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    WriteLockHeld(const WriteLockHeld&) = delete;
    WriteLockHeld& operator=(const WriteLockHeld&) = delete;

private:
    sqlite3* db_ = nullptr;
};

QByteArray fileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Calls `during` on the GUI thread once, at the step of an install where
// every database file of `projectFolder` has been moved aside and none of
// the new ones is in yet; the install waits for it there.
class MidSwap {
public:
    MidSwap(const QString& projectFolder, std::function<void()> during)
        : folder_(projectFolder), during_(std::move(during))
    {
        setInstallStepHook([this] {
            if (fired_ || QThread::currentThread() == qApp->thread()) return;
            for (const QString& file : databaseFileNames())
                if (QFileInfo::exists(QDir(folder_).filePath(file))) return;
            fired_ = true;
            QMetaObject::invokeMethod(qApp, during_, Qt::BlockingQueuedConnection);
        });
    }
    ~MidSwap() { setInstallStepHook({}); }
    MidSwap(const MidSwap&) = delete;
    MidSwap& operator=(const MidSwap&) = delete;
    bool fired() const { return fired_; }

private:
    QString folder_;
    std::function<void()> during_;
    std::atomic<bool> fired_{false};
};

// The autosave shot, fired by the test.
class ManualShot : public AreaTimeSource {
public:
    void startShot(int, std::function<void()> fire) override { fire_ = std::move(fire); }
    void stopShot() override { fire_ = {}; }
    bool shotActive() const override { return bool(fire_); }
    qint64 nowMs() const override { return 0; }
    void sleep(int) override {}
    void fire()
    {
        if (auto f = std::exchange(fire_, {})) f();
    }

private:
    std::function<void()> fire_;
};

QStringList databaseFilesIn(const QString& folder)
{
    QStringList present;
    for (const QString& file : databaseFileNames())
        if (QFileInfo::exists(QDir(folder).filePath(file))) present << file;
    return present;
}

// The right password on a disk without room: the dialog names the disk's
// folder and keeps the password for another try, and the data stays locked
// and as it was; a wrong password still says so. Room made, Unlock restores.
TEST(UnlockDialog, a_disk_without_room_is_named_and_a_wrong_password_still_is_incorrect)
{
    maintest::IsolatedFolders folders;
    const QString project = dataFolderPath() + QStringLiteral("/Project3");
    writeMarker(project, QStringLiteral("open sesame"));
    const QByteArray marker = fileBytes((project + QStringLiteral("/backup.zip.enc")).toStdString());
    setBackupFreeSpaceProbe([](const std::string&) { return uint64_t{0}; });

    QMainWindow window;
    MenuManager menus(&window, nullptr, nullptr, nullptr, window.menuBar(), window.addToolBar(QStringLiteral("main")));
    const QString noRoom = QStringLiteral("Not enough free disk space in %1 to decrypt the backup: it needs 65 MiB "
                                          "(1 MiB to write and 64 MiB kept free).")
                               .arg(dataFolderPath());
    struct Shown {
        QString error;
        QString field;
        bool unlockEnabled;
    };
    QList<Shown> shown;
    const QStringList typed{QStringLiteral("  open sesame  "), QStringLiteral("open sesame?"),
                            QStringLiteral("open sesame")};
    MenuManager::setDialogRunnerForTesting([&](QDialog* dialog) {
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("errorLabel"));
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("passwordField"));
        auto* unlock = dialog->findChild<QPushButton*>(QStringLiteral("unlockButton"));
        shown.append({error ? error->text() : QString(), field->text(), unlock->isEnabled()});
        dialog->resize(dialog->sizeHint());
        if (shown.size() == 2) {
            uitest::saveScreenshot(dialog, QStringLiteral("unlock_dialog_no_room"));
            EXPECT_TRUE(hasProtectedData());
            EXPECT_EQ(fileBytes((project + QStringLiteral("/backup.zip.enc")).toStdString()), marker);
            EXPECT_EQ(databaseFilesIn(project), QStringList());
        }
        if (shown.size() == 3) {
            uitest::saveScreenshot(dialog, QStringLiteral("unlock_dialog_incorrect_after_no_room"));
            setBackupFreeSpaceProbe({});  // room made
        }
        if (shown.size() > typed.size()) return int(QDialog::Rejected);
        field->setText(typed.value(shown.size() - 1));
        dialog->accept();
        return dialog->result();
    });
    menus.showUnlockDialog(false);
    MenuManager::setDialogRunnerForTesting({});
    setBackupFreeSpaceProbe({});

    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].error, QString());
    EXPECT_EQ(shown[1].error, noRoom);
    EXPECT_EQ(shown[1].field, QStringLiteral("  open sesame  "));
    EXPECT_TRUE(shown[1].unlockEnabled);
    EXPECT_EQ(shown[2].error, QStringLiteral("Password is incorrect!"));
    EXPECT_EQ(shown[2].field, QString());
    EXPECT_FALSE(shown[2].unlockEnabled);
    EXPECT_FALSE(hasProtectedData());
    EXPECT_NE(readProjectPayload(project + QStringLiteral("/map_db.sqlite")).find("\"name\":\"restored\""),
              std::string::npos);
}

class BackupRoundTrip : public maintest::StartedWindowTest {
protected:
    void SetUp() override
    {
        StartedWindowTest::SetUp();
        if (HasFatalFailure()) return;
        wrapper = window->findChild<MainProvWindow*>()->meshHostWrapper();
        ASSERT_NE(wrapper, nullptr);
        areas->createArea(QStringLiteral("Office"), maintest::floorPlanFile(folders.path()));
        areas->createArea(QStringLiteral("Store"), QString());
        ASSERT_EQ(areas->projectAreas().size(), 2);
    }
    QStringList networkNames() const
    {
        QStringList names;
        for (const AreaRecord& area : areas->projectAreas()) names << area.name;
        return names;
    }
    bool backendRuns() { return maintest::pumpUntil([this] { return wrapper->isBackendRunning(); }); }
    // Opens a network and waits for its mesh state's groups.
    void openNetwork(const QString& name)
    {
        bool groupsArrived = false;
        const QMetaObject::Connection arriving =
            QObject::connect(wrapper, &MeshHostWrapper::groupsChanged, [&] { groupsArrived = true; });
        for (const AreaRecord& area : areas->projectAreas())
            if (area.name == name) areas->setCurrentArea(area.name, area.id, true);
        EXPECT_EQ(areas->currentArea().name, name);
        EXPECT_TRUE(maintest::pumpUntil([&] { return groupsArrived && wrapper->isBackendRunning(); }));
        QObject::disconnect(arriving);
    }
    // Adds a group to the open network and waits for the mesh database's answer.
    void addGroup(const QString& name)
    {
        window->managers().groups->addGroup(name, QPixmap(), QColor(QStringLiteral("#22C55E")), QString(), false, 0,
                                            Key128{}, true, false);
        ASSERT_TRUE(maintest::pumpUntil([&] {
            for (const UiGroupEntry& group : wrapper->uiStore()->groupEntries())
                if (group.name == name) return true;
            return false;
        })) << name.toStdString();
    }
    QStringList groupRows() const
    {
        QStringList names;
        const QListWidget* list = window->managers().groups->listWidget;
        for (int i = 0; i < list->count(); ++i) names << list->item(i)->data(GroupNameRole).toString();
        return names;
    }
    QStringList storedGroups() const
    {
        QStringList names;
        std::vector<GroupUiRecord> records;
        loadGroupUiRecords(records);
        for (const GroupUiRecord& r : records) names << r.name;
        return names;
    }
    void removeProject()
    {
        dialogs.answers[QStringLiteral("Remove Project")] = [](QDialog* d) {
            setField(d, "confirmField", QStringLiteral("REMOVE"));
            return true;
        };
        action("deleteProjectAction")->trigger();
    }

    uitest::DialogScript boxes;
    DialogsByTitle dialogs;
    MeshHostWrapper* wrapper = nullptr;
};

TEST_F(BackupRoundTrip, a_protected_backup_brings_a_removed_project_back_as_it_was)
{
    const QString projectName = projects->currentProject().name;
    const QStringList names = networkNames();
    ASSERT_TRUE(backendRuns());

    dialogs.answers[QStringLiteral("Export Project")] = [](QDialog* d) {
        setField(d, "passwordField", QStringLiteral(" pass word "));
        setField(d, "confirmPasswordField", QStringLiteral(" pass word "));
        return true;
    };
    const QString chosen = folders.path() + QStringLiteral("/site-backup");
    boxes.answerValue(chosen);        // "Export Data" save dialog
    boxes.answer(QMessageBox::Ok);    // "Data exported successfully."
    action("exportDataAction")->trigger();
    ASSERT_EQ(boxes.asked().size(), 2);
    const ui::DialogRequest& save = boxes.asked()[0];
    EXPECT_EQ(save.kind, ui::DialogRequest::Kind::SaveFile);
    EXPECT_EQ(save.title, QStringLiteral("Export Data"));
    // The suggested name, in a folder of the user's (never the working folder).
    EXPECT_TRUE(QFileInfo(save.text).isAbsolute());
    EXPECT_TRUE(QFileInfo(save.text).fileName().startsWith(QStringLiteral("data_backup_")) &&
                save.text.endsWith(QStringLiteral(".zip")));
    EXPECT_EQ(save.filter, QStringLiteral("Zip Archive (*.zip)"));
    EXPECT_EQ(boxes.asked()[1].text, QStringLiteral("Data exported successfully."));
    const QString file = chosen + QStringLiteral(".zip");
    EXPECT_TRUE(isProtectedBackup(file));
    EXPECT_TRUE(backendRuns());

    removeProject();
    EXPECT_TRUE(projects->availableProjects().isEmpty());
    EXPECT_EQ(projects->currentProjectId(), -1);

    // A wrong password changes nothing; the right one, untrimmed, restores.
    dialogs.answers[QStringLiteral("Import Data")] = [](QDialog*) { return true; };
    for (const QString& password : {QStringLiteral("pass word"), QStringLiteral(" pass word ")}) {
        boxes.answerValue(file);          // open dialog
        boxes.answerValue(password);      // password prompt
        boxes.answer(QMessageBox::Ok);    // the result
        action("importDataAction")->trigger();
    }
    ASSERT_EQ(boxes.asked().size(), 8);
    const ui::DialogRequest& open = boxes.asked()[2];
    EXPECT_EQ(open.kind, ui::DialogRequest::Kind::OpenFile);
    EXPECT_EQ(open.filter, QStringLiteral("Data Backup (*.zip *.zip.enc);;All Files (*.*)"));
    EXPECT_EQ(boxes.asked()[3].kind, ui::DialogRequest::Kind::Password);
    EXPECT_EQ(boxes.asked()[3].title, QStringLiteral("Import Data"));
    EXPECT_EQ(boxes.asked()[3].text, QStringLiteral("Password"));
    EXPECT_EQ(boxes.asked()[4].kind, ui::DialogRequest::Kind::Warning);
    EXPECT_EQ(boxes.asked()[4].text,
              QStringLiteral("Unable to import the file. Please check if the password is correct."));
    EXPECT_EQ(boxes.asked()[7].kind, ui::DialogRequest::Kind::Information);
    EXPECT_EQ(boxes.asked()[7].text, QStringLiteral("Data imported successfully."));

    ASSERT_EQ(projects->availableProjects().size(), 1);
    EXPECT_EQ(projects->currentProject().name, projectName);
    EXPECT_EQ(networkNames(), names);
    EXPECT_EQ(areas->currentArea().name, QStringLiteral("Office"));  // network 0
    EXPECT_FALSE(window->form().graphicsView->canvas->floorPlan.isNull());
    EXPECT_TRUE(backendRuns());
    window->resize(1280, 720);
    uitest::saveScreenshot(window.get(), QStringLiteral("backup_imported_main_window"));
}

TEST_F(BackupRoundTrip, a_plain_archive_is_imported_without_a_password)
{
    const QString file = folders.path() + QStringLiteral("/plain.zip");
    dialogs.answers[QStringLiteral("Export Project")] = [](QDialog*) { return true; };
    dialogs.answers[QStringLiteral("Import Data")] = [](QDialog*) { return true; };
    // An edit whose autosave is due is written before the copy starts.
    areas->onMapContentChanged();
    ASSERT_TRUE(areas->isDirty());
    boxes.answerValue(file);
    boxes.answer(QMessageBox::Ok);
    menus->showExportDialog();
    EXPECT_FALSE(isProtectedBackup(file));
    EXPECT_FALSE(areas->isDirty());

    // Straight after the export, whose reopening of the network is still
    // posted: that reopening waits for the import, so no database file
    // comes back while the files are swapped.
    QStringList reappeared;
    const QString project = projectDataDirectoryPath();
    MidSwap midSwap(project, [&] { reappeared = databaseFilesIn(project); });
    boxes.answerValue(file);
    boxes.answer(QMessageBox::Ok);
    menus->showImportDialog();
    EXPECT_TRUE(midSwap.fired());
    EXPECT_EQ(reappeared, QStringList());
    ASSERT_EQ(boxes.asked().size(), 4);
    EXPECT_EQ(boxes.asked()[2].kind, ui::DialogRequest::Kind::OpenFile);
    EXPECT_EQ(boxes.asked()[3].text, QStringLiteral("Data imported successfully."));

    // Cancelled at the first step, nothing is asked further.
    dialogs.answers.clear();
    menus->showImportDialog();
    menus->showExportDialog();
    EXPECT_EQ(boxes.asked().size(), 4);
    EXPECT_EQ(dialogs.titles.mid(2), (QStringList{QStringLiteral("Import Data"), QStringLiteral("Export Project")}));
}

// The window goes on living while the files are swapped: a group snapshot,
// the groups' write-back and a due autosave that come after the old
// databases are moved aside neither recreate a file there (which refuses
// the import) nor write the old groups or map over the imported ones.
TEST_F(BackupRoundTrip, writers_of_the_running_window_wait_while_the_databases_are_swapped)
{
    ASSERT_TRUE(backendRuns());
    auto shot = std::make_unique<ManualShot>();
    ManualShot* autosave = shot.get();
    areas->setTimeSource(std::move(shot));
    openNetwork(QStringLiteral("Office"));  // the network an import opens
    addGroup(QStringLiteral("Lobby"));
    const QString file = folders.path() + QStringLiteral("/lobby.zip");
    dialogs.answers[QStringLiteral("Export Project")] = [](QDialog*) { return true; };
    dialogs.answers[QStringLiteral("Import Data")] = [](QDialog*) { return true; };
    boxes.answerValue(file);
    boxes.answer(QMessageBox::Ok);
    menus->showExportDialog();
    ASSERT_EQ(boxes.texts().constLast(), QStringLiteral("Data exported successfully."));
    ASSERT_TRUE(backendRuns());

    // What the window holds after the backup: another group, another network.
    addGroup(QStringLiteral("Stairs"));
    areas->createArea(QStringLiteral("Annex"), QString());
    openNetwork(QStringLiteral("Office"));
    ASSERT_EQ(storedGroups(), (QStringList{QStringLiteral("Lobby"), QStringLiteral("Stairs")}));

    const QString project = projectDataDirectoryPath();
    QStringList reappeared;
    MidSwap midSwap(project, [&] {
        emit wrapper->groupsChanged();
        window->managers().groups->persistAllGroups();
        areas->onMapContentChanged();
        autosave->fire();
        reappeared = databaseFilesIn(project);
    });
    boxes.answerValue(file);
    boxes.answer(QMessageBox::Ok);
    menus->showImportDialog();
    EXPECT_TRUE(midSwap.fired());
    EXPECT_EQ(reappeared, QStringList());
    EXPECT_EQ(boxes.texts().constLast(), QStringLiteral("Data imported successfully."));

    ASSERT_TRUE(backendRuns());
    EXPECT_EQ(networkNames(), (QStringList{QStringLiteral("Office"), QStringLiteral("Store")}));
    EXPECT_EQ(storedGroups(), QStringList{QStringLiteral("Lobby")});
    EXPECT_TRUE(maintest::pumpUntil([&] { return groupRows() == QStringList{QStringLiteral("Lobby")}; }))
        << groupRows().join(QLatin1Char(',')).toStdString();
    // The old map's edit is dropped with the old project, not saved later.
    EXPECT_FALSE(areas->isDirty());
    autosave->fire();
    EXPECT_EQ(networkNames(), (QStringList{QStringLiteral("Office"), QStringLiteral("Store")}));
    window->resize(1280, 720);
    uitest::saveScreenshot(window.get(), QStringLiteral("backup_imported_after_mid_swap_writes"));
}

// The open network's changes cannot be stored: the export asks first, and
// Cancel writes no backup and leaves the network running with its changes.
TEST_F(BackupRoundTrip, an_export_over_changes_that_cannot_be_saved_asks_and_cancel_writes_nothing)
{
    ASSERT_TRUE(backendRuns());
    dialogs.answers[QStringLiteral("Export Project")] = [](QDialog*) { return true; };
    const QString file = folders.path() + QStringLiteral("/unsaved.zip");
    areas->onMapContentChanged();
    WriteLockHeld other(DatabaseConfig::instance().mapDbPath);
    boxes.answerValue(file);              // "Export Data" save dialog
    boxes.answer(QMessageBox::Cancel);    // "Autosave Failed"
    menus->showExportDialog();
    EXPECT_EQ(boxes.titles(), (QStringList{QStringLiteral("Export Data"), QStringLiteral("Autosave Failed")}));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(QDir(folders.path()).entryList({QStringLiteral("*.zip*")}, QDir::Files), QStringList());
    EXPECT_TRUE(wrapper->isBackendRunning());
    EXPECT_TRUE(areas->isDirty());
    window->resize(1280, 720);
    uitest::saveScreenshot(window.get(), QStringLiteral("backup_export_cancelled_after_failed_save"));
}

// A mesh model that cannot be stored refuses the import: it stays loaded,
// and a later stop would write it over the imported database.
TEST_F(BackupRoundTrip, an_import_over_a_mesh_model_that_cannot_be_saved_is_refused)
{
    ASSERT_TRUE(backendRuns());
    ASSERT_FALSE(areas->isDirty());
    const QString staging = folders.path() + QStringLiteral("/incoming");
    writeRestoredDatabases(staging + QStringLiteral("/Project%1").arg(projects->currentProjectId()),
                           projects->currentProjectId());
    const QString file = folders.path() + QStringLiteral("/other-site.zip");
    std::string zipError;
    ASSERT_TRUE(platform::zipFolder(staging.toStdString(), file.toStdString(), zipError)) << zipError;
    const std::string meshDb = DatabaseConfig::instance().meshDbPath;
    const std::string mapDb = DatabaseConfig::instance().mapDbPath;
    dialogs.answers[QStringLiteral("Import Data")] = [](QDialog*) { return true; };
    {
        WriteLockHeld other(meshDb);
        const QByteArray meshBefore = fileBytes(meshDb);
        const QByteArray mapBefore = fileBytes(mapDb);
        boxes.answerValue(file);    // open dialog
        menus->showImportDialog();
        EXPECT_EQ(boxes.texts().mid(1),
                  QStringList{QStringLiteral("The mesh model could not be saved, so the backup was not started.")});
        EXPECT_EQ(boxes.asked().constLast().kind, ui::DialogRequest::Kind::Warning);
        EXPECT_EQ(boxes.asked().constLast().title, QStringLiteral("Import Data"));
        EXPECT_TRUE(fileBytes(meshDb) == meshBefore) << meshDb;
        EXPECT_TRUE(fileBytes(mapDb) == mapBefore) << mapDb;
    }
    EXPECT_EQ(readProjectPayload(QString::fromStdString(mapDb)).find("\"name\":\"restored\""), std::string::npos);
    // The backend comes back once the model can be stored again.
    EXPECT_TRUE(backendRuns());
    window->resize(1280, 720);
    uitest::saveScreenshot(window.get(), QStringLiteral("backup_import_refused_unsaved_model"));
}

TEST_F(BackupRoundTrip, an_export_or_import_says_first_that_it_closes_the_open_port_and_opens_it_again)
{
    sim::SimDongle dongle;
    ASSERT_FALSE(dongle.slavePath().empty());
    ASSERT_TRUE(backendRuns());
    const QString path = QString::fromStdString(dongle.slavePath());
    startup::addPortPathsFromArguments(*window, {QStringLiteral("tavrix"), path});
    ComPortController* com = window->findChild<MainProvWindow*>()->comPortController();
    ASSERT_TRUE(com->openSelectedPort());
    ASSERT_TRUE(maintest::pumpUntil([com] { return com->connected(); }));
    int closes = 0;
    QObject::connect(com, &ComPortController::dongleStateChanged, [&](bool connected) { closes += !connected; });
    dialogs.answers[QStringLiteral("Export Project")] = [](QDialog*) { return true; };
    dialogs.answers[QStringLiteral("Import Data")] = [](QDialog*) { return true; };
    const QString file = folders.path() + QStringLiteral("/kept-connection.zip");

    // Cancelled at the question: nothing is written and the port stays open.
    boxes.answerValue(file);
    boxes.answer(QMessageBox::Cancel);
    menus->showExportDialog();
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_EQ(boxes.asked()[1].kind, ui::DialogRequest::Kind::Question);
    EXPECT_EQ(boxes.asked()[1].text, QStringLiteral("Exporting closes the connection to the dongle on %1.").arg(path));
    EXPECT_EQ(boxes.asked()[1].informativeText, QStringLiteral("The connection is opened again when it ends."));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(com->connected());
    EXPECT_EQ(closes, 0);

    const struct {
        const char* name;
        std::function<void()> run;
        QString question;
        QString done;
    } cases[] = {
        {"export", [this] { menus->showExportDialog(); },
         QStringLiteral("Exporting closes the connection to the dongle on %1.").arg(path),
         QStringLiteral("Data exported successfully.")},
        {"import", [this] { menus->showImportDialog(); },
         QStringLiteral("Importing closes the connection to the dongle on %1.").arg(path),
         QStringLiteral("Data imported successfully.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = boxes.asked().size();
        closes = 0;
        boxes.answerValue(file);
        boxes.answer(QMessageBox::Ok);  // the question
        boxes.answer(QMessageBox::Ok);  // the result
        c.run();
        ASSERT_EQ(boxes.asked().size(), before + 3);
        EXPECT_EQ(boxes.asked()[before + 1].text, c.question);
        EXPECT_EQ(boxes.asked()[before + 2].text, c.done);
        EXPECT_GE(closes, 1) << "the port was closed while the files were copied";
        EXPECT_TRUE(maintest::pumpUntil([com] { return com->connected(); })) << "and opened again after";
        EXPECT_EQ(com->selectedPortName(), path);
    }
    window->resize(1280, 720);
    uitest::saveScreenshot(window.get(), QStringLiteral("backup_kept_connection_main_window"));
}

// Nodes take each source's SEQ once: an import that brought an older mark back
// would have the next messages ignored as replays. Every network of the
// backup that the machine holds keeps the mark it reached since the export.
TEST_F(BackupRoundTrip, an_import_keeps_every_networks_sequence_numbers_above_those_sent_since_the_export)
{
    const QString file = folders.path() + QStringLiteral("/before-sending.zip");
    dialogs.answers[QStringLiteral("Export Project")] = [](QDialog*) { return true; };
    dialogs.answers[QStringLiteral("Import Data")] = [](QDialog*) { return true; };
    ASSERT_TRUE(backendRuns());
    boxes.answerValue(file);
    boxes.answer(QMessageBox::Ok);
    menus->showExportDialog();
    ASSERT_EQ(boxes.asked().size(), 2);
    ASSERT_EQ(boxes.asked()[1].text, QStringLiteral("Data exported successfully."));
    ASSERT_TRUE(backendRuns());

    // Sent since the export: 1000 messages on one network, 300 on the other.
    std::map<QString, uint32_t> lastSent;
    for (const auto& [name, count] :
         {std::pair{QStringLiteral("Store"), 300}, std::pair{QStringLiteral("Office"), 1000}}) {
        openNetwork(name);
        InMemoryDb& transportStore = wrapper->meshHost()->runtimeDb();
        for (int i = 0; i < count; ++i) lastSent[name] = transportStore.nextSeq();
        ASSERT_GE(lastSent[name], uint32_t(count));
    }

    boxes.answerValue(file);
    boxes.answer(QMessageBox::Ok);
    menus->showImportDialog();
    ASSERT_EQ(boxes.asked().size(), 4);
    ASSERT_EQ(boxes.asked()[3].text, QStringLiteral("Data imported successfully."));
    ASSERT_TRUE(backendRuns());

    for (const QString& name : {QStringLiteral("Office"), QStringLiteral("Store")}) {
        SCOPED_TRACE(name.toStdString());
        openNetwork(name);
        ProjectSqliteDb stored(areaStoreDescriptor(areas->currentArea().id));
        ASSERT_TRUE(stored.load());
        EXPECT_GT(stored.txSeq(), lastSent[name]);
        EXPECT_GT(wrapper->meshHost()->runtimeDb().nextSeq(), lastSent[name]);
    }
}

// The computer's Bluetooth through the stand-in BlueZ on a bus of the test's own, with one
// Mesh Proxy node in range.
class BackupOverGatt : public BackupRoundTrip {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().empty()) << bus.error();
        platform::ble::SimDeviceConfig proxy;
        proxy.address = 0xC21122334455;
        proxy.advertisements = {platform::ble::proxyAdvertisement({1, 2, 3, 4, 5, 6, 7, 8}, "Hall light")};
        proxy.services = {platform::ble::meshProxyService()};
        air->addDevice(proxy);
        air->setAdvertisingInterval(std::chrono::milliseconds(20));
        bluez = std::make_unique<sim::SimBluez>(bus.address(), air);
        platform::ble::setSystemBleAdapter(std::make_shared<platform::ble::BluezBleAdapter>(bus.address()));
        BackupRoundTrip::SetUp();
    }
    void TearDown() override
    {
        BackupRoundTrip::TearDown();
        window.reset();  // its host lets go of the backend before the stand-in goes
        platform::ble::setSystemBleAdapter(nullptr);
    }

    sim::PrivateBus bus;
    std::shared_ptr<platform::ble::SimBleAdapter> air = std::make_shared<platform::ble::SimBleAdapter>();
    std::unique_ptr<sim::SimBluez> bluez;
};

TEST_F(BackupOverGatt, an_export_or_import_says_first_that_it_closes_the_proxy_link_and_opens_it_again)
{
    ASSERT_TRUE(backendRuns());
    ComPortController* com = window->findChild<MainProvWindow*>()->comPortController();
    com->setGattProxyScanForTesting(500);  // the stand-in proxy advertises every 20 ms
    com->setUseDongle(false);
    ASSERT_TRUE(com->openSelectedPort());
    ASSERT_TRUE(maintest::pumpUntil([com] { return com->connected(); })) << com->statusText().toStdString();
    int closes = 0;
    QObject::connect(com, &ComPortController::dongleStateChanged, [&](bool connected) { closes += !connected; });
    dialogs.answers[QStringLiteral("Export Project")] = [](QDialog*) { return true; };
    dialogs.answers[QStringLiteral("Import Data")] = [](QDialog*) { return true; };
    const QString file = folders.path() + QStringLiteral("/over-gatt.zip");
    const QString proxy = QStringLiteral("the GATT proxy C2:11:22:33:44:55");

    const struct {
        const char* name;
        std::function<void()> run;
        QString question;
        QString done;
    } cases[] = {
        {"export", [this] { menus->showExportDialog(); },
         QStringLiteral("Exporting closes the connection to %1.").arg(proxy), QStringLiteral("Data exported successfully.")},
        {"import", [this] { menus->showImportDialog(); },
         QStringLiteral("Importing closes the connection to %1.").arg(proxy), QStringLiteral("Data imported successfully.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = boxes.asked().size();
        closes = 0;
        boxes.answerValue(file);
        boxes.answer(QMessageBox::Ok);  // the question
        boxes.answer(QMessageBox::Ok);  // the result
        c.run();
        ASSERT_EQ(boxes.asked().size(), before + 3);
        EXPECT_EQ(boxes.asked()[before + 1].kind, ui::DialogRequest::Kind::Question);
        EXPECT_EQ(boxes.asked()[before + 1].text, c.question);
        EXPECT_EQ(boxes.asked()[before + 1].informativeText, QStringLiteral("The connection is opened again when it ends."));
        EXPECT_EQ(boxes.asked()[before + 2].text, c.done);
        EXPECT_GE(closes, 1) << "the proxy link was closed while the files were copied";
        EXPECT_TRUE(maintest::pumpUntil([com] { return com->connected(); })) << "and opened again after";
        EXPECT_FALSE(com->useDongle());
    }
    window->resize(1280, 720);
    uitest::saveScreenshot(window.get(), QStringLiteral("backup_over_gatt_main_window"));
}

}  // namespace

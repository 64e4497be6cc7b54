#pragma once
// Putting project databases in place. New files are first gathered beside
// the projects and checked; nothing in place changes before every incoming
// project proved sound. The swap itself is written down first (the install
// journal in the data folder: which folders, which files, where they went),
// so that a start after a crash at any point completes it or rolls it back.
// A failure in process rolls back the same way; a rollback that fails keeps
// the moved-aside originals and the journal for the next start.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The database files of `source` go into the data folder's folder `name`.
struct IncomingProject {
    QString name;
    QString source;
};

// "Project<n>" for a project folder name of any case with a decimal number
// (leading zeros dropped); empty for any other name.
QString canonicalProjectFolderName(const QString& name);

// Both databases of a project folder present as files, each a readable
// SQLite database that passes "PRAGMA quick_check;" and holds the project's
// table. `label` names the folder in the error.
bool checkProjectFolderDatabases(const QString& folder, const QString& label, QString& error);

// Replaces the database files of the data folder's project folders `cleared`
// by those of `incoming` (both databases with their side files; every
// incoming project must pass checkProjectFolderDatabases). Works in
// `workFolder`, which must lie in the data folder. With `addToCatalogue` the
// installed folders join the project catalogue as part of the install.
// `installed` (when given) receives the names of the folders that got files.
// Every file moved in and its folder are synced to the disk before the
// journal records the install as done; with `addToCatalogue` a catalogue
// that cannot be read refuses the install, one that cannot be written rolls
// it back.
bool swapProjectDatabases(const QString& dataFolder, const QStringList& cleared,
                          const QList<IncomingProject>& incoming, const QString& workFolder, QString& error,
                          QStringList* installed = nullptr, bool addToCatalogue = false);

// Gives the project folder built in `staging` the name `folder` and then
// runs `writeCatalogue`; a crash in between is completed at the next start.
// A failed catalogue write puts the folder back and removes it.
bool installNewProjectFolder(const QString& dataFolder, const QString& staging, const QString& folder,
                             const std::function<bool()>& writeCatalogue);

// Copies the open project's database files into stagingRoot/<project folder>.
bool stageProjectData(const QString& stagingRoot, QString& stagedRoot, QString& error);

// Installs every project folder of `importRoot` into the data folder under
// its canonical name; an import replaces the database files of every
// existing project, and the installed projects join the catalogue.
bool installImportedProjects(const QString& importRoot, const QString& dataFolder, QString& error,
                             QStringList* installed = nullptr);

// Run at start, before any project is opened or restored: finishes or rolls
// back an install that a crash interrupted, and removes the temporary
// folders of operations that never reached their swap (they may hold
// decrypted copies with keys). Returns what the user should be told, empty
// when nothing was interrupted.
QString recoverInterruptedInstall(const QString& dataFolder);

// True while an install journal in `dataFolder` names a folder inside `path`.
bool installJournalNames(const QString& dataFolder, const QString& path);

// Called before every change an install makes on disk; tests end the
// process there to stand for a crash.
void setInstallStepHook(std::function<void()> hook);

// The kinds of change an install makes on disk.
enum class InstallChange { Copy, Journal, Move, Folder, Catalogue, Commit, Remove };
// Called before every change with its kind, after the step hook; false makes
// that change fail as a full or failing disk would.
void setInstallFaultHook(std::function<bool(InstallChange change)> hook);

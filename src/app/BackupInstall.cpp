#include "app/BackupInstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <filesystem>
#include <utility>

#include "app/BackupFiles.h"
#include "app/ImportedProjects.h"
#include "app/ProjectCatalog.h"
#include "app/ProjectDatabases.h"
#include "app/ProjectsManager.h"
#include "platform/AtomicFile.h"
#include "storage/DataFolders.h"
#include "storage/NetworkMarks.h"
#include "storage/PrivateDirs.h"
#include "storage/SqliteHandles.h"

namespace {

const QString kNoDatabases = QStringLiteral("No map_db.sqlite or mesh_db.sqlite files found in the imported data.");
const QString kJournalName = QStringLiteral(".install-journal.json");

std::function<void()>& stepHook() {
    static std::function<void()> hook;
    return hook;
}

std::function<bool(InstallChange)>& faultHook() {
    static std::function<bool(InstallChange)> hook;
    return hook;
}

// Before each change on disk; false when a test makes that change fail.
bool step(InstallChange change) {
    if (stepHook()) stepHook()();
    return !faultHook() || faultHook()(change);
}

// Puts what an install wrote or moved on the disk before it is recorded as
// done: the files' data first, then the folders' entries.
bool syncToDisk(const QStringList& files, const QStringList& folders, QString& error) {
    const auto failed = [&](const QString& path) {
        error = QStringLiteral("Cannot write %1 to the disk.").arg(path);
        return false;
    };
    for (const QString& file : files)
        if (!platform::syncFile(QFile::encodeName(file).toStdString())) return failed(file);
    for (const QString& folder : folders)
        if (!platform::syncFolder(QFile::encodeName(folder).toStdString())) return failed(folder);
    return true;
}

bool makeFolder(const QString& folder) {
    return storage::makePrivateDirs(std::filesystem::path(folder.toStdString()));
}

bool exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// The files of `folder` that a copy takes: each main database that exists
// with those of its side files that exist.
QStringList presentDatabaseFiles(const QString& folder) {
    QStringList out;
    const QDir dir(folder);
    for (const char* main : {kMapDbFile, kMeshDbFile}) {
        if (!QFileInfo(dir.filePath(QString::fromLatin1(main))).isFile()) continue;
        for (const QString& name : databaseSet(QString::fromLatin1(main)))
            if (QFileInfo(dir.filePath(name)).isFile()) out << name;
    }
    return out;
}

// What an install did so far, as the journal records it.
struct Journal {
    QString operation;  // "import", "restore" or "create"
    QString work;       // the work folder, relative to the data folder
    bool committed = false;
    QStringList folders;                // project folders whose databases move
    QMap<QString, QStringList> incoming;  // files moved in, per folder
    QStringList created;                // folders the install made
    QStringList catalogue;              // folders that join the catalogue before the commit
    QString target;                     // "create": the new project folder
    // Import: "saved" when the catalogue before the install is kept in the
    // work folder, "absent" when there was none. Empty in journals that add
    // the catalogue entries only once committed.
    QString catalogueBefore;
    // The files that were in place before, per folder; journals of earlier
    // versions lack it (then a file with a moved-aside copy counts as one).
    bool knowsOriginals = false;
    QMap<QString, QStringList> originals;
};

QString journalPath(const QString& dataFolder) { return QDir(dataFolder).filePath(kJournalName); }

QJsonArray toArray(const QStringList& list) { return QJsonArray::fromStringList(list); }

QStringList toList(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& v : value.toArray()) out << v.toString();
    return out;
}

// Lists of files per folder.
QJsonObject toObject(const QMap<QString, QStringList>& map) {
    QJsonObject out;
    for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), toArray(it.value()));
    return out;
}

QMap<QString, QStringList> toMap(const QJsonValue& value) {
    QMap<QString, QStringList> out;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key(), toList(it.value()));
    return out;
}

bool writeJournal(const QString& dataFolder, const Journal& j) {
    QJsonObject o{{"operation", j.operation},       {"work", j.work},
                        {"state", j.committed ? "committed" : "swapping"},
                        {"folders", toArray(j.folders)},   {"incoming", toObject(j.incoming)},
                        {"created", toArray(j.created)},   {"catalogue", toArray(j.catalogue)},
                        {"target", j.target}};
    if (!j.catalogueBefore.isEmpty()) o.insert("catalogueBefore", j.catalogueBefore);
    if (j.knowsOriginals) o.insert("originals", toObject(j.originals));
    if (!step(j.committed ? InstallChange::Commit : InstallChange::Journal)) return false;
    return platform::writeFileAtomically(journalPath(dataFolder).toStdString(),
                                         QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(),
                                         platform::AtomicWriteMode::ReplaceExisting);
}

// A name of one folder directly inside the data folder, nothing that climbs out.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// The work folder, relative to the data folder: a hidden folder there or a
// folder below one.
bool isWorkPath(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (!isPlainName(part)) return false;
    return parts.first().startsWith(QLatin1Char('.'));
}

bool readJournal(const QString& dataFolder, Journal& j) {
    QFile file(journalPath(dataFolder));
    if (!file.open(QIODevice::ReadOnly)) return false;
    QJsonParseError err;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll(), &err).object();
    if (err.error != QJsonParseError::NoError) return false;
    j.operation = o.value("operation").toString();
    j.work = o.value("work").toString();
    j.committed = o.value("state").toString() == QLatin1String("committed");
    j.folders = toList(o.value("folders"));
    j.incoming = toMap(o.value("incoming"));
    j.created = toList(o.value("created"));
    j.catalogue = toList(o.value("catalogue"));
    j.target = o.value("target").toString();
    j.catalogueBefore = o.value("catalogueBefore").toString();
    j.knowsOriginals = o.contains("originals");
    j.originals = toMap(o.value("originals"));
    const bool knownOperation = j.operation == QLatin1String("import") || j.operation == QLatin1String("restore") ||
                                j.operation == QLatin1String("create");
    if (!knownOperation || !isWorkPath(j.work)) return false;
    for (const QStringList* list : {&j.folders, &j.created, &j.catalogue})
        for (const QString& name : *list)
            if (!isPlainName(name)) return false;
    return j.operation != QLatin1String("create") || isPlainName(j.target);
}

bool removeJournal(const QString& dataFolder) {
    step(InstallChange::Remove);
    return QFile::remove(journalPath(dataFolder)) || !exists(journalPath(dataFolder));
}

bool removeFolder(const QString& folder) {
    step(InstallChange::Remove);
    return QDir(folder).removeRecursively();
}

QString savedCatalogPath(const QDir& work) { return work.filePath(QStringLiteral("previous/projects.json")); }

// Renames over an existing target in one step.
bool replaceFile(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), ec);
    return !ec;
}

// A second name for a file that is about to be replaced: the old bytes
// stay reachable there, and nothing is copied.
bool keepAside(const QString& file, const QString& aside) {
    if (!makeFolder(QFileInfo(aside).absolutePath())) return false;
    std::error_code ec;
    std::filesystem::create_hard_link(QFile::encodeName(file).toStdString(), QFile::encodeName(aside).toStdString(),
                                      ec);
    return !ec;
}

// Puts every moved-aside original back and takes out every file moved in.
// Each step can be run again after a crash in the middle of it.
bool rollBack(const QString& dataFolder, const Journal& j, QString& error) {
    const QDir data(dataFolder);
    const QDir work(data.filePath(j.work));
    QStringList touched;
    for (const QString& name : j.folders) {
        for (const QString& file : databaseFileNames()) {
            const QString live = data.filePath(name + QLatin1Char('/') + file);
            const QString previous = work.filePath(QStringLiteral("previous/") + name + QLatin1Char('/') + file);
            const QString incoming = work.filePath(QStringLiteral("incoming/") + name + QLatin1Char('/') + file);
            // An original already back looks like a new file moved in: the
            // journal tells them apart.
            const bool original = j.knowsOriginals ? j.originals.value(name).contains(file) : exists(previous);
            if (original) {
                if (!exists(previous)) continue;
                if (!step(InstallChange::Move) || !replaceFile(previous, live)) {
                    error = QStringLiteral("Cannot move %1 back to %2.").arg(previous, live);
                    return false;
                }
            } else if (j.incoming.value(name).contains(file) && !exists(incoming) && exists(live)) {
                if (!step(InstallChange::Remove) || !QFile::remove(live)) {
                    error = QStringLiteral("Cannot remove file: %1").arg(live);
                    return false;
                }
            } else {
                continue;
            }
            if (!touched.contains(data.filePath(name))) touched << data.filePath(name);
        }
    }
    const QString catalogue = projectcatalog::catalogPath(dataFolder);
    if (j.catalogueBefore == QLatin1String("saved") && exists(savedCatalogPath(work))) {
        if (!step(InstallChange::Move) || !replaceFile(savedCatalogPath(work), catalogue)) {
            error = QStringLiteral("Cannot move %1 back to %2.").arg(savedCatalogPath(work), catalogue);
            return false;
        }
        touched << dataFolder;
    } else if (j.catalogueBefore == QLatin1String("absent") && exists(catalogue)) {
        if (!step(InstallChange::Remove) || !QFile::remove(catalogue)) {
            error = QStringLiteral("Cannot remove file: %1").arg(catalogue);
            return false;
        }
        touched << dataFolder;
    }
    // The journal goes only once the old files are back for good; without it
    // the work folder holds copies only, which the next start removes.
    if (!syncToDisk({}, touched, error)) return false;
    for (const QString& name : j.created) data.rmdir(name);  // only when empty
    if (!j.created.isEmpty() && !syncToDisk({}, {dataFolder}, error)) return false;
    if (!removeJournal(dataFolder)) {
        error = QStringLiteral("Cannot remove file: %1").arg(journalPath(dataFolder));
        return false;
    }
    removeFolder(work.path());
    return true;
}

// The new data is in place and recorded as such: the originals may go.
bool finish(const QString& dataFolder, Journal& j) {
    if (!j.committed) {
        j.committed = true;
        if (!writeJournal(dataFolder, j)) return false;
    }
    // Journals of earlier versions add the catalogue entries only here.
    if (!j.catalogue.isEmpty() && j.catalogueBefore.isEmpty() && step(InstallChange::Catalogue))
        addImportedProjectsToCatalog(dataFolder, j.catalogue);
    removeFolder(QDir(dataFolder).filePath(j.work));
    return removeJournal(dataFolder);
}

// Leftovers of operations that never wrote a journal: only copies.
void removeTemporaryFolders(const QString& dataFolder) {
    const QStringList names = QDir(dataFolder).entryList({QStringLiteral(".backup-*.tmp"), QStringLiteral(".project-*.tmp")},
                                                         QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) QDir(QDir(dataFolder).filePath(name)).removeRecursively();
}

std::string meshDatabaseOf(const QString& folder) {
    return QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kMeshDbFile))).toStdString();
}

// A network of this machine, with the project folder that holds it.
struct HeldNetwork {
    QString folder;
    StoredNetworkMark mark;
};

// The incoming databases put back SEQs that this machine may have sent
// since: each network of theirs that the machine holds (the same network
// key, or the same area of the same project) takes the highest mark among
// them, the reserved block included, as the stored marks already cover it.
// A network new to the machine keeps its own. Runs before anything in place
// changes, so a failure leaves everything as it was.
bool keepSequenceMarks(const QString& dataFolder, const QList<QPair<QString, QStringList>>& gathered,
                       const QDir& work, QString& error) {
    std::vector<HeldNetwork> held;
    for (const QString& name : listProjectFolders(dataFolder)) {
        const QString canonical = canonicalProjectFolderName(name);
        for (StoredNetworkMark& mark : readNetworkMarks(meshDatabaseOf(QDir(dataFolder).filePath(name))))
            held.push_back({canonical.isEmpty() ? name : canonical, std::move(mark)});
    }
    for (const auto& [name, files] : gathered) {
        const QString folder = work.filePath(QStringLiteral("incoming/") + name);
        const std::string path = meshDatabaseOf(folder);
        for (const StoredNetworkMark& incoming : readNetworkMarks(path)) {
            const StoredNetworkMark* highest = &incoming;
            for (const HeldNetwork& h : held) {
                const bool sameArea = h.folder == name && h.mark.areaId == incoming.areaId;
                const bool sameKey = std::any_of(h.mark.netKeys.begin(), h.mark.netKeys.end(), [&](const Key128& key) {
                    return std::find(incoming.netKeys.begin(), incoming.netKeys.end(), key) != incoming.netKeys.end();
                });
                if ((sameArea || sameKey) && h.mark.isAbove(*highest)) highest = &h.mark;
            }
            if (highest != &incoming && !raiseNetworkMark(path, incoming.areaId, *highest)) {
                error = QStringLiteral("The sequence numbers this computer sent on network %1 of %2 cannot be carried "
                                       "into the backup's copy in %3, so nothing was changed.")
                            .arg(incoming.areaId)
                            .arg(name, folder);
                return false;
            }
        }
    }
    return true;
}

QString operationText(const QString& operation) {
    return operation == QLatin1String("restore") ? QStringLiteral("data restore") : QStringLiteral("data import");
}

}  // namespace

void setInstallStepHook(std::function<void()> hook) { stepHook() = std::move(hook); }

void setInstallFaultHook(std::function<bool(InstallChange)> hook) { faultHook() = std::move(hook); }

QString canonicalProjectFolderName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^project(\\d{1,9})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch()) return {};
    return QStringLiteral("Project%1").arg(m.captured(1).toInt());
}

bool checkProjectFolderDatabases(const QString& folder, const QString& label, QString& error) {
    const QDir dir(folder);
    const std::pair<const char*, const char*> expected[] = {{kMapDbFile, "area_file_data"},
                                                            {kMeshDbFile, "project_state"}};
    for (const auto& [file, table] : expected) {
        const QString path = dir.filePath(QString::fromLatin1(file));
        const QString entry = label + QLatin1Char('/') + QString::fromLatin1(file);
        if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink()) {
            error = QStringLiteral("The backup's project %1 has no database %2.").arg(label, entry);
            return false;
        }
        if (!quickCheckDatabase(path) || !databaseHasTable(path, table)) {
            error = QStringLiteral("The backup's database %1 is damaged or is no project database.").arg(entry);
            return false;
        }
    }
    return true;
}

bool installJournalNames(const QString& dataFolder, const QString& path) {
    Journal j;
    if (!readJournal(dataFolder, j)) return exists(journalPath(dataFolder));  // unreadable: keep everything
    const QString work = QFileInfo(QDir(dataFolder).filePath(j.work)).absoluteFilePath();
    const QString folder = QFileInfo(path).absoluteFilePath();
    return work == folder || work.startsWith(folder + QLatin1Char('/'));
}

bool swapProjectDatabases(const QString& dataFolder, const QStringList& cleared,
                          const QList<IncomingProject>& incoming, const QString& workFolder, QString& error,
                          QStringList* installed, bool addToCatalogue) {
    const QDir data(dataFolder);
    const QDir work(workFolder);
    // An import must end with its projects listed: a catalogue that cannot
    // be read refuses it before anything changes.
    if (addToCatalogue && !importCatalogReadable(dataFolder)) {
        error = QStringLiteral("The project catalogue %1 cannot be read, so nothing was imported. Repair or remove it "
                               "and import again.")
                    .arg(projectcatalog::catalogPath(dataFolder));
        return false;
    }
    // 1. Gather the new files beside the projects and check them there, with
    // their side files: SQLite settles a journal or log of the archive's own
    // into its database. Nothing in place changes yet.
    QList<QPair<QString, QStringList>> gathered;
    for (const IncomingProject& project : incoming) {
        const QStringList files = presentDatabaseFiles(project.source);
        if (files.isEmpty()) continue;
        const QString folder = work.filePath(QStringLiteral("incoming/") + project.name);
        if (!makeFolder(folder)) {
            error = QStringLiteral("Cannot create data folder for %1.").arg(project.name);
            return false;
        }
        for (const QString& name : files) {
            const QString from = QDir(project.source).filePath(name);
            if (!step(InstallChange::Copy) || !copyOwnerOnly(from, QDir(folder).filePath(name))) {
                error = QStringLiteral("Cannot copy %1 to %2.").arg(from, data.filePath(project.name + "/" + name));
                return false;
            }
        }
        gathered.append({project.name, {}});
    }
    if (gathered.isEmpty()) {
        error = kNoDatabases;
        return false;
    }
    for (const IncomingProject& project : incoming) {
        const QString folder = work.filePath(QStringLiteral("incoming/") + project.name);
        if (!checkProjectFolderDatabases(folder, project.name, error)) return false;
    }
    if (!keepSequenceMarks(dataFolder, gathered, work, error)) return false;
    for (auto& [name, files] : gathered) files = presentDatabaseFiles(work.filePath(QStringLiteral("incoming/") + name));

    // 2. Write down what is about to move.
    Journal j;
    j.operation = addToCatalogue ? QStringLiteral("import") : QStringLiteral("restore");
    j.work = QDir(QFileInfo(dataFolder).absoluteFilePath()).relativeFilePath(QFileInfo(workFolder).absoluteFilePath());
    if (!isWorkPath(j.work)) {
        error = QStringLiteral("Cannot create temporary folder.");
        return false;
    }
    j.knowsOriginals = true;
    for (const QString& name : cleared) {
        j.folders << name;
        for (const QString& file : databaseFileNames())
            if (exists(data.filePath(name + "/" + file))) j.originals[name] << file;
    }
    for (const auto& [name, files] : gathered) {
        if (!j.folders.contains(name)) j.folders << name;
        j.incoming.insert(name, files);
        if (!QFileInfo(data.filePath(name)).isDir()) j.created << name;
        if (addToCatalogue) j.catalogue << name;
    }
    if (addToCatalogue)
        j.catalogueBefore = exists(projectcatalog::catalogPath(dataFolder)) ? QStringLiteral("saved") : QStringLiteral("absent");
    if (!writeJournal(dataFolder, j)) {
        error = QStringLiteral("Cannot write the install journal in %1.").arg(dataFolder);
        return false;
    }

    // 3. Move the old files aside, move the new ones in, check them in place.
    const auto undo = [&](const QString& failure) {
        error = failure;
        QString undoError;
        if (!rollBack(dataFolder, j, undoError))
            error += QStringLiteral(" Putting the previous data back failed (%1): it is kept in %2 and put back at the "
                                    "next start.")
                         .arg(undoError, work.filePath(QStringLiteral("previous")));
        return false;
    };
    for (const QString& name : cleared) {
        const QString aside = work.filePath(QStringLiteral("previous/") + name);
        for (const QString& file : databaseFileNames()) {
            const QString path = data.filePath(name + "/" + file);
            if (!exists(path)) continue;
            if (!step(InstallChange::Move) || !makeFolder(aside) || !QFile::rename(path, QDir(aside).filePath(file)))
                return undo(QStringLiteral("Cannot remove file: %1").arg(path));
        }
    }
    for (const auto& [name, files] : gathered) {
        const QString target = data.filePath(name);
        if (!step(InstallChange::Folder) || !makeFolder(target))
            return undo(QStringLiteral("Cannot create data folder for %1.").arg(name));
        for (const QString& file : files) {
            const QString from = work.filePath(QStringLiteral("incoming/") + name + "/" + file);
            const QString to = QDir(target).filePath(file);
            if (!step(InstallChange::Move) || exists(to) || !QFile::rename(from, to))
                return undo(QStringLiteral("Cannot copy %1 to %2.").arg(from, to));
        }
    }
    QStringList installedFiles, installedFolders;
    for (const auto& [name, files] : gathered) {
        if (!checkProjectFolderDatabases(data.filePath(name), name, error)) return undo(error);
        for (const QString& file : files) installedFiles << data.filePath(name + "/" + file);
        installedFolders << data.filePath(name);
    }
    if (!j.created.isEmpty()) installedFolders << dataFolder;
    if (!syncToDisk(installedFiles, installedFolders, error)) return undo(error);

    // 4. The imported projects join the catalogue; the old one waits beside
    // the moved-aside files until the commit.
    if (addToCatalogue) {
        const QString catalogue = projectcatalog::catalogPath(dataFolder);
        const QString saved = savedCatalogPath(work);
        const bool written = step(InstallChange::Catalogue) &&
                             (j.catalogueBefore != QLatin1String("saved") || keepAside(catalogue, saved)) &&
                             addImportedProjectsToCatalog(dataFolder, j.catalogue);
        if (!written)
            return undo(QStringLiteral("The project catalogue %1 cannot be written, so the import was rolled back: "
                                       "every project keeps its previous data.")
                            .arg(catalogue));
    }

    // 5. Recorded as done; the originals go only now. A record that did not
    // reach the disk would make the next start roll back, and with it every
    // edit made meanwhile: this run rolls back at once instead.
    j.committed = true;
    if (!writeJournal(dataFolder, j)) {
        j.committed = false;
        return undo(QStringLiteral("The %1 could not be recorded as finished in %2, so it was rolled back: every "
                                   "project keeps its previous data.")
                        .arg(operationText(j.operation), dataFolder));
    }
    finish(dataFolder, j);  // only tidies up; a start after a crash here does it again
    if (installed)
        for (const auto& [name, files] : gathered) installed->append(name);
    return true;
}

bool installNewProjectFolder(const QString& dataFolder, const QString& staging, const QString& folder,
                             const std::function<bool()>& writeCatalogue) {
    Journal j;
    j.operation = QStringLiteral("create");
    j.work = QFileInfo(staging).fileName();
    j.target = QFileInfo(folder).fileName();
    if (!writeJournal(dataFolder, j)) return false;
    if (!step(InstallChange::Move) || !QDir().rename(staging, folder)) {
        removeFolder(staging);
        removeJournal(dataFolder);
        return false;
    }
    if (!step(InstallChange::Catalogue) || !writeCatalogue()) {
        if (step(InstallChange::Move) && QDir().rename(folder, staging)) removeFolder(staging);
        removeJournal(dataFolder);
        return false;
    }
    return removeJournal(dataFolder);
}

QString recoverInterruptedInstall(const QString& dataFolder) {
    QString message;
    if (exists(journalPath(dataFolder))) {
        Journal j;
        if (!readJournal(dataFolder, j))
            return QStringLiteral("An interrupted data install could not be recovered: its journal %1 is unreadable. "
                                  "The data folder was left as it is.")
                .arg(journalPath(dataFolder));
        const QString work = QDir(dataFolder).filePath(j.work);
        if (j.operation == QLatin1String("create")) {
            const bool made = QFileInfo(QDir(dataFolder).filePath(j.target)).isDir();
            if (made) addImportedProjectsToCatalog(dataFolder, {j.target});
            removeFolder(work);
            removeJournal(dataFolder);
            message = made ? QStringLiteral("The creation of project folder %1, interrupted by a crash, was completed.")
                                 .arg(j.target)
                           : QStringLiteral("The creation of project folder %1, interrupted by a crash, was rolled back.")
                                 .arg(j.target);
        } else if (j.committed) {
            if (!finish(dataFolder, j))
                return QStringLiteral("The %1 interrupted by a crash could not be completed; the data folder was left as "
                                      "it is.")
                    .arg(operationText(j.operation));
            message = QStringLiteral("The %1 interrupted by a crash was completed: the projects hold the new data.")
                          .arg(operationText(j.operation));
        } else {
            QString error;
            if (!rollBack(dataFolder, j, error))
                return QStringLiteral("The %1 interrupted by a crash could not be rolled back (%2). The previous data is "
                                      "kept in %3.")
                    .arg(operationText(j.operation), error, QDir(work).filePath(QStringLiteral("previous")));
            message = QStringLiteral("The %1 interrupted by a crash was rolled back: every project keeps its previous "
                                     "data.")
                          .arg(operationText(j.operation));
        }
    }
    removeTemporaryFolders(dataFolder);
    return message;
}

bool stageProjectData(const QString& stagingRoot, QString& stagedRoot, QString& error) {
    const QString folderName = projectFolderName();
    if (folderName.isEmpty()) {
        error = QStringLiteral("No project is open.");
        return false;
    }
    const QString project = projectDataDirectoryPath();
    const QString staged = QDir(stagingRoot).filePath(folderName);
    if (!QFileInfo(project).isDir() || !makeFolder(staged)) {
        error = QStringLiteral("The current project directory is unavailable.");
        return false;
    }
    for (const QString& name : presentDatabaseFiles(project)) {
        const QString from = QDir(project).filePath(name);
        const QString to = QDir(staged).filePath(name);
        if ((QFileInfo::exists(to) && !QFile::remove(to))) {
            error = QStringLiteral("Cannot remove file: %1").arg(to);
            return false;
        }
        if (!copyOwnerOnly(from, to)) {
            error = QStringLiteral("Cannot copy %1 to staging folder.").arg(from);
            return false;
        }
    }
    const QDir dir(staged);
    if (!QFileInfo(dir.filePath(kMapDbFile)).isFile() || !QFileInfo(dir.filePath(kMeshDbFile)).isFile()) {
        error = QStringLiteral("Both project databases are required for export.");
        return false;
    }
    stagedRoot = QFileInfo(stagingRoot).absoluteFilePath();
    return true;
}

bool installImportedProjects(const QString& importRoot, const QString& dataFolder, QString& error,
                             QStringList* installed) {
    const QStringList imported = listProjectFolders(importRoot);
    if (imported.isEmpty()) {
        error = QStringLiteral("No Project* folders found in the imported data.");
        return false;
    }
    // The catalogue reads "Project<n>" only: an archive's "project7" goes
    // there, and a folder the application would never open is refused.
    QList<IncomingProject> incoming;
    QStringList names;
    for (const QString& name : imported) {
        const QString canonical = canonicalProjectFolderName(name);
        if (canonical.isEmpty()) {
            error = QStringLiteral("The backup holds a folder that is no project folder: %1").arg(name);
            return false;
        }
        if (names.contains(canonical)) {
            error = QStringLiteral("The backup holds the project folder %1 twice.").arg(canonical);
            return false;
        }
        names << canonical;
        incoming.append({canonical, QDir(importRoot).filePath(name)});
    }
    if (!ensureResultFolder(dataFolder, error)) return false;
    const BackupTempFolder work(dataFolder);
    if (!work.isValid()) {
        error = work.error();
        return false;
    }
    // Every project of the data folder loses its databases, also those the backup lacks.
    return swapProjectDatabases(dataFolder, listProjectFolders(dataFolder), incoming, work.path(), error, installed,
                                true);
}

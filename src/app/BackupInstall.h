#pragma once
// Putting project databases in place. New files are first gathered beside
// the projects; the old ones are moved aside and the new ones moved in only
// then, and any failure moves everything back, so a failed import or restore
// leaves every project as it was.
#include <QList>
#include <QString>
#include <QStringList>

// The database files of `source` go into the data folder's folder `name`.
struct IncomingProject {
    QString name;
    QString source;
};

// Replaces the database files of the data folder's project folders `cleared`
// by those of `incoming` (a main file with its side files, only where the
// main file exists). Works in `workFolder`, which must lie in the data folder.
// `installed` (when given) receives the names of the folders that got files.
bool swapProjectDatabases(const QString& dataFolder, const QStringList& cleared,
                          const QList<IncomingProject>& incoming, const QString& workFolder, QString& error,
                          QStringList* installed = nullptr);

// Copies the open project's database files into stagingRoot/<project folder>.
bool stageProjectData(const QString& stagingRoot, QString& stagedRoot, QString& error);

// Installs every project folder of `importRoot` into the data folder; an
// import replaces the database files of every existing project.
bool installImportedProjects(const QString& importRoot, const QString& dataFolder, QString& error,
                             QStringList* installed = nullptr);

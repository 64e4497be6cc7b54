#pragma once
// Catalogue entries for the project folders a backup import installed, so the
// imported projects are listed and can be opened after the reload.
#include <QString>
#include <QStringList>

// Adds an available entry for each "Project<id>" folder the catalogue lacks
// (name, description and creation time from the project's own metadata when
// they are sound) and makes a removed entry of such an id available again.
// A catalogue that cannot be read or parsed is left untouched (false).
bool addImportedProjectsToCatalog(const QString& dataFolder, const QStringList& folderNames);

// True when the data folder's "projects.json" is absent or reads and parses.
bool importCatalogReadable(const QString& dataFolder);

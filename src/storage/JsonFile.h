#pragma once
// Project data documents addressed by a logical file name such as
// "_user_data.json". Known names are kept as one row of a table in the map
// database (DatabaseConfig::mapDbPath); the area-keyed ones once per area,
// the row id being currentAreaId. Other names stay plain JSON files. Older
// copies lying in files are moved into the database on first load.
#include <QJsonDocument>
#include <QList>
#include <QString>

struct JsonFile {
    QString path;
    QJsonDocument document;
    // Set by loadJsonFile when a stored document exists but cannot be read.
    bool unreadable = false;

    // A relative known name resolves into the data folder (global names) or
    // the project data folder; any folders in the name are dropped. Absolute
    // paths and other names stay as given.
    explicit JsonFile(const QString& name);
};

// Fills `document`; true when a document was obtained. A stored row or file
// that does not hold JSON fails with a warning and is left as it is.
bool loadJsonFile(JsonFile& file);
// Stores `document`; true when every write succeeded.
bool saveJsonFile(const JsonFile& file);

struct MapTableDocument {
    int id = -1;
    QJsonDocument document;
};

// Every stored area's document of an area-keyed name, in ascending id order.
// False for other names and when the database cannot be read.
bool readMapTableDocuments(const JsonFile& file, QList<MapTableDocument>& documents);

// Table and row of a logical name, taken from the file-name part of a path:
// empty text and -1 when the name has none.
QString mapTableForFileName(const QString& nameOrPath);
int mapRowIdForFileName(const QString& nameOrPath);

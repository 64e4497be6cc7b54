#pragma once
// The project catalogue "projects.json" and the settings file as JSON: reading,
// checking and writing, shared by the project manager and the backup import.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "app/ProjectRecord.h"

namespace projectcatalog {

inline constexpr int kMaxNameLength = 32;
inline constexpr int kMaxDescriptionLength = 256;

enum class ParseResult { Ok, Malformed, BadEntry };

struct Catalog {
    int nextProjectId = 0;
    QList<ProjectRecord> projects;
};

// Parses the catalogue text. On BadEntry the list comes back empty.
ParseResult parseCatalog(const QByteArray& bytes, Catalog& out);
QJsonObject catalogToJson(const Catalog& catalog);

// The data folder's catalogue file, "projects.json".
QString catalogPath(const QString& dataFolder);

// The next id after the "Project<n>" folders of the data folder, at least `nextId`.
int reserveFolderIds(const QString& dataFolder, int nextId);

// ISO 8601 in UTC to the second with the suffix Z.
QString utcText(const QDateTime& time);

// Writes the object as indented UTF-8 JSON through a save file: the old file
// stays untouched unless the whole new one was committed, and the new one is
// synced to the disk with its folder entry. No folder is made.
bool writeJsonFileAtomically(const QString& path, const QJsonObject& object);

// The integer in `value`, or `fallback` when it is missing, not integral or
// beyond 32 bits.
int jsonInt(const QJsonValue& value, int fallback);

}  // namespace projectcatalog

/*
 * Converts the project catalogue between JSON and records and stores it on disk. Parsing is
 * strict: each entry is read leniently into a record, then checked, and one bad or duplicate entry
 * rejects the whole list. The next project id is kept above the ids of listed records and, through
 * reserveFolderIds, above the numbers of folders on disk. Writing goes through a temporary file,
 * so a failed write leaves the previous catalogue in place.
 */
#include "app/ProjectCatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSet>

#include <limits>

#include "platform/AtomicFile.h"

namespace projectcatalog {
namespace {

QDateTime parseUtc(const QJsonValue& value) {
    if (!value.isString()) return {};
    const QDateTime t = QDateTime::fromString(value.toString(), Qt::ISODate);
    return t.isValid() ? t.toUTC() : QDateTime();
}

ProjectRecord readRecord(const QJsonValue& entry) {
    const QJsonObject o = entry.toObject();
    ProjectRecord r;
    // A missing or non-integer id becomes -1, which isSound then rejects.
    r.id = jsonInt(o.value(QStringLiteral("id")), -1);
    r.name = o.value(QStringLiteral("name")).toString().trimmed();
    r.description = o.value(QStringLiteral("description")).toString().trimmed();
    r.created = parseUtc(o.value(QStringLiteral("created")));
    r.available = o.value(QStringLiteral("available")).toBool(false);
    const QJsonValue deleted = o.value(QStringLiteral("deleted"));
    // A deletion time that does not parse stays invalid, so an entry marked unavailable with such
    // a time is refused as unsound.
    if (!deleted.isNull()) r.deleted = parseUtc(deleted);
    return r;
}

bool isSound(const ProjectRecord& r) {
    if (r.id < 0) return false;
    if (r.name.isEmpty() || r.name.size() > kMaxNameLength) return false;
    if (r.description.size() > kMaxDescriptionLength) return false;
    if (!r.created.isValid()) return false;
    // Exactly one of the two must hold: an available project has no deletion time, and a removed
    // one must have it.
    return r.available != r.deleted.isValid();
}

QJsonObject recordToJson(const ProjectRecord& r) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), r.id);
    o.insert(QStringLiteral("name"), r.name);
    o.insert(QStringLiteral("description"), r.description);
    o.insert(QStringLiteral("created"), utcText(r.created));
    o.insert(QStringLiteral("available"), r.available);
    // Writes an explicit null when there is no deletion time, which readRecord takes as not
    // deleted.
    o.insert(QStringLiteral("deleted"), r.deleted.isValid() ? QJsonValue(utcText(r.deleted)) : QJsonValue());
    return o;
}

}  // namespace

// JSON numbers arrive as doubles, so only whole values in the range of int pass: 7.0 gives 7,
// while 7.5, 3000000000 and the text "7" give the fallback.
int jsonInt(const QJsonValue& value, int fallback) {
    if (!value.isDouble()) return fallback;
    const double d = value.toDouble();
    if (d != static_cast<double>(static_cast<qint64>(d))) return fallback;
    if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return fallback;
    return static_cast<int>(d);
}

QString utcText(const QDateTime& time) { return time.toUTC().toString(Qt::ISODate); }

// Clears `out` first, so old content never mixes with new. A missing "projects" list parses as an
// empty catalogue, and a missing next id starts from 0.
ParseResult parseCatalog(const QByteArray& bytes, Catalog& out) {
    out = Catalog{};
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return ParseResult::Malformed;
    const QJsonObject root = doc.object();
    out.nextProjectId = jsonInt(root.value(QStringLiteral("nextProjectId")), 0);
    QSet<int> seen;
    for (const QJsonValue& entry : root.value(QStringLiteral("projects")).toArray()) {
        const ProjectRecord r = readRecord(entry);
        if (!isSound(r) || seen.contains(r.id)) {
            // Drops the entries read so far, so a caller cannot mistake part of the list for the
            // whole.
            out.projects.clear();
            return ParseResult::BadEntry;
        }
        seen.insert(r.id);
        out.projects.append(r);
        // Corrects a stored counter that lags behind: with 5 stored and ids 3 and 9 listed it ends
        // at 10.
        if (r.id >= out.nextProjectId) out.nextProjectId = r.id + 1;
    }
    return ParseResult::Ok;
}

QJsonObject catalogToJson(const Catalog& catalog) {
    QJsonArray list;
    for (const ProjectRecord& r : catalog.projects) list.append(recordToJson(r));
    QJsonObject root;
    root.insert(QStringLiteral("nextProjectId"), catalog.nextProjectId);
    root.insert(QStringLiteral("projects"), list);
    return root;
}

QString catalogPath(const QString& dataFolder) { return QDir(dataFolder).filePath(QStringLiteral("projects.json")); }

// Returns the first id at or above `nextId` that exceeds each numbered Project folder: from 6,
// with "Project4" and "Project12" present, it returns 13. This keeps a new project from taking a
// folder the catalogue does not list.
int reserveFolderIds(const QString& dataFolder, int nextId) {
    const QStringList folders =
        QDir(dataFolder).entryList({QStringLiteral("Project*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : folders) {
        bool ok = false;
        const int n = name.mid(7).toInt(&ok, 10);
        // Names without a plain number after "Project" are ignored, and the largest int is left
        // out because adding one would overflow.
        if (ok && n >= nextId && n < std::numeric_limits<int>::max()) nextId = n + 1;
    }
    return nextId;
}

bool writeJsonFileAtomically(const QString& path, const QJsonObject& object) {
    QSaveFile file(path);
    // Unbuffered: a buffered save file commits what a short write left
    // (a full disk, the file size limit) as if it were whole.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // A short write must be cancelled, so that the temporary file is discarded and the file at
    // `path` stays as it was.
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) return false;
    // The new name is durable only once the folder entry is on disk, and an
    // import records itself as done only after that.
    platform::syncFile(QFile::encodeName(path).toStdString());
    platform::syncFolder(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString());
    return true;
}

}  // namespace projectcatalog

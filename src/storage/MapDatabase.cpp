/*
 * Stores JSON documents as rows of a SQLite database, choosing the table and row from a file name.
 * classifyName maps the name to a table and rowIdFor settles the row, using the current area for
 * tables keyed by area. writeMapRow then wraps the payload, opens the database, stores the row in
 * a transaction and deletes older file copies after the commit. Area-keyed payloads carry an
 * envelope whose area_id equals the row id, and triggers made by ensureMapTable enforce that.
 * readMapRow returns the document as stored, and unwrapMapPayload turns it into the form callers
 * work with.
 */
#include "storage/MapDatabase.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <climits>
#include <filesystem>

#include "storage/AreaLifecycleQueries.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/PrivateDirs.h"
#include "storage/ProjectDatabasesClosed.h"

namespace {

// One fixed file name and where its content lives. An empty table means that the document is a
// plain file. For areaKeyed entries row is not used, because rowIdFor takes the current area
// instead.
struct KnownName {
    const char* name;
    bool global;
    const char* table;
    bool areaKeyed;
    int row;
};

// The names are in lower case because classifyName compares them with the lower-cased file name;
// an entry with a capital letter would not match.
constexpr KnownName kKnownNames[] = {
    {"_project_data.json", true, "project_data", false, 1},
    {"_application_data.json", true, "application_data", false, 1},
    {"_user_data.json", true, "user_data", false, 1},
    {"_roles_data.json", true, "roles_data", false, 1},
    {"_area_data.json", false, "area_data", false, 1},
    {"_group_data.json", false, "group_data", true, -1},
    {"_mesh_to_map_data.json", false, "mesh_to_map_data", true, -1},
    {"_config_input_map_data.json", false, "config_input_map_data", true, -1},
    {"_device_data.json", false, "", false, -1},
};

const QString kAreaFileTable = QStringLiteral("area_file_data");
const QString kTemplateTable = QStringLiteral("template_file_data");

// Middle part of "_area_<n>_data.json" as a row id; -1 when it is not a
// non-negative decimal integer that fits one.
int perAreaRow(const QString& middle) {
    // "12" gives 1 * 10 + 2 = 12, and "007" gives 7, the same row as "7". The bound is tested
    // after each digit, so value cannot overflow however long the text is. Empty text would give
    // 0, but classifyName passes at least one character.
    long long value = 0;
    for (QChar c : middle) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
        value = value * 10 + (c.unicode() - '0');
        if (value > INT_MAX) return -1;
    }
    return static_cast<int>(value);
}

// Tables whose payloads must name their own row in area_id, and which therefore get the identity
// triggers. area_file_data is one of them although wrapMapPayload adds no envelope for it, so its
// text must already hold the right area_id.
bool isGuardedTable(const QString& table) { return table == kAreaFileTable || isAreaKeyedTable(table); }

// SQLite keeps the message of the latest call on a connection, so this has to be read before
// another statement, such as ROLLBACK, runs on it.
QString errorText(sqlite3* db) { return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("unknown error"); }

bool exec(sqlite3* db, const QString& sql) {
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString mapDbPath() { return QString::fromStdString(DatabaseConfig::instance().mapDbPath); }

}  // namespace

// SQLITE_DONE means that the table is absent and leaves ok true. A failed prepare or step clears
// ok, so a false result proves absence only together with a true ok.
bool mapTableExists(sqlite3* db, const QString& table, bool& ok) {
    storage::SqliteStatement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1;");
    ok = st.ok();
    if (!ok) return false;
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(st.get(), 1, name.constData(), name.size(), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st.get());
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    return rc == SQLITE_ROW;
}

namespace {

// template_file_data is the earlier name of area_file_data.
bool foldTemplateTable(sqlite3* db) {
    bool ok = false;
    const bool hasTemplate = mapTableExists(db, kTemplateTable, ok);
    if (!ok) return false;
    if (!hasTemplate) return true;
    const bool hasArea = mapTableExists(db, kAreaFileTable, ok);
    if (!ok) return false;
    if (!hasArea) return exec(db, QStringLiteral("ALTER TABLE %1 RENAME TO %2;").arg(kTemplateTable, kAreaFileTable));
    // A row id present in both tables keeps its area_file_data version, because INSERT OR IGNORE
    // skips it: with rows 1 and 2 in the new table and 2 and 3 in the old, just row 3 is copied.
    // The drop shares the transaction with the copy, so a failure between them loses no rows.
    const bool folded =
        exec(db, QStringLiteral("BEGIN IMMEDIATE TRANSACTION;")) &&
        exec(db, QStringLiteral("INSERT OR IGNORE INTO %1 (id, schema_version, payload_json) SELECT id, "
                                "schema_version, payload_json FROM %2;")
                     .arg(kAreaFileTable, kTemplateTable)) &&
        exec(db, QStringLiteral("DROP TABLE %1;").arg(kTemplateTable)) && exec(db, QStringLiteral("COMMIT;"));
    if (!folded) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return folded;
}

// Decides whether normalizeMapRow may leave a row alone. A missing or non-integer area_id reads as
// -1, which equals no row id of 0 or more.
bool isWellFormed(const QString& table, const QJsonDocument& doc, int id) {
    if (!doc.isObject()) return false;
    const QJsonObject obj = doc.object();
    if (obj.value(QStringLiteral("area_id")).toInt(-1) != id) return false;
    if (table == QLatin1String("group_data")) return obj.value(QStringLiteral("groups")).isArray();
    const QJsonValue data = obj.value(QStringLiteral("data"));
    return data.isObject() || data.isArray();
}

}  // namespace

// Matching ignores case and the folder part. The fixed names are tried first, then the pattern
// with an area number: "/x/_Area_12_data.json" has the middle part "12" and reaches row 12 of
// area_file_data. A name that fits neither comes back with known false and an empty table.
LogicalName classifyName(const QString& nameOrPath) {
    LogicalName out;
    out.fileName = QFileInfo(nameOrPath).fileName();
    const QString lower = out.fileName.toLower();
    for (const KnownName& k : kKnownNames) {
        if (lower != QLatin1String(k.name)) continue;
        out.known = true;
        out.global = k.global;
        out.table = QString::fromLatin1(k.table);
        out.areaKeyed = k.areaKeyed;
        out.fixedRow = k.row;
        return out;
    }
    const QLatin1String prefix("_area_"), suffix("_data.json");
    // The strict comparison demands at least one character between prefix and suffix. The two
    // together have 16 characters, so "_area__data.json" with nothing in the middle is not
    // accepted.
    if (lower.size() > prefix.size() + suffix.size() && lower.startsWith(prefix) && lower.endsWith(suffix)) {
        out.known = true;
        out.table = kAreaFileTable;
        // A middle part such as "x1" leaves the table filled but the row at -1, so writeMapRow
        // refuses the name.
        out.fixedRow = perAreaRow(lower.mid(prefix.size(), lower.size() - prefix.size() - suffix.size()));
    }
    return out;
}

// For area-keyed tables the result depends on the moment of the call, so code that needs the id
// twice should ask once and keep it. -1 means that the name reaches no row.
int rowIdFor(const LogicalName& name) {
    if (name.table.isEmpty()) return -1;
    if (!name.areaKeyed) return name.fixedRow;
    const int area = currentAreaId.load();
    if (area >= 0) return area;
    // With no current area, legacy single-mesh mode uses row 0; otherwise there is no row to
    // reach.
    return queryLegacySingleMeshMode() ? 0 : -1;
}

QString mapTableForFileName(const QString& nameOrPath) { return classifyName(nameOrPath).table; }

int mapRowIdForFileName(const QString& nameOrPath) { return rowIdFor(classifyName(nameOrPath)); }

bool isAreaKeyedTable(const QString& table) {
    return table == QLatin1String("group_data") || table == QLatin1String("mesh_to_map_data") ||
           table == QLatin1String("config_input_map_data");
}

// Text that is already an envelope is not nested: its content is taken out and area_id is set anew
// from rowId. For row 5 of mesh_to_map_data, {"area_id":3,"data":{"a":1}} becomes area_id 5 with
// the same data. Text that does not parse gives an envelope with empty content, so code that must
// keep such text has to check first, as normalizeMapRow does.
QByteArray wrapMapPayload(const QString& table, const QByteArray& text, int rowId) {
    if (!isAreaKeyedTable(table)) return text;
    const QJsonDocument parsed = QJsonDocument::fromJson(text);
    QJsonObject envelope{{QStringLiteral("area_id"), rowId}};
    if (table == QLatin1String("group_data")) {
        QJsonArray groups;
        if (parsed.isObject()) {
            groups = parsed.object().value(QStringLiteral("groups")).toArray();
        } else if (parsed.isArray()) {
            groups = parsed.array();
        }
        envelope.insert(QStringLiteral("groups"), groups);
    } else {
        QJsonValue data = QJsonObject();
        if (parsed.isObject()) {
            const QJsonObject obj = parsed.object();
            // Both members must be present for the object to count as an envelope. A document that
            // merely has a key called "data" is wrapped whole.
            data = obj.contains(QStringLiteral("area_id")) && obj.contains(QStringLiteral("data"))
                       ? obj.value(QStringLiteral("data"))
                       : QJsonValue(obj);
        } else if (parsed.isArray()) {
            data = parsed.array();
        }
        envelope.insert(QStringLiteral("data"), data);
    }
    return QJsonDocument(envelope).toJson(QJsonDocument::Indented);
}

QJsonDocument unwrapMapPayload(const QString& table, const QJsonDocument& stored) {
    // group_data keeps its envelope here, so its readers find the list under the groups member.
    if (!isAreaKeyedTable(table) || table == QLatin1String("group_data") || !stored.isObject()) return stored;
    const QJsonObject obj = stored.object();
    if (!obj.contains(QStringLiteral("data"))) return stored;
    const QJsonValue data = obj.value(QStringLiteral("data"));
    if (data.isObject()) return QJsonDocument(data.toObject());
    // A new area's row holds an empty array: these documents are objects keyed
    // by identifier, so it reads as the empty object.
    if (data.isArray() && data.toArray().isEmpty()) return QJsonDocument(QJsonObject());
    if (data.isArray()) return QJsonDocument(data.toArray());
    // A scalar or null under data cannot form a document, so the result is a null document.
    return {};
}

bool ensureMapTable(sqlite3* db, const QString& table) {
    // Folding runs before CREATE TABLE, while area_file_data may still be absent and a rename is
    // enough. Once the new table exists, the rows have to be merged instead.
    if (table == kAreaFileTable && !foldTemplateTable(db)) return false;
    if (!exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY,schema_version INTEGER NOT "
                                 "NULL,payload_json TEXT NOT NULL);")
                      .arg(table))) {
        return false;
    }
    if (!isGuardedTable(table)) return true;
    for (const char* op : {"INSERT", "UPDATE"}) {
        // IS NOT counts a missing area_id as a mismatch, where <> would yield NULL. For row 5 the
        // payload must hold the integer 5; 6, "5" and 5.0 are refused.
        // DbSession::ensureMapIdentityTriggers uses the same trigger names, and IF NOT EXISTS
        // keeps whichever came first, so both conditions must stay alike. A changed condition does
        // not reach a database that already has the trigger.
        const QString sql = QStringLiteral(
                                "CREATE TRIGGER IF NOT EXISTS %1_identity_%2 BEFORE %2 ON %1 WHEN NEW.id<0 OR NOT "
                                "json_valid(NEW.payload_json) OR json_type(NEW.payload_json,'$.area_id') IS NOT "
                                "'integer' OR json_extract(NEW.payload_json,'$.area_id') IS NOT NEW.id BEGIN SELECT "
                                "RAISE(ABORT,'Map payload area_id must equal row ID'); END;")
                                .arg(table, QLatin1String(op));
        if (!exec(db, sql)) return false;
    }
    return true;
}

bool openMapDatabase(storage::SqliteConnection& db, const QString& table) {
    const QString path = mapDbPath();
    // Even a read would create the file again while a backup has it moved aside.
    if (storage::projectDatabasesClosed()) {
        qWarning().noquote() << QString::fromStdString(storage::projectDatabasesClosedText()) << table << "of" << path
                             << "is not opened.";
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!storage::makePrivateDirs(std::filesystem::path(folder.toStdString()))) {
        qWarning().noquote() << "Failed to create directory for SQLite map DB:" << path;
        return false;
    }
    // The create flag lets the first use set up the file. The folder has to exist by then, because
    // SQLite does not create folders.
    if (!db.open(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        qWarning().noquote() << "Failed to open SQLite map DB:" << path << QString::fromStdString(db.errorText());
        return false;
    }
    if (!ensureMapTable(db.get(), table)) {
        qWarning().noquote() << "Failed to ensure SQLite map table:" << table << errorText(db.get());
        return false;
    }
    return true;
}

MapRowRead readMapRow(sqlite3* db, const QString& table, int id, QJsonDocument& document) {
    storage::SqliteStatement st(db, QStringLiteral("SELECT payload_json FROM %1 WHERE id = ?;").arg(table).toStdString());
    // Missing also covers a statement that cannot be prepared or stepped, and it leaves document
    // untouched.
    if (!st.ok()) return MapRowRead::Missing;
    sqlite3_bind_int(st.get(), 1, id);
    if (sqlite3_step(st.get()) != SQLITE_ROW) return MapRowRead::Missing;
    document = {};
    // A NULL payload counts as a found row with a null document.
    if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL) return MapRowRead::Found;
    const QByteArray text = columnBytes(st.get(), 0);
    QJsonParseError err;
    document = QJsonDocument::fromJson(text, &err);
    return err.error == QJsonParseError::NoError ? MapRowRead::Found : MapRowRead::NotJson;
}

// Brings a bare payload into the enveloped shape: {"a":1} in row 5 of mesh_to_map_data becomes
// {"area_id":5,"data":{"a":1}}. True covers both a finished rewrite and a row that needs none.
bool normalizeMapRow(sqlite3* db, const QString& table, int id) {
    if (!isAreaKeyedTable(table)) return true;
    storage::SqliteStatement st(
        db, QStringLiteral("SELECT id, payload_json FROM %1 WHERE id = ?;").arg(table).toStdString());
    if (!st.ok()) return false;
    sqlite3_bind_int(st.get(), 1, id);
    if (sqlite3_step(st.get()) != SQLITE_ROW || sqlite3_column_type(st.get(), 1) == SQLITE_NULL) return true;
    const QByteArray text = columnBytes(st.get(), 1);
    QJsonParseError err;
    const QJsonDocument stored = QJsonDocument::fromJson(text, &err);
    // A payload that is not JSON is kept as it is: wrapping it would
    // replace it with an empty document.
    if (err.error != QJsonParseError::NoError || isWellFormed(table, stored, id)) return true;

    const QByteArray wrapped = wrapMapPayload(table, text, id);
    storage::SqliteStatement up(db, QStringLiteral("UPDATE %1 SET payload_json = ? WHERE id = ?;").arg(table).toStdString());
    if (!up.ok()) return false;
    sqlite3_bind_text(up.get(), 1, wrapped.constData(), wrapped.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int(up.get(), 2, id);
    return sqlite3_step(up.get()) == SQLITE_DONE;
}

bool writeMapRow(const QString& name, const QByteArray& bytes) {
    const LogicalName logical = classifyName(name);
    // The row id is taken once and serves both the envelope and the INSERT, so a change of the
    // current area during the write cannot make the two disagree.
    const int rowId = rowIdFor(logical);
    if (logical.table.isEmpty() || rowId < 0) return false;
    const QString& table = logical.table;
    const QByteArray payload = wrapMapPayload(table, bytes, rowId);

    storage::SqliteConnection db;
    if (!openMapDatabase(db, table)) return false;
    // A failure here is logged without ending the write, because the statement below replaces the
    // payload anyway.
    if (!normalizeMapRow(db.get(), table, rowId)) {
        qWarning().noquote() << "Failed to normalize SQLite map payloads:" << table << errorText(db.get());
    }
    // IMMEDIATE takes the write lock at once, so a lock held by another connection shows up here
    // and not halfway through the write.
    if (!exec(db.get(), QStringLiteral("BEGIN IMMEDIATE TRANSACTION;"))) {
        qWarning().noquote() << "Failed to begin SQLite map transaction:" << table << errorText(db.get());
        return false;
    }
    const char* failure = nullptr;
    QString error;
    {
        storage::SqliteStatement st(
            db.get(), QStringLiteral("INSERT INTO %1 (id, schema_version, payload_json) VALUES (?, ?, ?) ON "
                                     "CONFLICT(id) DO UPDATE SET schema_version = excluded.schema_version, "
                                     "payload_json = excluded.payload_json;")
                          .arg(table)
                          .toStdString());
        if (!st.ok()) {
            failure = "Failed to prepare SQLite map write:";
        } else {
            sqlite3_bind_int(st.get(), 1, rowId);
            sqlite3_bind_int(st.get(), 2, 1);
            sqlite3_bind_text(st.get(), 3, payload.constData(), payload.size(), SQLITE_TRANSIENT);
            if (sqlite3_step(st.get()) != SQLITE_DONE) failure = "Failed to write SQLite map payload:";
        }
        // Saved before ROLLBACK runs, since that would replace the connection's message.
        if (failure) error = errorText(db.get());
    }
    if (!failure && !exec(db.get(), QStringLiteral("COMMIT;"))) {
        failure = "Failed to commit SQLite map transaction:";
        error = errorText(db.get());
    }
    if (failure) {
        qWarning().noquote() << failure << table << error;
        exec(db.get(), QStringLiteral("ROLLBACK;"));
        return false;
    }
    // The older copies are deleted after the commit has succeeded; removing them earlier could
    // lose the document if the write failed.
    db.close();
    removeLegacyDataFiles(name);
    return true;
}

// The bytes are copied, so the result stays valid after the next step, which ends the life of
// SQLite's own buffer.
QByteArray columnBytes(sqlite3_stmt* st, int column) {
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, column)), sqlite3_column_bytes(st, column));
}

bool forEachMapRow(sqlite3_stmt* st, const std::function<void(int id, const QByteArray& payload)>& row) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(st, 0);
        // The id is tested as a 64-bit value before the cast, so 2147483648 is skipped and does
        // not turn into a wrong int. Skipped rows do not make the walk fail.
        if (id < 0 || id > INT_MAX || sqlite3_column_type(st, 1) == SQLITE_NULL) continue;
        row(static_cast<int>(id), columnBytes(st, 1));
    }
    return rc == SQLITE_DONE;
}

bool buildAreaIndex(QJsonDocument& document) {
    storage::SqliteConnection db;
    if (!openMapDatabase(db, kAreaFileTable)) return false;
    storage::SqliteStatement st(db.get(), "SELECT id, payload_json FROM area_file_data ORDER BY id ASC;");
    if (!st.ok()) {
        qWarning().noquote() << "Failed to prepare SQLite area index read:" << errorText(db.get());
        return false;
    }
    QJsonArray areas;
    const bool complete = forEachMapRow(st.get(), [&](int id, const QByteArray& payload) {
        const QJsonDocument record = QJsonDocument::fromJson(payload);
        // A record that is not a JSON object is left out of the index without failing it.
        if (!record.isObject()) return;
        const QJsonObject obj = record.object();
        QString name = obj.value(QStringLiteral("area_name")).toString();
        // Row 7 without a name is listed as "Area 7".
        if (name.isEmpty()) name = QStringLiteral("Area %1").arg(id);
        areas.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("name"), name},
                                 {QStringLiteral("project_id"), obj.value(QStringLiteral("project_id")).toInt(0)}});
    });
    // An index cut short would look like areas had gone.
    if (!complete) {
        qWarning().noquote() << "Failed to read SQLite area index:" << errorText(db.get());
        return false;
    }
    // The statement goes first, because SQLite does not fully close a connection that still has
    // unfinalized statements.
    st.finalize();
    db.close();  // the lifecycle opens the databases itself
    // The counter is one below the next id, so a next id of 4 gives 3. document is assigned at
    // this point and not earlier, so a failed build leaves the caller's value as it was.
    document = QJsonDocument(QJsonObject{{QStringLiteral("areas"), areas},
                                         {QStringLiteral("areaIdCounter"), queryNextAreaId() - 1}});
    return true;
}

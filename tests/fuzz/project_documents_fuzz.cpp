// The project data documents: stored as a row of the map database, as a file
// in its folder, or as a copy left at an older location, and read through the
// data files and their users (mesh-to-map links, the configuration input map).
//
// Input: [name][where][area][stored bytes]
//   name   one of the known names, "_area_3_data.json", or a plain file
//   where  0 the file in its folder, 1 the file at its older location,
//          2 the name's map database row, 3 a row of "area_file_data"
//   area   the open area, -1 to 2
//
// Stored bytes that are not JSON stay exactly as they were (a file only while
// no other copy was loaded). A document that loads, saved again, loads again
// as the same document.
#include <sqlite3.h>

#include <QJsonDocument>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/ConfigInputMap.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/JsonFile.h"
#include "storage/MapDatabase.h"
#include "storage/MeshToMapStore.h"
#include "support/FuzzFolder.h"
#include "support/FuzzInput.h"

namespace {

const char* const kNames[] = {
    "_project_data.json", "_application_data.json", "_user_data.json", "_roles_data.json",
    "_area_data.json",    "_group_data.json",       "_mesh_to_map_data.json", "_config_input_map_data.json",
    "_device_data.json",  "_area_3_data.json",      nullptr,  // a file of no known name
};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

bool exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

void storeRow(const std::string& dbPath, const QString& table, int id, const std::string& payload) {
    std::filesystem::create_directories(std::filesystem::path(dbPath).parent_path());
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) std::abort();
    const std::string t = table.toStdString();
    if (!exec(db, "CREATE TABLE IF NOT EXISTS " + t +
                      " (id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL);"))
        std::abort();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO " + t + " (id, schema_version, payload_json) VALUES (?, 1, ?);").c_str(), -1,
                       &st, nullptr);
    sqlite3_bind_int(st, 1, id);
    sqlite3_bind_text(st, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_finalize(st);
    sqlite3_close(db);
}

bool rowPayload(const std::string& dbPath, const QString& table, int id, std::string& payload) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT payload_json FROM " + table.toStdString() + " WHERE id = ?;";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, id);
            if (sqlite3_step(st) == SQLITE_ROW) {
                found = true;
                payload.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_bytes(st, 0));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}

bool isJson(const std::string& bytes) {
    QJsonParseError err;
    QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &err);
    return err.error == QJsonParseError::NoError;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzFolder& folder = fuzz::FuzzFolder::instance();
    folder.clear();

    fuzz::Input in(data, size);
    const char* known = kNames[in.u8() % kNameCount];
    const uint8_t where = in.u8() % 4;
    currentAreaId = static_cast<int>(in.u8() % 4) - 1;
    const auto rest = in.rest();
    const std::string stored(rest.begin(), rest.end());

    const QString name = known ? QString::fromLatin1(known)
                               : QString::fromStdString((folder.project() / "notes.json").string());
    JsonFile file(name);
    const LogicalName logical = classifyName(name);
    const std::string mapDb = DatabaseConfig::instance().mapDbPath;
    std::filesystem::path storedFile;
    QString storedTable;
    int storedRow = -1;
    switch (where) {
    case 0:
    case 1:
        storedFile = file.path.toStdString();
        if (where == 1 && logical.known) {
            // One folder up: "data" for the global names, the project's folder for the others.
            storedFile = storedFile.parent_path().parent_path() / storedFile.filename();
        }
        fuzz::FuzzFolder::write(storedFile, stored);
        break;
    case 2:
        storedTable = logical.table;
        storedRow = rowIdFor(logical);
        break;
    default:
        storedTable = QStringLiteral("area_file_data");
        storedRow = currentAreaId.load() < 0 ? 0 : currentAreaId.load();
        break;
    }
    if (!storedTable.isEmpty() && storedRow >= 0) storeRow(mapDb, storedTable, storedRow, stored);

    const bool loaded = loadJsonFile(file);
    MeshToMapStore links;
    links.load();
    ConfigInputTable inputs;
    loadConfigInputMap(inputs);
    QList<MapTableDocument> documents;
    readMapTableDocuments(file, documents);

    if (!isJson(stored)) {
        std::string now;
        // A load that found the document elsewhere deletes the older copies, readable or not.
        if (!loaded && !storedFile.empty() && (!fuzz::FuzzFolder::read(storedFile, now) || now != stored))
            std::abort();
        if (!storedTable.isEmpty() && storedRow >= 0 &&
            (!rowPayload(mapDb, storedTable, storedRow, now) || now != stored)) {
            std::abort();
        }
    }
    if (loaded) {
        // Saved or refused (an area record without its "area_id", say), the
        // next load finds the same document.
        const QJsonDocument first = file.document;
        saveJsonFile(file);
        JsonFile again(name);
        if (!loadJsonFile(again) || again.document != first) std::abort();
    }
    return 0;
}

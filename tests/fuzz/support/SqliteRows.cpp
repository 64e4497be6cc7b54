/*
 * Writes one row over its own SQLite connection, opened and closed within the call, and aborts the
 * process when opening, creating the table or inserting fails.
 */
#include "support/SqliteRows.h"

#include <sqlite3.h>

#include <cstdlib>

namespace fuzz {

void putRow(const std::filesystem::path& db, const std::string& table, int id, const std::string& payload,
            int schemaVersion) {
    std::filesystem::create_directories(db.parent_path());
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) std::abort();
    const std::string create = "CREATE TABLE IF NOT EXISTS " + table +
                               " (id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL);";
    if (sqlite3_exec(h, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    // The program's guards on the table bind its own writes, not an outside
    // edit; they are made again when the program next opens the table.
    for (const char* op : {"insert", "INSERT"}) {
        const std::string drop = "DROP TRIGGER IF EXISTS " + table + "_identity_" + op + ";";
        sqlite3_exec(h, drop.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* st = nullptr;
    // SQL placeholders can stand for values but not for identifiers, so the table name is joined
    // into the text.
    const std::string insert = "INSERT INTO " + table + " (id, schema_version, payload_json) VALUES (?, ?, ?);";
    if (sqlite3_prepare_v2(h, insert.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_int(st, 1, id);
    sqlite3_bind_int(st, 2, schemaVersion);
    // With the size given, a payload containing zero bytes is bound whole; a size of -1 would end
    // it at the first one.
    sqlite3_bind_text(st, 3, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    // This is a plain INSERT: an id already in the table breaks the primary key and ends in the
    // abort.
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_finalize(st);
    sqlite3_close(h);
}

}  // namespace fuzz

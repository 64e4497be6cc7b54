/*
 * Looks into and changes an SQLite file over a separate connection that each function opens and
 * closes itself. The readers open read-only, so a missing file is reported and not created;
 * execSql and WriteLock may create it. Handles are closed even after a failed open, because SQLite
 * usually hands one back then too.
 */
#include "support/SqliteProbe.h"

#include <sqlite3.h>

namespace testsupport {

std::optional<std::string> rowPayload(const std::filesystem::path& db, const std::string& table, int id) {
    sqlite3* h = nullptr;
    std::optional<std::string> out;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT payload_json FROM " + table + " WHERE id=?;";
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, id);
            if (sqlite3_step(st) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                // The byte count keeps text with embedded zero bytes whole. A null payload gives
                // an empty string, which differs from no row.
                out = std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

std::string execSql(const std::filesystem::path& db, const std::string& sql) {
    std::error_code ec;
    std::filesystem::create_directories(db.parent_path(), ec);
    sqlite3* h = nullptr;
    std::string error;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) {
        error = h ? sqlite3_errmsg(h) : "open failed";
    } else {
        char* msg = nullptr;
        if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) error = msg ? msg : "error";
        sqlite3_free(msg);
    }
    sqlite3_close(h);
    return error;
}

int rowCount(const std::filesystem::path& db, const std::string& table) {
    sqlite3* h = nullptr;
    int count = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT COUNT(*) FROM " + table + ";";
        // COUNT gives one row even for an empty table, so 0 means empty and -1 unreadable.
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            count = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return count;
}

WriteLock::WriteLock(const std::filesystem::path& db) {
    // BEGIN IMMEDIATE takes the write lock at once, not at the first write; if another connection
    // has it, held_ is false.
    held_ = sqlite3_open(db.c_str(), &db_) == SQLITE_OK &&
            sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

WriteLock::~WriteLock() {
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
}

}  // namespace testsupport

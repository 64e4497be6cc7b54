/*
 * Opens, runs and releases SQLite handles; a statement that fails to prepare is left null, which
 * ok() reports.
 */
#include "storage/SqliteHandles.h"

namespace storage {

bool SqliteConnection::open(const std::string& path, int flags) {
    // Reopening the same object would otherwise leak its earlier handle.
    close();
    return sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) == SQLITE_OK;
}

void SqliteConnection::close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

std::string SqliteConnection::errorText() const {
    if (!db_) return "unknown error";
    const char* msg = sqlite3_errmsg(db_);
    return msg ? msg : "unknown error";
}

bool SqliteConnection::exec(const char* sql) {
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql) {
    if (db && sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

SqliteStatement::~SqliteStatement() { finalize(); }

void SqliteStatement::finalize() {
    // sqlite3_finalize ignores null, so the destructor may follow an early finalize().
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

}  // namespace storage

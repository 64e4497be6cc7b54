#pragma once
// Owning wrappers for an SQLite connection and a prepared statement, so every
// early return closes what it opened.
#include <sqlite3.h>

#include <string>

namespace storage {

class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection() { close(); }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens `path` (UTF-8) with the sqlite3_open_v2 flags. On failure the
    // handle, when SQLite made one, stays for errorText() until close().
    bool open(const std::string& path, int flags);
    void close();
    sqlite3* get() const { return db_; }

    // SQLite's message, or "unknown error" when no connection exists.
    std::string errorText() const;
    // Runs SQL that binds nothing (fixed schema and transaction statements).
    bool exec(const char* sql);
    bool exec(const std::string& sql) { return exec(sql.c_str()); }

private:
    sqlite3* db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    // Finalizes early, so the connection can close.
    void finalize();
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace storage

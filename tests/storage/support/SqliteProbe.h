#pragma once
// Direct look at an SQLite file, for checking what the storage code wrote.
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// payload_json of row `id`, or nothing when the file, table or row is missing.
std::optional<std::string> rowPayload(const std::filesystem::path& db, const std::string& table, int id);
// Runs SQL on the file (created when missing); "" on success, else SQLite's text.
std::string execSql(const std::filesystem::path& db, const std::string& sql);
// Number of rows in a table, -1 when it cannot be read.
int rowCount(const std::filesystem::path& db, const std::string& table);

// Holds the database's write lock while it lives, so other writers fail.
class WriteLock {
public:
    explicit WriteLock(const std::filesystem::path& db);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool held() const { return held_; }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

}  // namespace testsupport

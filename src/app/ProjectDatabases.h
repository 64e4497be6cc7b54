#pragma once
// The two databases of a project folder: creating them, checking them and the
// statements that project opening and renaming run on them. Each call opens
// its own connection, sets no busy time-out and closes it before returning.
#include <QString>

#include <string>
#include <vector>

inline constexpr const char* kMapDbFile = "map_db.sqlite";
inline constexpr const char* kMeshDbFile = "mesh_db.sqlite";

// One statement with the texts bound to its parameters in order.
struct SqlStatement {
    std::string sql;
    std::vector<std::string> values;
};

// Runs the statements in one "BEGIN IMMEDIATE;" transaction on the file
// (created when missing); rolled back unless every statement and the commit
// succeeded.
bool runSqlBatch(const QString& path, const std::vector<SqlStatement>& statements);

// True when the path is an existing regular file whose "PRAGMA quick_check;"
// answers "ok".
bool quickCheckDatabase(const QString& path);
// True when the existing database at `path` holds a table of that name.
bool databaseHasTable(const QString& path, const char* table);

// The statements that build a new project's databases.
std::vector<SqlStatement> mapDatabaseSchema(const std::string& payloadJson);
std::vector<SqlStatement> meshDatabaseSchema();

// Replaces the payload of project_data row 1; true when a row changed.
bool updateProjectPayload(const QString& mapDbPath, const std::string& payloadJson);

// Drops a placeholder row 0 of project_state that carries an integer
// "project_id" but neither "id" nor "netKeys"; false when the statement fails.
bool dropPlaceholderState(const QString& meshDbPath);

// Narrows a database file to owner-only access (it carries network keys).
void makeOwnerOnly(const QString& path);

// The payload of project_data row 1, read without changing the file; empty
// when the file, table or row is missing.
std::string readProjectPayload(const QString& mapDbPath);

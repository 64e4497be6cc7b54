#pragma once
// The map database side of the project data files: which table and row a
// logical name reaches, the area envelope, and the row routines.
#include <sqlite3.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <functional>

#include "storage/SqliteHandles.h"

struct LogicalName {
    QString fileName;   // file-name part, as given
    bool known = false;
    bool global = false;
    QString table;      // empty: a plain file
    bool areaKeyed = false;
    int fixedRow = -1;  // row of a table that is not area-keyed; -1 for none
};

LogicalName classifyName(const QString& nameOrPath);
// The row the name reaches now: the current area for area-keyed tables.
int rowIdFor(const LogicalName& name);

bool isAreaKeyedTable(const QString& table);

// The text stored for a row: area-keyed tables get the envelope naming the
// row's area, other tables the text unchanged.
QByteArray wrapMapPayload(const QString& table, const QByteArray& text, int rowId);
// The document handed to callers for a stored row.
QJsonDocument unwrapMapPayload(const QString& table, const QJsonDocument& stored);

// Creates the folder of the map database, opens it read-write and ensures
// `table`, with a warning for the step that fails.
bool openMapDatabase(storage::SqliteConnection& db, const QString& table);
bool ensureMapTable(sqlite3* db, const QString& table);
// Whether the table exists; `ok` is false when the check itself failed.
bool mapTableExists(sqlite3* db, const QString& table, bool& ok);

enum class MapRowRead { Missing, Found, NotJson };
MapRowRead readMapRow(sqlite3* db, const QString& table, int id, QJsonDocument& document);
// Rewrites a stored area-keyed row into its envelope when it is not one.
bool normalizeMapRow(sqlite3* db, const QString& table, int id);
// Stores bytes as the row of the name (a path or logical name); on success
// the name's older file copies are deleted.
bool writeMapRow(const QString& name, const QByteArray& bytes);
// Text of a column, byte for byte.
QByteArray columnBytes(sqlite3_stmt* st, int column);
// Steps a statement selecting (id, payload_json) and hands each row with an
// id of 0 or more and a payload to `row`. False when the walk stopped on an
// error, so a cut-short list is never taken for the whole.
bool forEachMapRow(sqlite3_stmt* st, const std::function<void(int id, const QByteArray& payload)>& row);
// Builds the area index from area_file_data.
bool buildAreaIndex(QJsonDocument& document);

// Deletes the older copies of a document (defined with JsonFile).
void removeLegacyDataFiles(const QString& path);

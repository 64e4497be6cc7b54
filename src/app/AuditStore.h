#pragma once
// The daily audit databases: one SQLite file per calendar day beside the
// storage settings' log database, each with the table audit_log_records.
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "storage/SqliteHandles.h"

// `text` trimmed, or the storage settings' log database path when empty.
QString auditBasePath(const QString& text);
// "<folder>/<complete base name>_yyyy-MM-dd" without extension; an invalid day stands for today.
QString auditFilePath(const QString& basePath, const QDate& day);

// Opens (creating when missing) the daily file with its table and indexes.
// False, with `db` closed, on failure. The writer's connection keeps the
// file in a write-ahead log and never waits for the disk.
enum class AuditConnection { Query, Writer };
bool openAuditDatabase(const QString& path, storage::SqliteConnection& db,
                       AuditConnection use = AuditConnection::Query);
// Inserts one record; may rewrite its "ts" and "source" as stored.
bool insertAuditRecord(storage::SqliteConnection& db, QJsonObject& record);
// The record's time; a "ts" without milliseconds gains ".000", one that is no
// date and time becomes the current time.
QDateTime auditRecordTime(QJsonObject& record);
// The record as written: "ts" (local time of `epochMs`) and "source" added when missing.
void stampAuditRecord(QJsonObject& record, const QString& source, qint64 epochMs);

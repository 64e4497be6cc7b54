#pragma once
// The Activity Log's everyday view: which audit records are the user's
// actions and their results, and how they read in plain words. It is only a
// reading of the stored records; they stay as they are.
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct sqlite3;

struct AuditPlainRow {
    QString kind;     // "Action" or "Result"
    QString action;   // what was done, in words
    QString details;  // on what and by whom; a result starts with "Done" or "Failed: <reason>"
};

AuditPlainRow auditPlainRow(const QJsonObject& record);

// A condition over audit_log_records and the texts it binds, in order.
struct AuditSqlCondition {
    QString sql;
    QStringList bound;
};

// Keeps the user's actions and the results of requests; drops the bus
// events, log lines, observed messages, reads and the host's own bookkeeping.
AuditSqlCondition everydayAuditCondition();
// The kind and action filters of the everyday view: the stored text as
// always, or the words that view shows.
AuditSqlCondition plainKindFilterCondition(const QString& text);
AuditSqlCondition plainActionFilterCondition(const QString& text);
// The details filter of the everyday view: the stored text as always, or the
// words that view shows, without regard to case ("failed" finds every failure).
AuditSqlCondition plainDetailsFilterCondition(const QString& text);
// Makes the SQL function of that filter known to a connection to the daily file `file`.
bool addPlainWordsFunctions(sqlite3* db, const QString& file);
// The plain details that filter searches are kept for the rows of one daily
// file, the one searched or made kept last. Makes `file` the one kept.
void keepPlainDetailsOf(const QString& file);
// Works out and keeps the plain details of row `id` of the kept `file` unless
// known; false when another file is kept now.
bool rememberPlainDetails(const QString& file, qint64 id, const char* recordJson, int size);

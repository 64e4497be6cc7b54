#pragma once
// Read side of the daily audit databases, for the Activity Log viewer.
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct AuditPageQuery {
    QDate day;
    QString source;  // empty for all sources; exact match
    QString kindFilter;
    QString actionFilter;
    QString detailsFilter;  // the three filters: substrings, ASCII case ignored
    int pageSize = 0;
    int offset = 0;
    // Only the user's actions and their results, and the kind and action
    // filters also find the plain words that view shows (AuditPlainWords.h).
    bool everyday = false;
};

struct AuditPage {
    QList<QJsonObject> records;  // newest first
    bool hasMore = false;
};

// The days with a daily file, newest first; today alone when there is none.
QList<QDate> availableAuditDates(const QString& basePath);
QStringList auditSourcesForDate(const QString& basePath, const QDate& day);
AuditPage queryAuditPage(const QString& basePath, const AuditPageQuery& query);

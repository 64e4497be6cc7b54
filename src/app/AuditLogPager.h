#pragma once
// The paging state of the Activity Log viewer: which page of a day comes
// next, whether more exist, and when scrolling asks for them.
#include <QDate>
#include <QJsonObject>
#include <QString>

#include "app/AuditQueries.h"

class AuditLogPager {
public:
    static constexpr int kPageSize = 300;

    // `basePath` trimmed, or the storage settings' log database when empty.
    explicit AuditLogPager(const QString& basePath);
    QString basePath() const { return basePath_; }

    // Back to the first page with an empty table.
    void restart();
    // The query of the next page; the filter texts are trimmed.
    AuditPageQuery nextQuery(const QDate& day, const QString& source, const QString& kind, const QString& action,
                             const QString& details) const;
    // Counts a loaded page in; false when the table should show the no-logs message instead.
    bool accept(const AuditPage& page);
    // Whether a scroll to `value` should load the next page.
    bool wantsMore(int value, int maximum, int pageStep) const;

    bool loading() const { return loading_; }
    void setLoading(bool on) { loading_ = on; }
    bool messageShown() const { return messageShown_; }
    void setMessageShown(bool on) { messageShown_ = on; }
    int loadedRows() const { return loadedRows_; }
    bool hasMore() const { return hasMore_; }

    // The "Time" cell: the time of day of "ts", or the raw text when it is no date and time.
    static QString timeText(const QJsonObject& record);

private:
    QString basePath_;
    int loadedRows_ = 0;
    bool hasMore_ = false;
    bool loading_ = false;
    bool messageShown_ = false;
};

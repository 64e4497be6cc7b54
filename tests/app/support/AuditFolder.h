#pragma once
// A temporary folder holding the daily audit files of one base path, with a
// direct look at the rows they hold.
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

#include "mesh/support/TempFolder.h"

namespace audittest {

struct StoredRow {
    QString ts;
    qint64 epochMs = 0;
    QString logDate;
    QString source;
    QString kind;
    QString actionText;
    QString detailsText;
    QString recordJson;
    QJsonObject record() const;
};

class AuditFolder {
public:
    QString folder() const { return QString::fromStdString(temp.path().string()); }
    QString basePath() const { return folder() + "/mesh_log_db.sqlite"; }
    QString dayFile(const QDate& day) const;
    // Every row of the day's file in insertion order; empty when there is no file.
    std::vector<StoredRow> rows(const QDate& day) const;
    // The names of the files in the folder, sorted.
    QStringList files() const;
    // The paths of the files that wait beside the day's file ("<day file>-pending..."), sorted.
    QStringList sideFiles(const QDate& day) const;
    // Inserts `count` records of `day` through the store's own insert, in one go.
    void fill(const QDate& day, int count, const QString& source = "palvorin", const QString& kind = "config") const;

    testsupport::TempFolder temp;
};

}  // namespace audittest

#pragma once
// The records that come while a day file's log is emptied wait beside the
// day file, one line each: "<id> <record as compact JSON>". They are appended
// without a sync (a killed process keeps what it wrote) and folded into the
// day file under those ids as soon as the log is empty, or by the next run.
#include <QFile>
#include <QJsonObject>
#include <QString>

#include <vector>

QString auditPendingPath(const QString& dayFile);

struct PendingAuditRecord {
    qint64 id = 0;
    QJsonObject record;
};

struct PendingAuditRead {
    std::vector<PendingAuditRecord> records;
    qint64 end = 0;  // the offset after the last line taken
};

// The whole lines of the file from `offset`. A line that is no record is
// dropped with a log line. A last line without its end is being written,
// unless `writerGone`: then it was cut short by a kill and is dropped too.
PendingAuditRead readPendingAuditRecords(const QString& path, qint64 offset, bool writerGone);

// Appends records for the writer; a record is written whole or not at all.
class PendingAuditFile {
public:
    bool open(const QString& path);
    bool isOpen() const { return file_.isOpen(); }
    bool append(qint64 id, const QJsonObject& record);
    qint64 size() const { return size_; }
    void close();

private:
    QFile file_;
    qint64 size_ = 0;
};

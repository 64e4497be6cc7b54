#pragma once
// Stamps audit records with their time and source and stores each in the
// daily file of its day. The caller's thread only stamps and queues; one
// thread of the writer's own stores the records in the order written, over a
// connection it keeps open, so a burst of records never stalls the caller on
// disk. Destroying the writer stores everything queued before it returns.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class AuditTrailWriter : public QObject {
    Q_OBJECT
public:
    AuditTrailWriter(QString source, QString basePath, QObject* parent = nullptr);
    ~AuditTrailWriter() override;

    QString source() const { return source_; }
    QString basePath() const { return basePath_; }

    // Returns once every record written so far is stored (or dropped as failed).
    void flush();

public slots:
    void write(QJsonObject record);

private:
    void run();
    struct Pending {
        QJsonObject record;
        qint64 writtenAtMs;
    };
    void storeBatch(std::deque<Pending>& batch);

    const QString source_;
    const QString basePath_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Pending> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

#pragma once
// Stamps audit records with their time and source and stores each in the
// daily file of its day before write() returns, so a crash of the process
// loses none. The writer keeps its connection to the day's file open, in
// SQLite's write-ahead log: a record costs one small append to the log, and
// the caller's thread never waits for the disk. Folding the log into the file
// (the checkpoint, with its syncs) and starting the log afresh run on a
// thread of the writer's own, never on the caller's.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/SqliteHandles.h"

// When the log is folded into the file. Tests shorten the pause and hear
// of each checkpoint (on the writer's thread).
struct AuditCheckpointPolicy {
    // Records between two checkpoints: a few hundred log pages. A checkpoint
    // waits for a pause in the records (its disk sync slows the appends beside
    // it), unless the log has grown long.
    int recordsPerCheckpoint = 200;
    int recordsForcingCheckpoint = 50000;
    std::chrono::milliseconds pause{250};
    std::function<void(const std::string& path)> checkpointed;
};

class AuditTrailWriter : public QObject {
    Q_OBJECT
public:
    AuditTrailWriter(QString source, QString basePath, QObject* parent = nullptr);
    AuditTrailWriter(QString source, QString basePath, AuditCheckpointPolicy policy, QObject* parent = nullptr);
    ~AuditTrailWriter() override;

    QString source() const { return source_; }
    QString basePath() const { return basePath_; }

    // Every record written is stored already; nothing waits.
    void flush() {}

public slots:
    void write(QJsonObject record);

private:
    // The connection to the file of `path`, opened when needed; null when it
    // cannot be opened.
    storage::SqliteConnection* dayConnection(const QString& path);
    // Counts the record and hands a due checkpoint to the writer's thread.
    void requestCheckpoint(const QString& path);
    // Under mutex_: `path` is due for a checkpoint.
    void queue(std::string path);
    void runCheckpoints();

    const QString source_;
    const QString basePath_;
    const AuditCheckpointPolicy policy_;
    // The two days written last, the latest first: records around midnight
    // alternate between two files without reopening either.
    struct OpenDay {
        QString path;
        std::unique_ptr<storage::SqliteConnection> db;
    };
    std::array<OpenDay, 2> days_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> due_;  // files due for a checkpoint
    std::chrono::steady_clock::time_point lastRecordAt_;
    int recordsSinceCheckpoint_ = 0;
    bool stopping_ = false;
    std::thread checkpointer_;
};

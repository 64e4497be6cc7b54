/*
 * Runs an export, import or restore on a worker thread and brings its progress and result back to
 * the runner's thread as queued calls. Those calls use the runner as context object, so Qt
 * discards any still pending once it is destroyed.
 */
#include "app/BackupRunner.h"

#include <QMetaObject>
#include <QPointer>

#include "app/BackupOperations.h"

BackupRunner::BackupRunner(QObject* parent) : QObject(parent) {}

BackupRunner::~BackupRunner() {
    if (worker_.joinable()) worker_.join();
}

bool BackupRunner::startExport(const QString& outputPath, const QString& password) {
    return start([=](const ProtectProgress& p) { return exportProjectBackup(outputPath, password, p); });
}

bool BackupRunner::startImport(const QString& backupPath, const QString& password) {
    return start([=](const ProtectProgress& p) { return importProjectBackup(backupPath, password, p); });
}

bool BackupRunner::startRestore(const QString& password, const QString& markerName) {
    return start([=](const ProtectProgress& p) { return restoreProtectedData(password, markerName, p); });
}

bool BackupRunner::start(Operation operation) {
    if (busy_) return false;
    // A finished thread stays joinable until joined, and assigning over a joinable std::thread
    // would terminate the process.
    if (worker_.joinable()) worker_.join();  // the previous run has posted its result already
    busy_ = true;
    worker_ = std::thread([this, operation = std::move(operation)] {
        // Starts below the valid range so that a first report of 0 percent is still passed on;
        // repeats of the same value are dropped.
        int last = -1;
        const BackupResult result = operation([this, &last](int percent) {
            if (percent == last) return;
            last = percent;
            QMetaObject::invokeMethod(this, [this, percent] { emit progressChanged(percent); }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                // The flag is read and written only on the runner's thread, so it needs no lock.
                // It is cleared before the signal so that a slot can start the next operation.
                busy_ = false;
                emit finished(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

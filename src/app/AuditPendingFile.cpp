#include "app/AuditPendingFile.h"

#include <QJsonDocument>
#include <QtDebug>

QString auditPendingPath(const QString& dayFile) { return dayFile + QStringLiteral("-pending"); }

namespace {

void logDropped(const QString& path, qint64 offset) {
    qWarning().noquote() << QStringLiteral("[AUDIT] pending record dropped path=%1 offset=%2").arg(path).arg(offset);
}

bool parseLine(const QByteArray& line, PendingAuditRecord& out) {
    const qsizetype space = line.indexOf(' ');
    if (space <= 0) return false;
    bool ok = false;
    out.id = line.left(space).toLongLong(&ok);
    if (!ok || out.id <= 0) return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.mid(space + 1), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    out.record = doc.object();
    return true;
}

}  // namespace

PendingAuditRead readPendingAuditRecords(const QString& path, qint64 offset, bool writerGone) {
    PendingAuditRead read;
    read.end = offset;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return read;
    const QByteArray bytes = file.readAll();
    qsizetype from = 0;
    for (qsizetype newline = bytes.indexOf('\n'); newline >= 0; newline = bytes.indexOf('\n', from)) {
        PendingAuditRecord record;
        if (parseLine(bytes.mid(from, newline - from), record)) {
            read.records.push_back(std::move(record));
        } else {
            logDropped(path, offset + from);
        }
        from = newline + 1;
    }
    if (writerGone && from < bytes.size()) {
        logDropped(path, offset + from);
        from = bytes.size();
    }
    read.end = offset + from;
    return read;
}

bool PendingAuditFile::open(const QString& path) {
    close();
    file_.setFileName(path);
    // Owner-only, as every file that holds what the installer did.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qWarning().noquote() << QStringLiteral("[AUDIT] pending file open failed path=%1").arg(path);
        return false;
    }
    size_ = file_.size();
    return true;
}

bool PendingAuditFile::append(qint64 id, const QJsonObject& record) {
    if (!file_.isOpen()) return false;
    const QByteArray line =
        QByteArray::number(id) + ' ' + QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    if (file_.write(line) == line.size()) {
        size_ += line.size();
        return true;
    }
    // A part written (a full disk) would run into the next record.
    file_.resize(size_);
    return false;
}

void PendingAuditFile::close() {
    file_.close();
    size_ = 0;
}

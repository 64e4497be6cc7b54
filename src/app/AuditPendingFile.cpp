/*
 * Keeps audit records in a side file, one numbered JSON line each, until they can be folded into
 * the day file. A writer starts its file with create() and adds lines with append(); a file left
 * behind is claimed with take(), emptied with read() and ended with remove(). An exclusive flock
 * on the open descriptor marks the file as in use, so close() is also what gives up the claim.
 * Both create() and take() first close whatever the object held.
 */
#include "app/AuditPendingFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtDebug>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPending = QStringLiteral("-pending");

void logDropped(const QString& path, qint64 offset) {
    qWarning().noquote() << QStringLiteral("[AUDIT] pending record dropped path=%1 offset=%2").arg(path).arg(offset);
}

// `7 {"a":1}` gives the object; `0 {}`, a line that starts with the space and `7 [1]` are refused,
// and `out` then keeps its old value. The number is not compared with its neighbours.
bool parseLine(const QByteArray& line, QJsonObject& out) {
    const qsizetype space = line.indexOf(' ');
    if (space <= 0) return false;
    bool ok = false;
    const qint64 n = line.left(space).toLongLong(&ok);
    if (!ok || n <= 0) return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.mid(space + 1), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    out = doc.object();
    return true;
}

}  // namespace

QStringList auditPendingFiles(const QString& dayFile) {
    const QFileInfo day(dayFile);
    const QDir folder(day.absolutePath());
    QStringList out;
    for (const QString& name : folder.entryList({day.fileName() + kPending + QLatin1Char('*')}, QDir::Files, QDir::Name))
        out << folder.filePath(name);
    return out;
}

QString PendingAuditFile::name() const { return QFileInfo(path_).fileName(); }

bool PendingAuditFile::create(const QString& dayFile) {
    close();
    const QString token = QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    const QString path = dayFile + kPending + QLatin1Char('-') + token;
    // Held before it takes its name, so no fold takes it for one left behind.
    const QByteArray unnamed = QFile::encodeName(dayFile + QStringLiteral("-new-") + token);
    // Owner-only, as every file that holds what the installer did.
    const int fd = ::open(unnamed.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Runs left to right and stops at the first failure. The rename keeps the lock, which belongs
    // to the open file and not to its name.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(unnamed.constData(), QFile::encodeName(path).constData()) != 0) {
        // Without a descriptor nothing is unlinked: O_EXCL may have failed on a file someone else
        // made.
        if (fd >= 0) {
            ::unlink(unnamed.constData());
            ::close(fd);
        }
        qWarning().noquote() << QStringLiteral("[AUDIT] pending file open failed path=%1").arg(path);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

bool PendingAuditFile::take(const QString& path) {
    close();
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // Held by a writer; or removed by the one that held it before this took it.
    struct stat held {};
    struct stat named {};
    // The lock comes before the two stats: only then does a matching inode and device prove that
    // the path still names the locked file.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(name.constData(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    // No O_APPEND here and lines_ stays 0, so a taken file suits read() and remove(), not
    // append().
    size_ = held.st_size;
    return true;
}

bool PendingAuditFile::append(const QJsonObject& record) {
    if (fd_ < 0) return false;
    const QByteArray line =
        QByteArray::number(lines_ + 1) + ' ' + QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    ssize_t n = -1;
    do {
        n = ::write(fd_, line.constData(), static_cast<size_t>(line.size()));
    } while (n < 0 && errno == EINTR);
    // Both counters move only after a whole write, so a failed record's number goes to the next
    // one.
    if (n == line.size()) {
        size_ += line.size();
        ++lines_;
        return true;
    }
    // A part written (a full disk) would run into the next record.
    if (n > 0) {
        [[maybe_unused]] const int cut = ::ftruncate(fd_, size_);
    }
    return false;
}

// pread leaves the file position alone, so a caller goes on by passing the last `end` as `offset`.
// After a failure `end` is still `offset`.
PendingAuditRead PendingAuditFile::read(qint64 offset, bool writerGone) const {
    PendingAuditRead read;
    read.end = offset;
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return read;
    QByteArray bytes(qMax<qint64>(0, st.st_size - offset), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd_, bytes.data() + got, static_cast<size_t>(bytes.size() - got), offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return read;
        if (n == 0) break;
        got += n;
    }
    bytes.truncate(got);
    read.ok = true;
    qsizetype from = 0;
    // With offset 100 and the bytes `1 {}\n2 {`, the newline is at 4, `from` becomes 5 and `end`
    // 105, where the next read finds the second line again. With `writerGone` it is 108.
    for (qsizetype newline = bytes.indexOf('\n'); newline >= 0; newline = bytes.indexOf('\n', from)) {
        QJsonObject record;
        if (parseLine(bytes.mid(from, newline - from), record)) {
            read.records.push_back(std::move(record));
        } else {
            logDropped(path_, offset + from);
        }
        from = newline + 1;
    }
    if (writerGone && from < bytes.size()) {
        logDropped(path_, offset + from);
        from = bytes.size();
    }
    read.end = offset + from;
    return read;
}

void PendingAuditFile::remove() {
    // Removed while held, so no one takes it between.
    if (fd_ >= 0) ::unlink(QFile::encodeName(path_).constData());
    close();
}

void PendingAuditFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    size_ = 0;
    lines_ = 0;
}

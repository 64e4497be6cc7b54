/*
 * Brings the mesh host's signals together in submit(), which adjusts connection records by what
 * came before them, fills in the acting user and hands the record to the writer. The slots for
 * single events only convert their event and pass it on. Two flags carry the connection's state
 * from one record to the next, so records have to arrive in the order in which things happened.
 */
#include "app/AuditTrailRecorder.h"

#include "app/AuditStore.h"
#include "app/AuditTrailWriter.h"
#include "app/UsersManager.h"
#include "host/MeshHostWrapper.h"

// The writer is a child of this object and is deleted with it; the users manager is only borrowed
// and must outlive the recorder's use of it.
AuditTrailRecorder::AuditTrailRecorder(const QString& source, const QString& basePath, QObject* parent,
                                       UsersManager* users)
    : QObject(parent),
      writer_(new AuditTrailWriter(source, auditBasePath(basePath), this)),
      users_(users ? users : UsersManager::instance()) {
    // If this leaves the name empty, submit() asks the manager again at the first record that
    // needs a user.
    user_ = users_->findUserByEmail(users_->currentUser()).email;
    // A sign-in or sign-out changes who acts; a remembered name must not outlive it.
    connect(users_, &UsersManager::currentUserChanged, this, [this](const QString& email) { user_ = email; });
}

// Qt adds a new connection at each call, so connecting the same wrapper twice would write its
// records twice.
void AuditTrailRecorder::connectWrapper(MeshHostWrapper* w) {
    connect(w, &MeshHostWrapper::auditRecordReady, this, &AuditTrailRecorder::submit);
    connect(w, &MeshHostWrapper::logLineAdded, this, &AuditTrailRecorder::recordLogLine);
    connect(w, &MeshHostWrapper::event, this, &AuditTrailRecorder::recordBusEvent);
    connect(w, &MeshHostWrapper::cfgUiEventReceived, this, &AuditTrailRecorder::recordConfigEvent);
    connect(w, &MeshHostWrapper::genericUiEventReceived, this, &AuditTrailRecorder::recordGenericEvent);
    connect(w, &MeshHostWrapper::lightingUiEventReceived, this, &AuditTrailRecorder::recordLightingEvent);
    connect(w, &MeshHostWrapper::sensorUiEventReceived, this, &AuditTrailRecorder::recordSensorEvent);
}

void AuditTrailRecorder::recordAuditStarted() {
    if (auditStartedRecorded_) return;
    auditStartedRecorded_ = true;
    submit({{"kind", "system"},
            {"action", "audit_started"},
            {"details", QJsonObject{{"database_path", writer_->basePath()}}}});
}

// After a loss, "error/dongle_disconnected" sets lineLost_, the "command/close_port" that follows
// becomes a system record with that cause, and "system/io_closed" gets the cause too and clears
// both flags. When the user closes an open line, neither flag applies and both records pass
// unchanged.
void AuditTrailRecorder::noteConnection(QJsonObject& record) {
    const QString key = record.value(QStringLiteral("kind")).toString() + QLatin1Char('/') +
                        record.value(QStringLiteral("action")).toString();
    // value() returns a copy, so the details are taken out, extended and put back; members already
    // there stay, except an earlier "cause".
    const auto markCause = [&record](const char* cause) {
        QJsonObject details = record.value(QStringLiteral("details")).toObject();
        details.insert(QStringLiteral("cause"), QLatin1String(cause));
        record.insert(QStringLiteral("details"), details);
    };
    if (key == QLatin1String("error/dongle_disconnected")) {
        lineLost_ = true;
    } else if (key == QLatin1String("command/close_port") && lineLost_) {
        record.insert(QStringLiteral("kind"), QStringLiteral("system"));
        markCause("dongle_disconnected");
    } else if (key == QLatin1String("system/io_opened")) {
        const QJsonObject data =
            record.value(QStringLiteral("details")).toObject().value(QStringLiteral("data")).toObject();
        // A record without "ok" counts as a successful opening.
        connectionOpen_ = data.value(QStringLiteral("ok")).toBool(true);
    } else if (key == QLatin1String("system/io_closed")) {
        if (lineLost_) {
            markCause("dongle_disconnected");  // the record of the loss tells it
        } else if (!connectionOpen_) {
            markCause("not_open");
        }
        // Cleared only after the cause is chosen, so that the next close is judged by its own
        // opening.
        connectionOpen_ = false;
        lineLost_ = false;
    }
}

void AuditTrailRecorder::submit(QJsonObject record) {
    // This must come first: it may turn a "command" into a "system" record, and the test below
    // would otherwise name the user for a close the user did not make.
    noteConnection(record);
    const QString kind = record.value(QStringLiteral("kind")).toString();
    const bool acting = kind == QLatin1String("command") || kind == QLatin1String("config");
    // A user the record already names is kept; blanks count as none.
    if (acting && record.value(QStringLiteral("user")).toString().trimmed().isEmpty()) {
        QString candidate = user_.trimmed();
        if (candidate.isEmpty()) candidate = users_->currentUser().trimmed();
        if (!candidate.isEmpty()) {
            // Remembered so that later records need not ask again, until currentUserChanged
            // replaces the name.
            user_ = candidate;
            record.insert(QStringLiteral("user"), candidate);
        }
    }
    writer_->write(record);
}

void AuditTrailRecorder::recordBusEvent(const UiBusEvent& event) {
    QJsonObject record;
    // A false answer means that the event gives no audit record, and it is dropped.
    if (busEventAuditRecord(event, record)) submit(record);
}

void AuditTrailRecorder::recordLogLine(const QString& line) { submit(logLineAuditRecord(line)); }
void AuditTrailRecorder::recordConfigEvent(const CfgUiEvent& e) { submit(configAuditRecord(e)); }
void AuditTrailRecorder::recordGenericEvent(const GenericUiEvent& e) { submit(genericAuditRecord(e)); }
void AuditTrailRecorder::recordLightingEvent(const LightingUiEvent& e) { submit(lightingAuditRecord(e)); }
void AuditTrailRecorder::recordSensorEvent(const SensorUiEvent& e) { submit(sensorAuditRecord(e)); }
void AuditTrailRecorder::recordSniffEvent(const SniffResp& s) { submit(sniffAuditRecord(s)); }

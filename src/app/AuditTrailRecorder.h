#pragma once
// Turns every command, result, observed message, bus event and log line of
// the mesh host into one audit record and hands it to its writer. Command
// and configuration records gain the acting user when one is known.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include "app/AuditEventRecords.h"

class AuditTrailWriter;
class MeshHostWrapper;
class UsersManager;

class AuditTrailRecorder : public QObject {
    Q_OBJECT
public:
    // `users` defaults to UsersManager::instance().
    AuditTrailRecorder(const QString& source, const QString& basePath, QObject* parent = nullptr,
                       UsersManager* users = nullptr);

    AuditTrailWriter* writer() const { return writer_; }
    // Connects the wrapper's audit records, log lines, bus events and model results.
    void connectWrapper(MeshHostWrapper* wrapper);
    // The start record, once per recorder.
    void recordAuditStarted();

public slots:
    void submit(QJsonObject record);
    void recordBusEvent(const UiBusEvent& event);
    void recordLogLine(const QString& line);
    void recordConfigEvent(const CfgUiEvent& event);
    void recordGenericEvent(const GenericUiEvent& event);
    void recordLightingEvent(const LightingUiEvent& event);
    void recordSensorEvent(const SensorUiEvent& event);
    void recordSniffEvent(const SniffResp& resp);

private:
    // What the connection records mean, known only from their order: the
    // wrapper's own close of a line that went away is not the user's
    // Disconnect, and a stop with nothing open disconnected nothing.
    void noteConnection(QJsonObject& record);

    AuditTrailWriter* writer_;
    UsersManager* users_;
    QString user_;
    bool auditStartedRecorded_ = false;
    bool connectionOpen_ = false;
    bool lineLost_ = false;
};

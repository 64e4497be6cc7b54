#pragma once
// One audit record for each kind of input of the audit trail. Key material
// never enters them: the inputs carry indexes only.
#include <QJsonObject>
#include <QString>

#include "access/CfgController.h"
#include "access/GenericController.h"
#include "access/LightingController.h"
#include "access/SensorController.h"
#include "host/UiBusEvent.h"
// The sniffer's record is a plain value type; nothing of the widgets comes with it.
#include "ui/control/SniffResp.h"

// False for the log-line kind, whose lines arrive through their own signal.
bool busEventAuditRecord(const UiBusEvent& event, QJsonObject& record);
QJsonObject logLineAuditRecord(const QString& line);
QJsonObject configAuditRecord(const CfgUiEvent& event);
QJsonObject genericAuditRecord(const GenericUiEvent& event);
QJsonObject lightingAuditRecord(const LightingUiEvent& event);
QJsonObject sensorAuditRecord(const SensorUiEvent& event);
QJsonObject sniffAuditRecord(const SniffResp& resp);

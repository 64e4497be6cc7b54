#pragma once
// Text forms of audit records: the address and number forms inside records,
// and the searchable texts the store keeps beside each record.
#include <QJsonObject>
#include <QString>

// "0x" and the value's upper-case hex digits without leading zeros (0x1000).
QString formatHex(int value);
// "0X" and four upper-case hex digits (0X00A1).
QString auditAddressText(int address);
// The name of a mesh host bus event kind; "unknown" for any other kind.
QString busEventName(int kind);

QString auditValueText(const QJsonObject& record, const QString& key);
QString auditObjectText(const QJsonObject& object);
QString auditActionText(const QJsonObject& record);
QString auditDetailsText(const QJsonObject& record);

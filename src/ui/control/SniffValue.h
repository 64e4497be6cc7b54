#pragma once
// The parameters of a received access message as the observed-traffic records
// show them, and the way back from their hex text to the bytes.
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

// A JSON object for the known Generic, Light and Sensor statuses (an array for
// Sensor Status); for anything else, or a length its decoder refuses, the
// parameters as blank-separated hex pairs.
QJsonValue decodeSniffValue(quint32 opcode, std::span<const uint8_t> params);
// Light CTL Set and Set Unacknowledged; empty below 7 bytes.
QJsonObject decodeCtlSetValue(std::span<const uint8_t> params);
// "null", a string as itself, compact JSON for arrays and objects, and a
// number or boolean as a one-element array ("[5]").
QString jsonValueText(const QJsonValue& value);
// Blank-separated hex numbers of 0..255; any part that is not one gives no
// bytes at all.
std::vector<uint8_t> hexTextToBytes(const QString& text);

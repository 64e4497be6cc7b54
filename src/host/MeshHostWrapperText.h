#pragma once
// Text and JSON forms kept with the mesh host wrapper. No state; any thread.
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

#include "access/CfgController.h"
#include "access/VendorController.h"
#include "host/UiRecords.h"

struct DatabaseConfig;

// 32 lower-case hexadecimal digits (the key snapshot's form).
inline QString keyToHex(const Key128& key) { return keyHex(key); }

// "SQLite <mesh database>" or "JSON <file>" of the given storage settings;
// without an argument those of DatabaseConfig::instance().
QString storageDescription(const DatabaseConfig& config);
QString storageDescription();

// Names of the Light LC timing properties; "Unknown" for any other id.
QString lcTimingPropertyName(uint16_t propertyId);

// "Success" .. "Busy"; "InvalidResponse" for any other status.
QString vendorStatusName(uint8_t status);

QJsonObject statisticsDataToJson(const VendorController::StatisticsDataResult& result);
QJsonObject clearStatisticsDataToJson(const VendorController::ClearStatisticsDataResult& result);

// The detail text of the configuration log line: the proxy state of a GATT
// Proxy Get or Set that is done, else the status code's text.
QString cfgResultText(const CfgUiEvent& event);

// A valid empty list for callers without a wrapper or a store.
const QList<UiNodeDetails>& emptyNodeDetailsList();

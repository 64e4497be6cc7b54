/*
 * Turns storage settings, property ids, status codes and vendor results into the text and JSON
 * used for display and logging. The functions depend on their arguments alone, except for the
 * short storage description, which reads the shared configuration. Codes outside the name tables
 * get a fallback name instead of an error. Both vendor result converters start from one common
 * head and add their own fields.
 */
#include "host/MeshHostWrapperText.h"

#include "access/ModelTables.h"
#include "mesh/Formatting.h"
#include "storage/DatabaseConfig.h"

QString storageDescription(const DatabaseConfig& config) {
    return config.useSqliteDb ? QStringLiteral("SQLite %1").arg(QString::fromStdString(config.meshDbPath))
                              : QStringLiteral("JSON %1").arg(QString::fromStdString(config.jsonFilePath));
}

QString storageDescription() { return storageDescription(DatabaseConfig::instance()); }

QString lcTimingPropertyName(uint16_t propertyId) {
    switch (propertyId) {
    case 0x0036: return QStringLiteral("Time Fade");
    case 0x0037: return QStringLiteral("Time Fade On");
    case 0x0038: return QStringLiteral("Time Fade Standby Auto");
    case 0x003A: return QStringLiteral("Time Occupancy Delay");
    case 0x003B: return QStringLiteral("Time Prolong");
    case 0x003C: return QStringLiteral("Time Run On");
    default: return QStringLiteral("Unknown");
    }
}

// Every value from 7 up shares the last name, so 7 and 255 read the same here.
QString vendorStatusName(uint8_t status) {
    switch (status) {
    case 0: return QStringLiteral("Success");
    case 1: return QStringLiteral("NotFound");
    case 2: return QStringLiteral("Timeout");
    case 3: return QStringLiteral("InvalidDst");
    case 4: return QStringLiteral("AppKeyMissing");
    case 5: return QStringLiteral("LocalNodeMissing");
    case 6: return QStringLiteral("Busy");
    default: return QStringLiteral("InvalidResponse");
    }
}

namespace {

// Carries the status as number and as name, so an unknown code is not lost: 9 gives status 9 with
// "InvalidResponse".
QJsonObject vendorResultHead(uint8_t status, uint16_t src, uint16_t dst, const std::array<uint8_t, 6>& mac) {
    QJsonObject json;
    json.insert(QStringLiteral("status"), status);
    json.insert(QStringLiteral("status_text"), vendorStatusName(status));
    json.insert(QStringLiteral("src"), src);
    json.insert(QStringLiteral("dst"), dst);
    json.insert(QStringLiteral("mac"), macToString(mac));
    return json;
}

}  // namespace

// The measured values are inserted whatever the status is, so a reader has to look at the status
// first.
QJsonObject statisticsDataToJson(const VendorController::StatisticsDataResult& result) {
    QJsonObject json = vendorResultHead(result.status, result.src, result.dst, result.mac);
    json.insert(QStringLiteral("rssi_avg"), result.rssiAvg);
    json.insert(QStringLiteral("rssi_min"), result.rssiMin);
    json.insert(QStringLiteral("rssi_max"), result.rssiMax);
    json.insert(QStringLiteral("seconds_since_last_tx"), static_cast<qint64>(result.secondsSinceLastTx));
    json.insert(QStringLiteral("device_count"), result.deviceCount);
    return json;
}

QJsonObject clearStatisticsDataToJson(const VendorController::ClearStatisticsDataResult& result) {
    QJsonObject json = vendorResultHead(result.status, result.src, result.dst, result.mac);
    json.insert(QStringLiteral("clear_all"), result.clearAll);
    // A second code beside the head's status, passed on as a bare number without a name.
    json.insert(QStringLiteral("device_status"), result.deviceStatus);
    return json;
}

// The same number means different things: status 1 is "enabled" for a finished proxy request but
// an ordinary configuration status elsewhere. The phase is tested too, because before Done the
// status is not read as a proxy state.
QString cfgResultText(const CfgUiEvent& event) {
    const bool proxyState = event.phase == CfgPhase::Done &&
                            (event.op == CfgOp::GattProxyGet || event.op == CfgOp::GattProxySet);
    if (proxyState) {
        switch (event.status) {
        case 0: return QStringLiteral("disabled");
        case 1: return QStringLiteral("enabled");
        case 2: return QStringLiteral("not-supported");
        default: return QStringLiteral("unknown");
        }
    }
    return QString::fromStdString(configStatusText(event.status));
}

const QList<UiNodeDetails>& emptyNodeDetailsList() {
    // A static local outlives the call, so the returned reference stays valid; its first
    // construction is thread-safe in C++.
    static const QList<UiNodeDetails> empty;
    return empty;
}

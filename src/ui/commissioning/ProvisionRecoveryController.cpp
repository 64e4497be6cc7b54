#include "ui/commissioning/ProvisionRecoveryController.h"

#include <QDateTime>

#include <algorithm>

#include "host/MeshHostWrapper.h"
#include "mesh/Formatting.h"
#include "storage/DeviceSettingDefinitions.h"
#include "storage/NetworkModelJson.h"
#include "ui/common/ComPortController.h"

namespace {
// The commissioning defaults when the project holds none.
const DeviceDefaultSettings kBuiltInSettings{{9, 0, 500, 120000, 3000, 30000, 5000, 10, 2, 10, 3}};
constexpr size_t kLightOnPowerUp = 8;
constexpr size_t kMotionSensitivity = 0;
}  // namespace

ProvisionRecoveryController::ProvisionRecoveryController(MeshHostWrapper* host, ComPortController* com,
                                                         QObject* parent)
    : QObject(parent), host_(host), com_(com)
{
    if (!host_) return;
    connect(host_, &MeshHostWrapper::provisionRecoveriesChanged, this, &ProvisionRecoveryController::recordsChanged);
    connect(host_, &MeshHostWrapper::backendStateChanged, this, &ProvisionRecoveryController::recordsChanged);
    connect(host_, &MeshHostWrapper::ioStateChanged, this, &ProvisionRecoveryController::recordsChanged);
}

bool ProvisionRecoveryController::canRetry() const
{
    return host_ && host_->isBackendRunning() && (host_->isGattMode() || (com_ && com_->isConnected()));
}

void ProvisionRecoveryController::saveInitialRecord(int unicast, const QString& deviceUuidHex, int applicationId,
                                                    quint16 netKeyIndex, quint16 appKeyIndex)
{
    if (!host_ || unicast <= 0 || applicationId < 1 || applicationId > 3) return;
    ProvisionRecoveryRecord record;
    if (!hexToBytes(deviceUuidHex, record.deviceUuid)) return;
    record.unicast = quint16(unicast);
    record.applicationId = applicationId;
    record.netKeyIndex = netKeyIndex;
    record.appKeyIndex = appKeyIndex;
    record.stage = ProvisionRecoveryStage::Composition;
    record.updatedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    const DeviceDefaultSettings settings =
        clampDefaultSettings(host_->hasDefaultSettings() ? host_->defaultSettings() : kBuiltInSettings);
    record.lightOnPowerUp = settings.values[kLightOnPowerUp];
    record.motionSensorSensitivity = settings.values[kMotionSensitivity];
    host_->saveProvisionRecovery(record);
}

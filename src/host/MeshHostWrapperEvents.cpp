// The stack event handlers: the GUI-thread halves of the stack callbacks.
// Each hands its event on as the wrapper's signal. The log lines, store
// events and follow-up requests of the events belong here too and are not
// written yet; provisioning and scan events have nothing but those.
#include <algorithm>

#include "host/MeshHostWrapper.h"
#include "host/MeshHostWrapperText.h"

void MeshHostWrapper::onProvUiEvent(const UiEvent&) {}

void MeshHostWrapper::onCfgUiEvent(const CfgUiEvent& ev) { emit cfgUiEventReceived(ev); }

void MeshHostWrapper::onBatchTtlProgress(int completed, int total, int failed, bool finished) {
    if (!finished) {
        emit batchSetTtlProgress(completed, total, failed);
        return;
    }
    emit batchSetTtlFinished(total, std::max(0, total - failed), failed);
}

void MeshHostWrapper::onGenericUiEvent(const GenericUiEvent& ev) { emit genericUiEventReceived(ev); }

void MeshHostWrapper::onSensorUiEvent(const SensorUiEvent& ev) { emit sensorUiEventReceived(ev); }

void MeshHostWrapper::onLightingUiEvent(const LightingUiEvent& ev) { emit lightingUiEventReceived(ev); }

void MeshHostWrapper::onVendorStatisticsData(const VendorController::StatisticsDataResult& result) {
    emit vendorStatisticsDataReceived(statisticsDataToJson(result));
}

void MeshHostWrapper::onVendorStatisticsCleared(const VendorController::ClearStatisticsDataResult& result) {
    emit vendorStatisticsDataCleared(clearStatisticsDataToJson(result));
}

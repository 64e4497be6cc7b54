// The Settings stage of commissioning recovery: one device setting, the On
// Power Up state of a light or the sensitivity of a motion sensor.
#include <QList>

#include <algorithm>
#include <array>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/DelayTimer.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/SettingsTask.h"

namespace {

constexpr quint32 kPowerOnOffSetupServer = 0x1007;
constexpr quint32 kSensorServer = 0x1100;

bool hasModel(const UiElementDetails& e, quint32 id) {
    return std::any_of(e.models.begin(), e.models.end(), [id](const UiModelDetails& m) { return m.modelId == id; });
}

}  // namespace

QList<quint8> motionSensitivityGain(int level) {
    const quint32 s = quint32(std::clamp(level, 0, 15));
    const quint32 raw = (s * 97750u + 46870u) / 22u;
    return {quint8(raw), quint8(raw >> 8), quint8(raw >> 16), quint8(raw >> 24)};
}

void ProvisionRecoveryController::startSettings() {
    const UiNodeDetails* node = nullptr;
    for (const UiNodeDetails& n : host->nodesSnapshot())
        if (n.unicast == current.unicast) node = &n;
    if (!node) {
        fail(QStringLiteral("The node is not available in the current topology."));
        return;
    }
    powerUpPath = false;
    settingsElement = 0;
    for (const UiElementDetails& e : node->elements) {
        if (hasModel(e, kPowerOnOffSetupServer)) {
            powerUpPath = true;
            settingsElement = e.unicast;
            break;
        }
        if (hasModel(e, kSensorServer)) settingsElement = e.unicast;
    }
    if (settingsElement > 0)
        openNodeThen([this](bool opened) { sendSetting(opened); });
    else
        completeSettings();
}

void ProvisionRecoveryController::sendSetting(bool opened) {
    if (!inSettings()) return;
    if (!opened) {
        fail(QStringLiteral("Unable to open the node for settings."));
        return;
    }
    const int gen = ++generation;
    ui::runAfter(this, kSettingsTimeoutMs, [this, gen] {
        if (inSettings() && gen == generation) settingsFinished(false, QStringLiteral("Settings timed out."));
    });
    if (powerUpPath)
        host->genericOnPowerUpSetUnack(settingsElement, current.appKeyIndex, current.lightOnPowerUp);
    else
        host->sensorDescriptorGet(settingsElement, current.appKeyIndex);
}

void ProvisionRecoveryController::onGenericEvent(const GenericUiEvent& ev) {
    if (!inSettings() || !powerUpPath || ev.op != GenericUiEvent::OnPowerUpSet) return;
    if (ev.src != settingsElement && ev.dst != settingsElement) return;
    if (ev.phase == GenericUiEvent::Start) return;
    settingsFinished(ev.phase == GenericUiEvent::Done && ev.status == 0, QStringLiteral("On PowerUp setting failed."));
}

void ProvisionRecoveryController::onSensorEvent(const SensorUiEvent& ev) {
    if (!inSettings() || powerUpPath) return;
    if (ev.src != settingsElement && ev.dst != settingsElement) return;
    if (ev.phase == SensorUiEvent::Start) return;
    if (ev.op == SensorUiEvent::DescriptorGet) {
        if (ev.phase != SensorUiEvent::Done || ev.status != 0 || ev.descriptors.empty()) {
            settingsFinished(false, QStringLiteral("Sensor descriptor request failed."));
            return;
        }
        sensorPropertyId = preferredMotionProperty(ev.descriptors);
        if (sensorPropertyId == 0) {
            completeSettings();
            return;
        }
        host->sensorSettingSet(settingsElement, current.appKeyIndex, sensorPropertyId, kSensorGainSetting,
                               motionSensitivityGain(current.motionSensorSensitivity));
        return;
    }
    if (ev.op == SensorUiEvent::SettingSet && ev.propertyId == kSensorGainSetting)
        settingsFinished(ev.phase == SensorUiEvent::Done && ev.status == 0,
                         QStringLiteral("Sensor sensitivity setting failed."));
}

void ProvisionRecoveryController::settingsFinished(bool ok, const QString& text) {
    if (ok) {
        completeSettings();
        return;
    }
    ++generation;
    fail(text.isEmpty() ? QStringLiteral("Settings failed.") : text);
}

void ProvisionRecoveryController::completeSettings() {
    ++generation;
    emit stageFinished(current.unicast, ProvisionRecoveryStage::Settings, true, QString());
    deleteRecord();
}

#include "ui/tree/SensorSensitivity.h"

#include <QSlider>
#include <QTimer>

#include "ui/control/ControlTargetSupport.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/control/UISensorController.h"

namespace tree {

namespace {

QList<quint8> littleEndian32(quint32 raw)
{
    return {quint8(raw & 0xFF), quint8((raw >> 8) & 0xFF), quint8((raw >> 16) & 0xFF), quint8((raw >> 24) & 0xFF)};
}

}  // namespace

SensorSensitivity::SensorSensitivity(SensorPanelWindow* window, UISensorController* sensor,
                                     const SensitivityTarget& target)
    : QObject(window), window_(window), sensor_(sensor), target_(target)
{
    const int start = window->sensitivitySlider ? window->sensitivitySlider->value() : kDefaultSensitivityLevel;
    confirmedLevel_ = currentLevel_ = pendingLevel_ = start;
    if (sensor_) {
        connect(sensor_, &UISensorController::settingUpdated, this, &SensorSensitivity::onSettingStatus);
        connect(sensor_, &UISensorController::settingRequestFinished, this,
                [this](ushort element, SensorUiEvent::Op op, bool ok, int) { onRequestFinished(element, op, ok); });
    }
    if (QSlider* slider = window->sensitivitySlider) {
        connect(slider, &QSlider::valueChanged, this, &SensorSensitivity::onSliderValue);
        connect(slider, &QSlider::sliderReleased, this, &SensorSensitivity::onSliderReleased);
    }
}

void SensorSensitivity::readSetting()
{
    if (!sensor_) return;
    window_->setSensitivityBusy(true);
    if (!sensor_->requestSetting(target_.element, target_.appKeyIndex, target_.sensorPropertyId, kSensorGainSetting))
        window_->setSensitivityBusy(false);
}

void SensorSensitivity::onSliderValue(int value)
{
    currentLevel_ = value;
    // A drag sends on release.
    if (window_->sensitivitySlider && window_->sensitivitySlider->isSliderDown()) return;
    pendingLevel_ = value;
    dirty_ = true;
    if (!busy_) send();
}

void SensorSensitivity::onSliderReleased()
{
    pendingLevel_ = currentLevel_;
    dirty_ = true;
    if (!busy_) send();
}

void SensorSensitivity::send()
{
    if (!sensor_ || !window_->sensitivitySlider || busy_ || !dirty_) return;
    dirty_ = false;
    if (pendingLevel_ == confirmedLevel_) return;
    busy_ = true;
    window_->setSensitivityBusy(true);
    if (sensor_->setSetting(target_.element, target_.appKeyIndex, target_.sensorPropertyId, kSensorGainSetting,
                            littleEndian32(sensitivityLevelToRaw(pendingLevel_))))
        return;
    // Refused: the level stays pending for the next slider event.
    dirty_ = true;
    busy_ = false;
    window_->setSensitivityBusy(false);
    window_->setSensitivityValue(confirmedLevel_);
}

void SensorSensitivity::onSettingStatus(ushort element, const SensorUiEvent& ev)
{
    if (element != target_.element || ev.sensorPropertyId != target_.sensorPropertyId ||
        ev.propertyId != kSensorGainSetting)
        return;
    const int level = ev.hasScalar ? sensitivityRawToLevel(ev.scalar) : confirmedLevel_;
    confirmedLevel_ = currentLevel_ = level;
    window_->setSensitivityValue(level);
    // Access 2 is write only, 3 read and write.
    if (ev.op == SensorUiEvent::SettingGet && ev.access != 2 && ev.access != 3) {
        window_->setSensitivityEnabled(false);
        window_->setSensitivityToolTip(QStringLiteral("This sensor setting is not writable."));
    }
}

void SensorSensitivity::onRequestFinished(ushort element, SensorUiEvent::Op op, bool ok)
{
    if (element != target_.element || op == SensorUiEvent::None) return;
    window_->setSensitivityBusy(false);
    busy_ = false;
    if (!ok && !dirty_) {
        currentLevel_ = confirmedLevel_;
        window_->setSensitivityValue(confirmedLevel_);
    }
    if (dirty_)
        QTimer::singleShot(0, this, [this] { send(); });
    else if (ok && op == SensorUiEvent::SettingSet)
        QTimer::singleShot(0, this, [this] { readSetting(); });
}

}  // namespace tree

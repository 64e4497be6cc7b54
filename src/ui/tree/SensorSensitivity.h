#pragma once
// The motion-sensitivity slider of the tree's sensor window: writes the
// Sensor Gain setting of one sensor property, one set in flight at a time,
// and follows the setting statuses. One exchange per fill of the window; it
// lives as the window's child, so its connections and deferred steps end
// with the window or with the next fill.
#include <QObject>

#include "access/SensorController.h"

class SensorPanelWindow;
class UISensorController;

namespace tree {

// The Sensor Gain setting property.
constexpr quint16 kSensorGainSetting = 0x0074;
constexpr int kDefaultSensitivityLevel = 12;

struct SensitivityTarget {
    quint16 element = 0;
    int appKeyIndex = -1;
    quint16 sensorPropertyId = 0;
};

class SensorSensitivity : public QObject {
public:
    SensorSensitivity(SensorPanelWindow* window, UISensorController* sensor, const SensitivityTarget& target);

    // Sensor Setting Get of the gain; the busy mark stays on until it ends.
    void readSetting();

private:
    void onSliderValue(int value);
    void onSliderReleased();
    void send();
    void onSettingStatus(ushort element, const SensorUiEvent& ev);
    void onRequestFinished(ushort element, SensorUiEvent::Op op, bool ok);

    SensorPanelWindow* window_;
    UISensorController* sensor_;
    SensitivityTarget target_;
    int confirmedLevel_;
    int currentLevel_;
    int pendingLevel_;
    bool busy_ = false;
    bool dirty_ = false;
};

}  // namespace tree

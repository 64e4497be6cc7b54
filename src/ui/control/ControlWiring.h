#pragma once
// The wiring of the control windows, shared by the files of UICommandController.
#include <QString>

#include "ui/control/UICommandTarget.h"

class CommandDialog;
class MeshHostWrapper;
class QObject;
class QWidget;
class SensorPanelWindow;
class SniffManager;
class UIGenericController;
class UILightingController;
class UISensorController;

namespace controlwiring {

// The controller's pointers; any may be null.
struct Controllers {
    QObject* context = nullptr;  // the UICommandController
    MeshHostWrapper* wrapper = nullptr;
    UIGenericController* generic = nullptr;
    UILightingController* lighting = nullptr;
    UISensorController* sensor = nullptr;
    SniffManager* sniffer = nullptr;
};

// The dialog's title and subtitle texts.
QString dialogTitle(const UICommandTarget& target);
QString dialogSubtitle(const UICommandTarget& target);

// Builds the dialog with the cached states (the caller owns it).
CommandDialog* buildCommandDialog(const UICommandTarget& target, const Controllers& c, QWidget* parent);
// The user actions, the device's reports, the initial fetch.
void wireCommandDialog(CommandDialog& dialog, const UICommandTarget& target, const Controllers& c);
// The Electrical block's state and handlers.
void wireElectricalTelemetry(CommandDialog& dialog, const UICommandTarget& target, const Controllers& c);
void openAirQualityWindow(const UICommandTarget& target, const Controllers& c, QWidget* parent, QWidget* anchor);
void openMotionWindow(const UICommandTarget& target, const Controllers& c, QWidget* parent, QWidget* anchor);
// What the sensitivity slider of a sensor window sets: the Sensor Gain
// setting of `sensorPropertyId` on `element`.
struct MotionSensitivityTarget {
    quint16 element = 0;
    int appKeyIndex = -1;
    quint16 sensorPropertyId = 0;
    bool operator==(const MotionSensitivityTarget&) const = default;
};

// Shows the sensitivity block of `window` for `target` (hidden for element 0)
// with its exchange with the sensor: one Set in flight, the newest level
// after it, the level the sensor reported, a failure with its reason. The
// exchange lasts while the target stays the same, however often the window
// is refilled, until the area's operations are cancelled; a new one reads the
// level first. `writable`: the target can take the setting (an AppKey on its
// Sensor Server) once the connection is open; `read`: ask for the level again
// unless a request is under way. While the connection is closed the slider is
// disabled and a read waits for it to open; until the sensor reports, the
// level reads as not known and the slider waits for the first read to end.
void showMotionSensitivity(SensorPanelWindow* window, UISensorController* sensor,
                           const MotionSensitivityTarget& target, bool writable, bool read);

}  // namespace controlwiring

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
// The motion-sensitivity exchange of a sensor window: the Sensor Gain setting
// of `motionProperty` on the target's sensor element, one set in flight. Its
// handlers live as long as `context` (the window, or an object the window's
// next fill replaces); `confirmedLevel` is the level the window shows now;
// `readFirst` reads the setting in a zero-delay shot.
void connectMotionSensitivity(SensorPanelWindow* window, QObject* context, const UICommandTarget& target,
                              UISensorController* sensor, quint16 motionProperty, int confirmedLevel,
                              bool readFirst);

}  // namespace controlwiring

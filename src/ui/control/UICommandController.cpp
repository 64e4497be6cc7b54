/*
 * Decides which window a control target gets and opens it. A target that is not sensor-only goes
 * to a command dialog; for the others the property ids choose between the sensor windows, or a
 * message when none fits. No device state is kept here: the controller pointers are bundled and
 * passed to the controlwiring functions, which build and wire the windows.
 */
#include "ui/control/UICommandController.h"

#include <memory>

#include "ui/common/Dialogs.h"
#include "ui/control/CommandDialog.h"
#include "ui/control/ControlTargetSupport.h"
#include "ui/control/ControlWiring.h"
#include "ui/control/PopupPlacement.h"

UICommandController::UICommandController(MeshHostWrapper* wrapper, UIGenericController* generic,
                                         UILightingController* lighting, UISensorController* sensor,
                                         SniffManager* sniffer, QObject* parent)
    : QObject(parent), wrapper_(wrapper), generic_(generic), lighting_(lighting), sensor_(sensor), sniffer_(sniffer) {}

void UICommandController::openDialog(const UICommandTarget& target, QWidget* parent, QWidget* anchor) {
    if (!isSensorOnlyTarget(target)) {
        openCommandDialog(target, parent, anchor);
        return;
    }
    const controlwiring::Controllers c{this, wrapper_, generic_, lighting_, sensor_, sniffer_};
    const QList<quint16>& ids = target.sensorPropertyIds;
    // The checks run in order, so a descriptor that holds both kinds of property opens the
    // air-quality window.
    if (ids.isEmpty()) {
        ui::information(parent, QStringLiteral("Sensor controls unavailable"),
                        QStringLiteral("The sensor descriptor has not been received yet."));
    } else if (hasAirQualityProperty(ids)) {
        controlwiring::openAirQualityWindow(target, c, parent, anchor);
    } else if (hasMotionProperty(ids)) {
        controlwiring::openMotionWindow(target, c, parent, anchor);
    } else {
        ui::information(parent, QStringLiteral("Unsupported sensor"),
                        QStringLiteral("No sensor panel is available for this descriptor yet.\n\nProperties: %1")
                            .arg(sensorPropertyNamesText(ids)));
    }
}

void UICommandController::openCommandDialog(const UICommandTarget& target, QWidget* parent, QWidget* anchor) {
    const controlwiring::Controllers c{this, wrapper_, generic_, lighting_, sensor_, sniffer_};
    // Destroyed on return, and with it every connection and state of its handlers.
    std::unique_ptr<CommandDialog> dialog(controlwiring::buildCommandDialog(target, c, parent));
    // Wiring comes before the run: exec() returns only once the dialog has closed, so a connection
    // made after it would miss everything the user did.
    controlwiring::wireCommandDialog(*dialog, target, c);
    if (anchor) positionPopupNearAnchor(dialog.get(), anchor);
    if (runner_)
        runner_(*dialog);
    else
        dialog->exec();
}

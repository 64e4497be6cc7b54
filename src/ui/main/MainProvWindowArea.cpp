// The side panel's area guard, the opening of an area's mesh state and the
// add-device action.
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMetaObject>

#include <algorithm>
#include <array>
#include <memory>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/AddDeviceDialog.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UIProvController.h"
#include "ui/common/ComPortController.h"
#include "ui/common/Dialogs.h"
#include "ui/common/WrapperCall.h"
#include "ui/main/MainProvWindow.h"
#include "ui/ota/UIOtaDfuController.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"

namespace {

// A deletion, a background linkage configuration or its assign run, or the
// live-state refresh.
bool treeBusy(const ProvPanel* tree)
{
    if (!tree) return false;
    if (tree->deletionRunning() || tree->liveRefreshActive()) return true;
    const LinkageConfig* linkage = tree->linkage();
    return linkage && (linkage->linkageBusy() || linkage->assignActive());
}

template <typename T, typename Busy>
bool anyBelow(const QObject* root, Busy busy)
{
    const auto objects = root->findChildren<T*>();
    return std::any_of(objects.begin(), objects.end(), busy);
}

}  // namespace

bool MainProvWindow::anythingBusy()
{
    if (provController && provController->hasWork()) return true;
    if (recoveryController && recoveryController->isBusy()) return true;
    if (treeBusy(provPanel_)) return true;
    return anyBelow<ProfileRunner>(this, [](const ProfileRunner* r) { return r->isRunning(); })
           || anyBelow<UIPreConfigController>(this, [](const UIPreConfigController* p) { return p->isBusy(); })
           || anyBelow<ScanPanel>(this, [](const ScanPanel* s) { return s->isRunning(); })
           || anyBelow<UIOtaDfuController>(this,
                                           [](const UIOtaDfuController* o) { return o->scanRunning() || o->dfuRunning(); });
}

bool MainProvWindow::prepareAreaTransition(bool isDeletion)
{
    if (isDeletion && anythingBusy()) {
        ui::warning(window(), QStringLiteral("Delete area"),
                    QStringLiteral("Finish the existing operation before deleting an area."));
        return false;
    }
    if (!reopenPortPending) reopenPortAfterwards(openDonglePort());
    if (wrapper && !wrapper->prepareAreaTransition(isDeletion)) {
        forgetReopenPort();
        ui::warning(window(), QStringLiteral("Area transition"),
                    isDeletion
                        ? QStringLiteral("The backend is busy or its state could not be saved. Area deletion was cancelled.")
                        : QStringLiteral("The existing mesh state could not be saved. Area switching was cancelled."));
        return false;
    }
    for (UIOtaDfuController* ota : findChildren<UIOtaDfuController*>()) ota->shutdown();
    // Calls queued for the old area must not run against the new one.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    const auto objects = findChildren<QObject*>();
    for (QObject* o : objects) QCoreApplication::removePostedEvents(o, QEvent::MetaCall);
    const auto dialogs = findChildren<QDialog*>();
    for (QDialog* d : dialogs)
        if (d->isVisible()) d->reject();
    if (provPanel_) provPanel_->setEnabled(false);
    return true;
}

void MainProvWindow::openMeshProject(int meshId)
{
    if (wrapper) wrapper->openMeshProjectSnapshot(meshId);
    if (reopenPortPending) {
        const QString port = reopenPortName;
        const bool gatt = reopenGatt;
        forgetReopenPort();
        // The dongle is reopened; a GATT link only after an export or import, which closed it
        // (a switch of network leaves the choice of a proxy to the user).
        if (gatt && wrapper && wrapper->isBackendRunning() && comController && !comController->useDongle()
            && comController->state() == ComPortController::Idle) {
            comController->openSelectedPort();
        } else if (!gatt && wrapper && wrapper->isBackendRunning() && comController && comController->useDongle()
            && comController->state() == ComPortController::Idle) {
            comController->setSelectedPortName(port);
            comController->openSelectedPort();
        }
    }
    if (provPanel_) {
        provPanel_->setEnabled(wrapper && wrapper->isBackendRunning());
        refreshTreeMapLinks();
    }
}

void MainProvWindow::refreshTreeMapLinks()
{
    if (!provPanel_) return;
    provPanel_->refreshAreaKeyContext(true);
    if (MeshMapLinking* linking = provPanel_->linking()) linking->followMeshToMapData();
    provPanel_->updateLinkageMapTargets();
    provPanel_->scheduleMapReconfigurationCheck();
}

void MainProvWindow::addDevice()
{
    if (wrapper && comController && !comController->useDongle()
        && (wrapper->isIoOpen() || comController->state() != ComPortController::Idle)) {
        if (addDeviceArmed) return;  // one request waits already
        addDeviceArmed = true;
        // The scan needs the radio: the GATT link goes first. The request
        // ends when the link is closed, or when the proxy search ends without
        // a link; the dialog is posted, never run inside the handler.
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        auto proceed = [this, connections] {
            if (!addDeviceArmed) return;
            addDeviceArmed = false;
            for (const QMetaObject::Connection& c : *connections) disconnect(c);
            QMetaObject::invokeMethod(this, [this] { continueAddDevice(); }, Qt::QueuedConnection);
        };
        (*connections)[0] = connect(wrapper, &MeshHostWrapper::ioStateChanged, this, [this, proceed](bool open) {
            if (open)
                ui::invokeWrapper(wrapper, "closePort");
            else
                proceed();
        });
        (*connections)[1] = connect(comController, &ComPortController::connectionStateChanged, this, [this, proceed] {
            if (comController->state() == ComPortController::Idle && !wrapper->isIoOpen()) proceed();
        });
        if (wrapper->isIoOpen()) ui::invokeWrapper(wrapper, "closePort");
        return;
    }
    continueAddDevice();
}

void MainProvWindow::continueAddDevice()
{
    // The backend must run for the Bluetooth LE scan.
    if (wrapper && wrapper->isGattMode()) wrapper->start();
    if (wrapper && !wrapper->ensureMeshKeysForCurrentArea()) return;
    openAddDeviceDialogNow();
}

void MainProvWindow::openAddDeviceDialogNow()
{
    if (addDeviceOpener) {
        addDeviceOpener();
        return;
    }
    openAddDeviceDialog(wrapper, comController, provController, recoveryController, window());
}

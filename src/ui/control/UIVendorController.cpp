/*
 * Checks a firmware-update request and hands it to the wrapper. The shorter overloads fill in
 * defaults and end in the five-argument form, so the checks exist once. A true return does not
 * tell whether the node changed mode.
 */
#include "ui/control/UIVendorController.h"

#include "ui/control/ControlReadiness.h"

UIVendorController::UIVendorController(MeshHostWrapper* wrapper, ComPortController* connection, QObject* parent)
    : QObject(parent), wrapper_(wrapper), connection_(connection) {}

bool UIVendorController::canQuery() const { return controlReady(wrapper_, connection_); }

bool UIVendorController::enterFirmwareUpdateMode(ushort dstAddr, int appKeyIndex, int vendorCompanyId,
                                                 int eraseBlocks, int startBlock) {
    const auto inRange = [](int v, int max) { return v >= 0 && v <= max; };
    // The company identifier has to fit 16 bits and both block values 8 bits, zero included; 256
    // blocks are refused rather than truncated.
    if (!canQuery() || dstAddr == 0 || appKeyIndex < 0 || !inRange(vendorCompanyId, 0xFFFF) ||
        !inRange(eraseBlocks, 255) || !inRange(startBlock, 255))
        return false;
    wrapper_->vendorEnterFirmwareUpdateMode(dstAddr, appKeyIndex, vendorCompanyId, eraseBlocks, startBlock);
    return true;
}

bool UIVendorController::enterFirmwareUpdateMode(ushort dstAddr, int appKeyIndex, int vendorCompanyId,
                                                 int eraseBlocks) {
    return enterFirmwareUpdateMode(dstAddr, appKeyIndex, vendorCompanyId, eraseBlocks, 7);
}

bool UIVendorController::enterFirmwareUpdateMode(ushort dstAddr, int appKeyIndex, int vendorCompanyId) {
    return enterFirmwareUpdateMode(dstAddr, appKeyIndex, vendorCompanyId, 64, 7);
}

bool UIVendorController::enterFirmwareUpdateMode(ushort dstAddr, int appKeyIndex) {
    // Passing all five arguments selects the checking overload directly, without going through the
    // other short forms.
    return enterFirmwareUpdateMode(dstAddr, appKeyIndex, defaultVendorCompanyId, 64, 7);
}

// Scanning for unprovisioned devices and provisioning one of them. The wrapper
// remembers which list row is being provisioned (provisioningRow_ and the
// links bound to it) so that results find their row and an area switch waits.
#include <QDebug>
#include <QJsonObject>

#include <algorithm>

#include "host/MeshHostWrapper.h"
#include "host/WrapperLines.h"
#include "storage/DataFolders.h"

namespace {

const QString kCommand = QStringLiteral("command");

// Result payload for an attempt that is refused before the host is asked to provision. The unicast
// of 0 is no node's address in Bluetooth mesh, and idx leads the answer back to its row. Callers
// may insert failure keys afterwards.
QVariantMap provDoneError(int index) {
    return {{QStringLiteral("resultText"), QStringLiteral("ProvDone ERROR")},
            {QStringLiteral("idx"), index},
            {QStringLiteral("unicast"), 0}};
}

}  // namespace

// The clear event goes out before the host starts, so that it cannot wipe devices found by the new
// scan.
void MeshHostWrapper::scanStart() {
    if (!backendRunning_) return;
    emitAuditRecord(kCommand, QStringLiteral("scan_start"));
    emitUiEvent(UiBusEvent::UnprovClear);
    if (host_) host_->scanStart();
}

void MeshHostWrapper::clearUnprovisionedDevices() { emitUiEvent(UiBusEvent::UnprovClear); }

// Unlike the start, this does not ask whether the backend runs, so a stop request is passed on
// whenever a host exists.
void MeshHostWrapper::scanStop() {
    emitAuditRecord(kCommand, QStringLiteral("scan_stop"));
    if (host_) host_->scanStop();
}

// Must run just before the host call: links left from an earlier run would lead new results to the
// wrong row.
void MeshHostWrapper::beginProvisioningRow(int index) {
    provisioningLinks_.clear();
    provisioningRow_ = index;
    // The run's first results come on the request link 0.
    provisioningLinks_.insert(0, index);
}

void MeshHostWrapper::provisionByIndex(int index, int netKeyIndex) {
    if (!backendRunning_ || !host_) return;
    emitAuditRecord(kCommand, QStringLiteral("provision_by_index"),
                    {{QStringLiteral("index"), index}, {QStringLiteral("net_key_index"), netKeyIndex}});
    beginProvisioningRow(index);
    // A negative index is sign-extended, so -1 arrives as 0xFFFFFFFFFFFFFFFF. The last argument is
    // the link that beginProvisioningRow() has just bound.
    host_->provisionByIndex(static_cast<uint64_t>(static_cast<int64_t>(index)), static_cast<uint16_t>(netKeyIndex), 0);
}

// The row value -1 means that nothing is being provisioned. Row and links are reset together, with
// or without a host.
void MeshHostWrapper::provExit() {
    emitAuditRecord(kCommand, QStringLiteral("provision_exit"));
    provisioningRow_ = -1;
    provisioningLinks_.clear();
    if (host_) host_->provExit();
}

// Each refusal after the first line is answered with a ProvDone event for the row; the row is
// marked as being provisioned only once both checks have passed.
void MeshHostWrapper::provisionSelectedDevice(QString uuid, QString mac, QString name, int rssi, qlonglong rxTime,
                                              int index, int netKeyIndex) {
    if (!backendRunning_ || !host_) return;
    // No value means that the texts gave no usable device; the answer then carries no
    // failureReason.
    const std::optional<FoundDevice> device = wrapperlines::foundDeviceFromTexts(uuid, mac, name, rssi, rxTime, index);
    if (!device) {
        emitUiEvent(UiBusEvent::ProvDone, provDoneError(index));
        return;
    }
    // A device belongs to one area only: answer before any radio traffic.
    if (areas_.storageSettings().useSqliteDb) {
        // A negative area id counts as area 0.
        const int area = std::max(currentAreaId.load(), 0);
        // Status 0 lets the device through, 1 names an owning area, and anything else means that
        // the lookup gave no answer.
        const DeviceOwnerLookup owner = areas_.findOtherAreaOfDevice(area, device->uuid);
        if (owner.status != 0) {
            provisioningRow_ = -1;
            provisioningLinks_.clear();
            QVariantMap payload = provDoneError(index);
            if (owner.status == 1) {
                QString areaName = QString::fromStdString(owner.ownerAreaName);
                // An owner without a name is shown by its id, for example "Area 3".
                if (areaName.isEmpty()) areaName = QStringLiteral("Area %1").arg(owner.ownerAreaId);
                payload.insert(QStringLiteral("failureReason"), QStringLiteral("device_owned_by_other_area"));
                payload.insert(QStringLiteral("ownerAreaId"), owner.ownerAreaId);
                payload.insert(QStringLiteral("ownerAreaName"), areaName);
                // One arg() call fills both places, because QString replaces every occurrence of
                // the lowest-numbered marker.
                payload.insert(QStringLiteral("failureMessage"),
                               QStringLiteral("This device is already provisioned in area \u201C%1\u201D. Delete it "
                                              "from \u201C%1\u201D before provisioning it in this area.")
                                   .arg(areaName));
            } else {
                // A failed check refuses the device rather than taking it for free.
                payload.insert(QStringLiteral("failureReason"), QStringLiteral("ownership_check_failed"));
                payload.insert(QStringLiteral("failureMessage"),
                               QStringLiteral("The device ownership could not be verified. Check the project "
                                              "database and try again."));
            }
            emitUiEvent(UiBusEvent::ProvDone, payload);
            return;
        }
    }
    // The arg() form with several strings replaces all markers in one pass, so a device name that
    // contains "%5" is printed as it is. It takes strings only, hence the number conversions.
    qDebug().noquote() << QStringLiteral(
                              "[PROV][WRAPPER_START] idx=%1 uuid=%2 mac=%3 name=\"%4\" rssi=%5 rxTime=%6 "
                              "netKeyIndex=%7 requestLinkId=%8")
                              .arg(QString::number(index), uuid, mac, name, QString::number(rssi),
                                   QString::number(rxTime), QString::number(netKeyIndex), QStringLiteral("0"));
    emitAuditRecord(kCommand, QStringLiteral("provision_selected_device"),
                    {{QStringLiteral("index"), index},
                     {QStringLiteral("uuid"), uuid},
                     {QStringLiteral("mac"), mac},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("net_key_index"), netKeyIndex}});
    beginProvisioningRow(index);
    host_->provisionDevice(*device, static_cast<uint16_t>(netKeyIndex), 0);
}

// What the stack's results do on the GUI thread, once their callbacks have
// hopped there: wrapper signals, store events and one log line each.
#include <QJsonObject>

#include <algorithm>
#include <utility>

#include "host/MeshHostWrapper.h"
#include "host/MeshHostWrapperText.h"
#include "host/WrapperLines.h"

// Carries results from the mesh stack to the user interface. Scan and provisioning events are
// sorted by kind here, while configuration, batch, model and vendor results each have their own
// handler. A provisioning run is tied to a list row through its link: the link's opening stores
// the pending row, later results look it up, and a final result drops all the bindings. Final
// provisioning results and finished configuration operations can also ask for a new node snapshot,
// so the node list follows what the stack has done.
void MeshHostWrapper::onProvUiEvent(const UiEvent& e) {
    switch (e.kind) {
    case UiEventKind::ScanStarted:
        scanRunning_ = true;
        emitUiEvent(UiBusEvent::ScanState, {{QStringLiteral("running"), true}});
        log(QStringLiteral("[SCAN] started"));
        // Every scan starts from an empty list.
        emitUiEvent(UiBusEvent::UnprovClear);
        return;
    case UiEventKind::ScanStopped:
        endScan(QString::fromStdString(e.message));
        return;
    case UiEventKind::DeviceFound:
    case UiEventKind::DeviceUpdated:
        if (e.device) onFoundDevice(*e.device);
        return;
    case UiEventKind::LinkOpened:
        // A link that opens with no pending row is left unbound; its results then fall back to
        // whatever row is pending when they arrive.
        if (provisioningRow_ >= 0) provisioningLinks_.insert(e.linkId, provisioningRow_);
        return;
    case UiEventKind::ProvStatus:
        onProvisioningResult(e);
        return;
    default:
        return;
    }
}

void MeshHostWrapper::endScan(const QString& reason) {
    // A stop of a scan that is over already (the dialog's close after its
    // bearer went) is no second end.
    if (!std::exchange(scanRunning_, false)) return;
    emitUiEvent(UiBusEvent::ScanState, {{QStringLiteral("running"), false}});
    log(reason.isEmpty() ? QStringLiteral("[SCAN] stopped") : QStringLiteral("[SCAN] stopped: %1").arg(reason));
    // Only a stop that carries a reason raises this signal; a plain stop shows up just as the
    // state event and the log line.
    if (!reason.isEmpty()) emit scanEnded(reason);
}

void MeshHostWrapper::onFoundDevice(const FoundDevice& d) {
    bool inDb = false;
    // The second member of the lookup's result serves as the found flag. Without a host or a
    // project database the device is reported as not in the database.
    if (host_ && host_->projectDb()) inDb = host_->projectDb()->findNodeByUuid(d.uuid).second;
    emitUiEvent(UiBusEvent::UnprovUpsert, {{QStringLiteral("uuid"), keyHex(d.uuid)},
                                          {QStringLiteral("name"), QString::fromStdString(d.name)},
                                          {QStringLiteral("mac"), wrapperlines::foundDeviceMacText(d.mac)},
                                          {QStringLiteral("rssi"), int(d.rssi)},
                                          {QStringLiteral("rxTime"), qint64(d.rxTime)},
                                          {QStringLiteral("index"), int(d.index)},
                                          {QStringLiteral("inDb"), inDb}});
}

// Finds the row for a result by its link first and by the pending row second; with neither, the
// payload carries index -1. The bindings are updated before the event goes out.
void MeshHostWrapper::onProvisioningResult(const UiEvent& e) {
    const bool wait = e.flags & ProvFlagWait;
    const bool final = e.isFinal();
    int row = -1;
    const auto bound = provisioningLinks_.constFind(e.linkId);
    if (bound != provisioningLinks_.constEnd()) {
        row = bound.value();
        if (final) provisioningLinks_.remove(e.linkId);
        if (row >= 0 && wait) provisioningLinks_.insert(e.linkId, row);
    } else {
        row = provisioningRow_ >= 0 ? provisioningRow_ : -1;
        // The continuation of a waiting run comes on the same link and must find its row.
        if (row >= 0 && wait) provisioningLinks_.insert(e.linkId, row);
    }
    if (final) {
        // A final result ends the run for every link, so a late result on another link finds no
        // row until a new one is pending.
        provisioningRow_ = -1;
        provisioningLinks_.clear();
    }
    QVariantMap payload{{QStringLiteral("resultText"), wrapperlines::provDoneText(e.flags)},
                        {QStringLiteral("idx"), row},
                        {QStringLiteral("unicast"), int(e.unicastAddress)}};
    // The stack's message is added only for a final result without the success flag, so a receiver
    // must expect the key to be absent.
    if (final && !(e.flags & ProvFlagOk) && !e.message.empty())
        payload.insert(QStringLiteral("message"), QString::fromStdString(e.message));
    emitUiEvent(UiBusEvent::ProvDone, payload);
    // Intermediate results stop here: the interface has been told, but provisioning stays active
    // and the node list is not read again.
    if (!final) return;
    if (host_) host_->provExit();
    // A hidden node's result does not refresh the list. Address 0 skips this test, so a final
    // result without an address still does.
    if (e.unicastAddress != 0 && hiddenNodes_.contains(e.unicastAddress)) return;
    requestNodesSnapshot();
}

// Every event is signalled and logged, whatever its phase; the phase only decides what follows. A
// finished or failed operation asks for a snapshot, except a failed node reset, which reports the
// node's address instead. Intermediate phases do neither.
void MeshHostWrapper::onCfgUiEvent(const CfgUiEvent& ev) {
    emit cfgUiEventReceived(ev);
    log(wrapperlines::cfgEventLine(ev, cfgResultText(ev)));
    if (ev.op == CfgOp::NodeReset) {
        if (ev.phase == CfgPhase::Fail) {
            emitUiEvent(UiBusEvent::NodeResetFail, {{QStringLiteral("unicast"), int(ev.unicast)}});
            return;
        }
        if (ev.phase != CfgPhase::Done) return;
    } else if (ev.phase != CfgPhase::Done && ev.phase != CfgPhase::Fail) {
        return;
    }
    if (host_) requestNodesSnapshot();
}

void MeshHostWrapper::onBatchTtlProgress(int completed, int total, int failed, bool finished) {
    if (!finished) {
        emit batchSetTtlProgress(completed, total, failed);
        return;
    }
    // With 5 nodes and 2 failures this gives 3. The lower bound keeps the count from going
    // negative if failures exceed the total.
    const int successful = std::max(total - failed, 0);
    emit batchSetTtlFinished(total, successful, failed);
    log(wrapperlines::batchTtlFinishedLine(total, successful, failed));
}

// Passes the event on unfiltered and then logs it; unlike configuration results, it never asks for
// a node snapshot.
void MeshHostWrapper::onGenericUiEvent(const GenericUiEvent& ev) {
    emit genericUiEventReceived(ev);
    log(wrapperlines::genericEventLine(ev));
}

void MeshHostWrapper::onSensorUiEvent(const SensorUiEvent& ev) {
    emit sensorUiEventReceived(ev);
    log(wrapperlines::sensorEventLine(ev));
}

void MeshHostWrapper::onLightingUiEvent(const LightingUiEvent& ev) {
    emit lightingUiEventReceived(ev);
    log(wrapperlines::lightingEventLine(ev));
}

// One JSON conversion feeds the signal, the audit record and the log line, so all three describe
// the same values. A change to the conversion therefore reaches all of them.
void MeshHostWrapper::onVendorStatisticsData(const VendorController::StatisticsDataResult& result) {
    const QJsonObject json = statisticsDataToJson(result);
    emit vendorStatisticsDataReceived(json);
    emitAuditRecord(QStringLiteral("result"), QStringLiteral("vendor_request_statistics_data"), json);
    log(wrapperlines::vendorStatisticsLine(result, json));
}

void MeshHostWrapper::onVendorStatisticsCleared(const VendorController::ClearStatisticsDataResult& result) {
    const QJsonObject json = clearStatisticsDataToJson(result);
    emit vendorStatisticsDataCleared(json);
    emitAuditRecord(QStringLiteral("result"), QStringLiteral("vendor_clear_statistics_data"), json);
    log(wrapperlines::vendorClearStatisticsLine(result, json));
}

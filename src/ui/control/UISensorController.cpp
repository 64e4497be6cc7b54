/*
 * Checks sensor requests, passes them to the wrapper and turns what comes back into signals per
 * element. A true return says only that the request was handed over; its outcome comes later
 * through onSensorUiEvent, as an updated signal on success and then a finished signal. Setting
 * statuses found in the access traffic take a second path, onAccessRx, which emits settingUpdated
 * alone. No reading is cached here, so a listener has to keep the values it needs.
 */
#include "ui/control/UISensorController.h"

#include <QDebug>

#include <vector>

#include "access/StatusDecoders.h"
#include "mesh/Formatting.h"
#include "ui/control/ControlReadiness.h"
#include "ui/control/StateReports.h"

namespace {

// onAccessRx drops every access message whose opcode differs from this one.
constexpr quint32 kSensorSettingStatus = 0x5B;

// Used for the log text only; the bytes are copied because the hex helper is given a std::vector,
// not a QList.
QString rawText(const QList<quint8>& raw) {
    const std::vector<uint8_t> bytes(raw.begin(), raw.end());
    return bytesToHex(bytes, ' ');
}

}  // namespace

UISensorController::UISensorController(MeshHostWrapper* wrapper, ComPortController* connection, QObject* parent)
    : QObject(parent), wrapper_(wrapper), connection_(connection) {
    // Queued connections look argument types up by name, so the registered names have to match the
    // spelling used in the signal and slot signatures.
    qRegisterMetaType<SensorUiEvent::Op>("SensorUiEvent::Op");
    qRegisterMetaType<QList<quint16>>("QList<quint16>");
    qRegisterMetaType<QList<quint8>>("QList<quint8>");
    // A null wrapper is accepted here: nothing is connected, so no event reaches the two handlers.
    if (wrapper_) {
        connect(wrapper_, &MeshHostWrapper::sensorUiEventReceived, this, &UISensorController::onSensorUiEvent);
        connect(wrapper_, &MeshHostWrapper::accessRxEventReceived, this, &UISensorController::onAccessRx);
    }
}

bool UISensorController::canQuery() const { return controlReady(wrapper_, connection_); }

// The common precondition of every request. Address 0 is the unassigned address in Bluetooth Mesh
// and cannot be a destination; key index 0 is valid, so only negative indexes are refused.
bool UISensorController::canSend(ushort elementAddr, int appKeyIndex) const {
    return canQuery() && elementAddr != 0 && appKeyIndex >= 0;
}

bool UISensorController::requestDescriptor(ushort elementAddr, int appKeyIndex) {
    // The lambda captures the arguments by reference, so it must run before this method returns
    // and must not be stored.
    return sendWhen(canSend(elementAddr, appKeyIndex),
                    [&] { wrapper_->sensorDescriptorGet(elementAddr, appKeyIndex); });
}

bool UISensorController::requestVoltage(ushort elementAddr, int appKeyIndex) {
    return sendWhen(canSend(elementAddr, appKeyIndex),
                    [&] { wrapper_->sensorPresentOutputVoltageGet(elementAddr, appKeyIndex); });
}

bool UISensorController::requestCurrent(ushort elementAddr, int appKeyIndex) {
    return sendWhen(canSend(elementAddr, appKeyIndex),
                    [&] { wrapper_->sensorPresentOutputCurrentGet(elementAddr, appKeyIndex); });
}

bool UISensorController::requestProperty(ushort elementAddr, int appKeyIndex, ushort propertyId) {
    // Property id 0 is refused in addition to the common checks.
    return sendWhen(canSend(elementAddr, appKeyIndex) && propertyId != 0,
                    [&] { wrapper_->sensorPropertyGet(elementAddr, appKeyIndex, propertyId); });
}

bool UISensorController::requestSetting(ushort elementAddr, int appKeyIndex, ushort sensorPropertyId,
                                        ushort settingPropertyId) {
    // Both ids have to be non-zero: one selects the sensor property, the other the setting that
    // belongs to it.
    return sendWhen(canSend(elementAddr, appKeyIndex) && sensorPropertyId != 0 && settingPropertyId != 0,
                    [&] { wrapper_->sensorSettingGet(elementAddr, appKeyIndex, sensorPropertyId, settingPropertyId); });
}

bool UISensorController::setSetting(ushort elementAddr, int appKeyIndex, ushort sensorPropertyId,
                                    ushort settingPropertyId, QList<quint8> rawValue) {
    // Logged ahead of the checks, so a refused call leaves its arguments in the log too.
    qDebug().noquote() << QStringLiteral(
                              "[UISensorController] set setting element=%1 appKey=%2 sensorProperty=%3 "
                              "settingProperty=%4 raw=[%5]")
                              .arg(formatHex16Text(elementAddr))
                              .arg(appKeyIndex)
                              .arg(formatHex16Text(sensorPropertyId), formatHex16Text(settingPropertyId),
                                   rawText(rawValue));
    // The same conditions as requestSetting plus a non-empty value, written out here because a
    // refusal is logged with the inputs that decide it.
    if (!canSend(elementAddr, appKeyIndex) || sensorPropertyId == 0 || settingPropertyId == 0 || rawValue.isEmpty()) {
        qDebug().noquote() << QStringLiteral(
                                  "[UISensorController] set setting rejected canQuery=%1 element=%2 appKey=%3 "
                                  "sensorProperty=%4 settingProperty=%5 rawEmpty=%6")
                                  .arg(canQuery() ? 1 : 0)
                                  .arg(formatHex16Text(elementAddr))
                                  .arg(appKeyIndex)
                                  .arg(formatHex16Text(sensorPropertyId), formatHex16Text(settingPropertyId))
                                  .arg(rawValue.isEmpty() ? 1 : 0);
        return false;
    }
    wrapper_->sensorSettingSet(elementAddr, appKeyIndex, sensorPropertyId, settingPropertyId, rawValue);
    return true;
}

void UISensorController::onSensorUiEvent(const SensorUiEvent& ev) {
    // The source address names the element; the destination stands in when the source is 0. With
    // src 0 and dst 0x0005 the report goes out under 0x0005, and with both 0 the event is dropped.
    const ushort element = ev.src != 0 ? ev.src : ev.dst;
    if (element == 0 || ev.phase == SensorUiEvent::Start) return;
    // Start has already been filtered out, so every phase other than Done counts as a failure: the
    // finished signal carries false and no value is emitted.
    const bool done = ev.phase == SensorUiEvent::Done;
    switch (ev.op) {
    case SensorUiEvent::DescriptorGet:
        // The value is emitted before the finished signal, here and in the cases below, so a
        // directly connected listener already has the new data when the request ends.
        if (done) emit descriptorUpdated(element, QList<quint16>(ev.descriptors.begin(), ev.descriptors.end()));
        emit descriptorRequestFinished(element, done, ev.status);
        break;
    case SensorUiEvent::PresentOutputVoltageGet:
        if (done) emit voltageUpdated(element, ev);
        emit voltageRequestFinished(element, done, ev.status);
        break;
    case SensorUiEvent::PresentOutputCurrentGet:
        if (done) emit currentUpdated(element, ev);
        emit currentRequestFinished(element, done, ev.status);
        break;
    // Get and Set share the value signal; the operation passed to settingRequestFinished tells a
    // listener which of the two ended.
    case SensorUiEvent::SettingGet:
    case SensorUiEvent::SettingSet:
        if (done) emit settingUpdated(element, ev);
        emit settingRequestFinished(element, SensorUiEvent::Op(ev.op), done, ev.status);
        break;
    // Other operations produce no signal.
    default:
        break;
    }
}

// A setting status sent to the local node tells the sensor's setting, answer
// or not (a late answer of a request that already failed): reported as a Get
// would report it, it ends no request. An answer comes again in its
// request's DONE, right after and with the same value.
void UISensorController::onAccessRx(const AccessRxEvent& ev) {
    if (ev.opcode != kSensorSettingStatus || !isStateReportToLocalNode(wrapper_, ev)) return;
    SensorSettingStatus status;
    // A malformed status is dropped silently, so listeners keep the value they had.
    if (!parseSensorSettingStatus(ev.params.data(), ev.params.size(), status)) return;
    SensorUiEvent report;
    // Operation and phase are filled in by hand so that listeners of settingUpdated can treat this
    // report like one built from a wrapper event.
    report.op = SensorUiEvent::SettingGet;
    report.phase = SensorUiEvent::Done;
    takeSensorSettingStatus(report, ev.src, ev.dst, status);
    emit settingUpdated(ev.src, report);
}

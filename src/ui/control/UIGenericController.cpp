#include "ui/control/UIGenericController.h"

#include "access/StatusDecoders.h"
#include "ui/control/ControlReadiness.h"
#include "ui/control/RequestOutcome.h"
#include "ui/control/SniffManager.h"
#include "ui/control/SniffValue.h"
#include "ui/control/StateReports.h"

namespace {

constexpr quint32 kGenericOnOffStatus = 0x8204;
constexpr quint32 kGenericOnPowerUpStatus = 0x8212;
constexpr quint32 kLcLightOnOffStatus = 0x829C;
constexpr quint32 kGenericOnOffServer = 0x1000;
constexpr quint32 kLightLcServer = 0x130F;

bool hasModel(const UiElementDetails& element, quint32 modelId) {
    for (const UiModelDetails& m : element.models) {
        if (m.modelId == modelId) return true;
    }
    return false;
}

}  // namespace

UIGenericController::UIGenericController(MeshHostWrapper* wrapper, ComPortController* connection,
                                         SniffManager* sniffer, QObject* parent)
    : QObject(parent), wrapper_(wrapper), connection_(connection), sniffer_(sniffer) {
    if (!wrapper_) return;
    connect(wrapper_, &MeshHostWrapper::genericUiEventReceived, this, &UIGenericController::onGenericUiEvent);
    connect(wrapper_, &MeshHostWrapper::accessRxEventReceived, this, &UIGenericController::onAccessRx);
    // The host dropped every request of the area, and their ends with them.
    connect(wrapper_, &MeshHostWrapper::areaOperationsCancelled, this, [this] {
        onOffRequests_.endAll();
        powerUpRequests_.endAll();
    });
    if (sniffer_) connect(sniffer_, &SniffManager::sniffRespReceived, this, &UIGenericController::onSniffResp);
}

bool UIGenericController::canQuery() const { return controlReady(wrapper_, connection_); }

bool UIGenericController::canSend(ushort elementAddr, int appKeyIndex) const {
    return canQuery() && elementAddr != 0 && appKeyIndex >= 0;
}

// A read needs the key and group lists as well: before they arrive the host
// cannot address the element yet.
bool UIGenericController::canGet(ushort elementAddr, int appKeyIndex) const {
    return canSend(elementAddr, appKeyIndex) && wrapper_->hasNetKeys() && wrapper_->hasGroups();
}

bool UIGenericController::requestOnOffState(ushort elementAddr, int appKeyIndex) {
    return sendWhen(canGet(elementAddr, appKeyIndex), [&] {
        onOffRequests_.send(elementAddr);
        wrapper_->genericOnOffGet(elementAddr, appKeyIndex);
    });
}

bool UIGenericController::setOnOff(ushort elementAddr, int appKeyIndex, bool on) {
    if (!canSend(elementAddr, appKeyIndex)) return false;
    onOffRequests_.send(elementAddr);
    wrapper_->genericOnOffSet(elementAddr, appKeyIndex, on);
    return true;
}

bool UIGenericController::requestOnPowerUpState(ushort elementAddr, int appKeyIndex) {
    return sendWhen(canGet(elementAddr, appKeyIndex), [&] {
        powerUpRequests_.send(elementAddr);
        wrapper_->genericOnPowerUpGet(elementAddr, appKeyIndex);
    });
}

bool UIGenericController::setOnPowerUpState(ushort elementAddr, int appKeyIndex, int state) {
    if (!canSend(elementAddr, appKeyIndex)) return false;
    if (state < 0 || state > 2) state = 1;
    powerUpRequests_.send(elementAddr);
    wrapper_->genericOnPowerUpSet(elementAddr, appKeyIndex, state);
    return true;
}

void UIGenericController::onGenericUiEvent(const GenericUiEvent& ev) {
    const ushort element = ev.dst != 0 ? ev.dst : ev.src;
    if (element == 0 || ev.phase == GenericUiEvent::Start) return;
    const bool done = ev.phase == GenericUiEvent::Done;
    switch (ev.op) {
    case GenericUiEvent::OnOffGet:
    case GenericUiEvent::OnOffSet: {
        const bool isSet = ev.op == GenericUiEvent::OnOffSet;
        onOffRequests_.countEnd(element);  // before anyone hears of it
        if (done && ev.hasOnOff) {
            takeOnOff(element, ev.presentOnOff);
            if (isSet) emit onOffSetStateUpdated(element, ev.presentOnOff);
        }
        if (!done) emit onOffRequestFailed(element, isSet, requestFailureText(ev.status));
        emit onOffRequestFinished(element, done);
        if (isSet) emit onOffSetRequestFinished(element, done);
        break;
    }
    case GenericUiEvent::OnPowerUpGet:
    case GenericUiEvent::OnPowerUpSet:
        // An unacknowledged Set (the commissioning's, the recovery's) is not
        // one of ours, and its Done tells only that it went out, not the
        // light's state.
        if (ev.unacknowledged) break;
        powerUpRequests_.countEnd(element);
        if (done && ev.hasOnPowerUp) takeOnPowerUp(element, ev.onPowerUp);
        if (!done) emit onPowerUpRequestFailed(element, requestFailureText(ev.status));
        emit onPowerUpRequestFinished(element, done);
        break;
    default:
        break;
    }
}

void UIGenericController::onSniffResp(const SniffResp& resp) {
    if (resp.srcAddr == 0) return;
    const std::vector<uint8_t> bytes = hexTextToBytes(resp.valueHex);
    if (bytes.empty()) return;
    bool on = false;
    if (resp.opcode == kGenericOnOffStatus && bytes.size() <= 3) {
        on = bytes[0] & 1;
    } else if (resp.opcode == kLcLightOnOffStatus) {
        on = bytes[0] != 0;
    } else {
        return;
    }
    for (ushort element : onOffTargetElements(wrapper_, resp.srcAddr, resp.opcode)) takeOnOff(element, on);
}

// Every status sent to the local node, answer or not: one that answers a
// request comes again in that request's DONE, right after and with the same
// state (both pass the host worker in the order they arrived), so the last
// state reported is always the newest.
void UIGenericController::onAccessRx(const AccessRxEvent& ev) {
    if (ev.opcode != kGenericOnOffStatus && ev.opcode != kGenericOnPowerUpStatus) return;
    if (!isStateReportToLocalNode(wrapper_, ev)) return;
    if (ev.opcode == kGenericOnOffStatus) {
        GenericOnOffStatus s;
        if (parseGenericOnOffStatus(ev.params.data(), ev.params.size(), s)) takeOnOff(ev.src, s.presentOnOff);
        return;
    }
    GenericOnPowerUpStatus s;
    if (parseGenericOnPowerUpStatus(ev.params.data(), ev.params.size(), s)) takeOnPowerUp(ev.src, s.onPowerUp);
}

void UIGenericController::takeOnOff(ushort element, bool on) {
    onOff_[element] = on;
    emit onOffStateUpdated(element, on);
}

// A value beyond the three states reads as the default.
void UIGenericController::takeOnPowerUp(ushort element, int onPowerUp) {
    const int state = onPowerUp > 2 ? 1 : onPowerUp;
    powerUp_[element] = state;
    emit onPowerUpStateUpdated(element, state);
}

QList<ushort> onOffTargetElements(const MeshHostWrapper* wrapper, ushort sourceAddr, quint32 opcode) {
    if (sourceAddr == 0) return {};
    QList<ushort> targets{sourceAddr};
    if (opcode != kLcLightOnOffStatus || !wrapper) return targets;
    for (const UiNodeDetails& node : wrapper->nodesSnapshot()) {
        for (qsizetype i = 0; i < node.elements.size(); ++i) {
            const UiElementDetails& element = node.elements[i];
            if (element.unicast != sourceAddr) continue;
            // The LC Server drives the OnOff Server of a lower element of the
            // same light; that one switches with it.
            if (hasModel(element, kGenericOnOffServer) || !hasModel(element, kLightLcServer)) return targets;
            for (qsizetype j = i - 1; j >= 0; --j) {
                const UiElementDetails& lower = node.elements[j];
                if (!hasModel(lower, kGenericOnOffServer)) continue;
                if (!targets.contains(lower.unicast)) targets.prepend(lower.unicast);
                break;
            }
            return targets;
        }
    }
    return targets;
}

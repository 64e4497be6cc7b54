// Keeping the panel's picture of the network current: key snapshots,
// Composition Get tracking, sensor descriptors and readings, and the
// "Refresh node states" run that asks a few targets at a time.
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "access/CfgController.h"
#include "access/ModelControllerSupport.h"
#include "host/MeshHostWrapper.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/ComPortController.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/control/UISensorController.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/SensorTexts.h"

namespace {

constexpr int kRefreshStartMs = 16;
constexpr int kTargetsPerShot = 4;
constexpr int kShotGapMs = 10;
constexpr quint32 kSensorStatusOpcode = 0x52;
constexpr quint16 kPresenceDetected = 0x004D;

const UiModelDetails* sensorServerOf(const UiElementDetails& element)
{
    return tree::findModel(element, tree::model::SensorServer);
}

}  // namespace

void ProvPanel::connectLiveState()
{
    connect(liveRefreshTimer_, &QTimer::timeout, this, &ProvPanel::processLiveRefreshQueue);
    if (sniffManager_)
        connect(sniffManager_, &SniffManager::sensorStatusReceived, this, &ProvPanel::onSensorStatusReceived);
    connect(sensorController_, &UISensorController::descriptorUpdated, this, &ProvPanel::onDescriptorUpdated);
    connect(sensorController_, &UISensorController::descriptorRequestFinished, this,
            &ProvPanel::onDescriptorRequestFinished);
    if (!host_) return;
    connect(host_, &MeshHostWrapper::keysManagementSnapshotChanged, this,
            [this](const QList<UiNetKeyRecord>&, const QList<UiAppKeyRecord>& appKeys) { onKeysSnapshot(appKeys); });
    connect(host_, &MeshHostWrapper::cfgUiEventReceived, this, &ProvPanel::onCfgUiEvent);
}

void ProvPanel::onKeysSnapshot(const QList<UiAppKeyRecord>& appKeys)
{
    appKeyNetKeys_.clear();
    for (const UiAppKeyRecord& r : appKeys) appKeyNetKeys_[int(r.appKeyIndex)] = int(r.netKeyIndex);
}

void ProvPanel::onCfgUiEvent(const CfgUiEvent& ev)
{
    if (ev.op != CfgOp::CompositionGet) return;
    if (ev.phase == CfgPhase::Done) composedNodes_.insert(int(ev.unicast));
    const bool active = ev.phase == CfgPhase::Start || ev.phase == CfgPhase::Progress;
    if (active == compositionGetActive_) return;
    compositionGetActive_ = active;
    refreshOperationStatus();
}

void ProvPanel::refreshNodeStates()
{
    // On from the press: an answer of something else before the refresh's
    // first request must not turn it off.
    ++liveRefreshStarting_;
    markLiveRefreshActive();
    const quint64 generation = areaGeneration_;
    QTimer::singleShot(kRefreshStartMs, this, [this, generation] { continueNodeStateRefresh(generation); });
}

bool ProvPanel::liveRefreshTimerActiveForTesting() const
{
    return liveRefreshTimer_->isActive();
}

void ProvPanel::markLiveRefreshActive()
{
    if (liveRefreshActive_) return;
    liveRefreshActive_ = true;
    emit topologyLiveStateRefreshChanged(true);
    refreshOperationStatus();
}

void ProvPanel::continueNodeStateRefresh(quint64 generation)
{
    if (generation != areaGeneration_) return;  // the cancellation ended the indicator
    liveRefreshStarting_ = std::max(0, liveRefreshStarting_ - 1);
    requestMissingSensorDescriptors();
    queueLiveStateRefresh();
    updateLiveRefreshActive();
}

void ProvPanel::requestMissingSensorDescriptors()
{
    if (!host_ || !host_->isIoOpen() || !host_->hasNetKeys() || !host_->hasGroups() || !sensorController_->canQuery()) return;
    if (configController_ && configController_->isAssignActive()) return;
    for (const UiNodeDetails& node : host_->nodesSnapshot()) {
        if (!tree::isSensorOnlyNode(node)) continue;
        for (const UiElementDetails& e : node.elements) {
            const UiModelDetails* sensor = sensorServerOf(e);
            if (!sensor || pendingDescriptorGets_.contains(e.unicast) || sensorDescriptors_.contains(e.unicast))
                continue;
            const int key = tree::appKeyIndexForModel(sensor);
            if (key < 0 || e.unicast == 0 || !sensorController_->canQuery()) continue;
            host_->sensorDescriptorGet(int(e.unicast), key);
            descriptorFailures_.remove(e.unicast);
            pendingDescriptorGets_.insert(e.unicast);
        }
    }
}

void ProvPanel::queueLiveStateRefresh()
{
    if (!host_) return;
    liveRefreshTimer_->stop();
    liveRefreshQueue_.clear();
    liveRefreshIndex_ = 0;
    for (const UiNodeDetails& node : host_->nodesSnapshot()) {
        for (int n = 0; n < node.elements.size(); ++n) {
            const UICommandTarget t = advancedMode_ ? buildElementTarget(node, n) : buildChannelTarget(node, n);
            if (t.elementAddress == 0 || t.isSensorTarget()) continue;
            enqueueLiveRefreshTarget(t);
        }
    }
    if (!liveRefreshQueue_.isEmpty()) liveRefreshTimer_->start(0);
    else updateLiveRefreshActive();
}

void ProvPanel::enqueueLiveRefreshTarget(const UICommandTarget& t)
{
    const bool wantOnOff = t.onOffElement != 0 && t.onOffAppKeyIndex >= 0;
    const bool wantLightness = t.hasLightness && t.lightingElement() != 0 && t.lightingAppKeyIndex() >= 0;
    const bool wantCtl = t.hasCtl && t.ctlElement != 0 && t.ctlAppKeyIndex >= 0;
    const bool wantHsl = t.hasHsl && t.hslElement != 0 && t.hslAppKeyIndex >= 0;
    if (wantOnOff || wantLightness || wantCtl || wantHsl) liveRefreshQueue_.append(t);
}

void ProvPanel::processLiveRefreshQueue()
{
    for (int handled = 0; handled < kTargetsPerShot && liveRefreshIndex_ < liveRefreshQueue_.size(); ++handled)
        sendLiveStateQueries(liveRefreshQueue_[liveRefreshIndex_++]);
    if (liveRefreshIndex_ < liveRefreshQueue_.size()) {
        liveRefreshTimer_->start(kShotGapMs);
        return;
    }
    liveRefreshQueue_.clear();
    liveRefreshIndex_ = 0;
    updateLiveRefreshActive();
}

bool ProvPanel::sendLiveStateQueries(const UICommandTarget& t)
{
    if (t.isSensorTarget()) return false;
    const bool onOffCandidate = genericController_ && t.onOffElement != 0;
    const bool onOffKeyValid = onOffCandidate && t.onOffAppKeyIndex >= 0;
    const quint16 l = t.lightingElement();
    const int k = t.lightingAppKeyIndex();
    const bool lightnessCandidate = lightingController_ && t.hasLightness && l != 0;
    const bool wantLightness = lightnessCandidate && k >= 0;
    const bool wantCtl = lightingController_ && t.hasCtl && t.ctlElement != 0 && t.ctlAppKeyIndex >= 0;
    const bool wantHsl = lightingController_ && t.hasHsl && t.hslElement != 0 && t.hslAppKeyIndex >= 0;
    if (!onOffCandidate && !lightnessCandidate && !wantCtl && !wantHsl) return false;
    if (!sensorWindowDescriptorGets_.isEmpty() || (configController_ && configController_->isAssignActive())) {
        liveRefreshDeferred_ = true;
        return false;
    }
    bool sent = false;
    if (onOffKeyValid && !pendingOnOffGets_.contains(t.onOffElement) && genericController_->canQuery()) {
        markLiveRefreshActive();
        if (genericController_->requestOnOffState(t.onOffElement, t.onOffAppKeyIndex)) {
            pendingOnOffGets_.insert(t.onOffElement, genericController_->lastOnOffRequest(t.onOffElement));
            emit onOffRowStateChanged(t.onOffElement);  // its row shows the Get under way
            sent = true;
        }
    }
    const bool lightingReady = lightingController_ && lightingController_->canQuery();
    if (wantLightness && !pendingLightnessGets_.contains(l) && lightingReady) {
        markLiveRefreshActive();
        // One Light CTL Get answers both lightness and CTL of a CTL element.
        const bool asked = t.ctlElement != 0 ? lightingController_->requestBrightnessState(t.ctlElement, t.ctlAppKeyIndex)
                                             : lightingController_->requestLightnessState(t.lightnessElement,
                                                                                          t.lightnessAppKeyIndex);
        if (asked) {
            const quint64 get = lightingController_->lastLightingRequest(l);
            pendingLightnessGets_.insert(l, get);
            if (t.ctlElement != 0) pendingCtlGets_.insert(t.ctlElement, get);
            sent = true;
        }
    }
    if (wantCtl && !pendingCtlGets_.contains(t.ctlElement) && lightingReady) {
        markLiveRefreshActive();
        if (lightingController_->requestTemperatureState(t.ctlElement, t.ctlAppKeyIndex)) {
            pendingCtlGets_.insert(t.ctlElement, lightingController_->lastLightingRequest(t.ctlElement));
            sent = true;
        }
    }
    if (wantHsl && !pendingHslGets_.contains(t.hslElement) && lightingReady) {
        markLiveRefreshActive();
        if (lightingController_->requestHslState(t.hslElement, t.hslAppKeyIndex)) {
            pendingHslGets_.insert(t.hslElement, lightingController_->lastLightingRequest(t.hslElement));
            sent = true;
        }
    }
    return sent;
}

void ProvPanel::updateLiveRefreshActive()
{
    const bool active = !pendingOnOffGets_.isEmpty() || !pendingLightnessGets_.isEmpty() ||
                        !pendingCtlGets_.isEmpty() || !pendingHslGets_.isEmpty() || liveRefreshTimer_->isActive() ||
                        liveRefreshStarting_ > 0 ||
                        liveRefreshIndex_ < liveRefreshQueue_.size();
    if (active == liveRefreshActive_) return;
    liveRefreshActive_ = active;
    emit topologyLiveStateRefreshChanged(active);
    refreshOperationStatus();
}

void ProvPanel::resetLiveStateRequests()
{
    liveRefreshTimer_->stop();
    liveRefreshQueue_.clear();
    liveRefreshIndex_ = 0;
    pendingOnOffGets_.clear();
    pendingLightnessGets_.clear();
    pendingCtlGets_.clear();
    pendingHslGets_.clear();
    const QSet<ushort> cutOff = std::exchange(pendingDescriptorGets_, {});
    sensorWindowDescriptorGets_.clear();
    for (ushort element : cutOff) oweSensorWindowDescriptor(element);
    updateLiveRefreshActive();
    if (cutOff.isEmpty()) return;
    // The sensor rows and the window wait for nothing now.
    rebuildTopologyTree(false);
    refreshSensorWindow();
}

void ProvPanel::onSensorStatusReceived(const SniffResp& resp)
{
    if (resp.opcode != kSensorStatusOpcode || !resp.value.isArray()) return;
    const ushort element = resp.srcAddr;
    QHash<quint16, SensorValueText> values = sensorValues_.value(element);
    QList<quint16> ids = sensorDescriptors_.value(element);
    bool idsChanged = false;
    for (const QJsonValue& item : resp.value.toArray()) {
        if (!item.isObject()) continue;
        const QJsonObject o = item.toObject();
        const quint16 id = tree::sensorPropertyIdFromJson(o);
        if (id == 0) continue;
        if (id == kPresenceDetected) {
            bool ok = false;
            const int v = o.value(QStringLiteral("propVal")).toVariant().toString().trimmed().toInt(&ok);
            if (ok) emit meshElementOnOffStateChanged(element, v != 0);
        }
        if (!ids.contains(id)) {
            ids.append(id);
            idsChanged = true;
        }
        values[id] = SensorValueText{tree::sensorPropertyNameFromJson(o), tree::sensorValueText(o)};
    }
    if (!values.isEmpty()) sensorValues_[element] = values;
    if (idsChanged) {
        sensorDescriptors_[element] = ids;
        rebuildTopologyTree(false);
    }
    refreshSensorWindow();
}

void ProvPanel::onDescriptorUpdated(ushort element, const QList<quint16>& ids)
{
    pendingDescriptorGets_.remove(element);
    descriptorFailures_.remove(element);
    sensorWindowDescriptorGets_.remove(element);
    sensorDescriptors_[element] = ids;
    rebuildTopologyTree(false);
    refreshSensorWindow();
}

void ProvPanel::onDescriptorRequestFinished(ushort element, bool ok, int status)
{
    const bool wasPending = pendingDescriptorGets_.contains(element);
    sensorWindowDescriptorGets_.remove(element);
    pendingDescriptorGets_.remove(element);
    // A cancel is the tool's own, not the sensor's answer: no failure of the
    // device, and the window asks again once the port is open.
    if (!ok && status == kModelStatusCancelled) {
        if (wasPending) oweSensorWindowDescriptor(element);
    } else if (!ok) {
        descriptorFailures_[element] = status;
    }
    if (wasPending) rebuildTopologyTree(false);
    refreshSensorWindow();
    if (liveRefreshDeferred_ && sensorWindowDescriptorGets_.isEmpty()) {
        liveRefreshDeferred_ = false;
        QMetaObject::invokeMethod(this, [this] { rebuildTopologyTree(true); }, Qt::QueuedConnection);
    }
}

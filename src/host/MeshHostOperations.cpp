// The host's operations: each copies its arguments into a task for the
// worker, which calls the controller. Results come back through the
// controllers' event callbacks, never as return values.
#include <algorithm>

#include "host/MeshHost.h"

namespace {

constexpr uint8_t kStatusHostRefused = 0xFF;

CfgUiEvent failureOf(uint8_t op) {
    CfgUiEvent e;
    e.op = op;
    return e;
}

std::vector<uint16_t> sortedUnique(std::vector<uint16_t> list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

}  // namespace

std::function<void(std::function<void()>)> MeshHost::poster() {
    return [this](std::function<void()> task) { post(std::move(task)); };
}

// ---- callbacks ----

void MeshHost::setProvUiCallback(std::function<void(const UiEvent&)> callback) {
    provController_.postTask = poster();
    provController_.uiCallback = [this, callback = std::move(callback)](const UiEvent& event) {
        // The end of a run gives advertising reports back to the Transport.
        if (event.kind == UiEventKind::ProvStatus &&
            (event.flags & (ProvFlagTimeout | ProvFlagError | ProvFlagOk)) != 0) {
            dropDongleNetworkFrames_ = false;
            skipDongleNetworkRx_ = false;
        }
        if (callback) callback(event);
    };
}

void MeshHost::setCfgUiCallback(std::function<void(const CfgUiEvent&)> callback) {
    cfgController_.post = poster();
    cfgController_.uiCallback = std::move(callback);
}

void MeshHost::setBatchTtlProgressCallback(
    std::function<void(int32_t done, int32_t total, int32_t failed, bool finished)> callback) {
    cfgController_.post = poster();
    cfgController_.batchProgressCallback = std::move(callback);
}

void MeshHost::setGenericUiCallback(std::function<void(const GenericUiEvent&)> callback) {
    genericController_.setUiCallback(std::move(callback), poster());
}

void MeshHost::setLightingUiCallback(std::function<void(const LightingUiEvent&)> callback) {
    lightingController_.setUiCallback(std::move(callback), poster());
}

void MeshHost::setSensorUiCallback(std::function<void(const SensorUiEvent&)> callback) {
    sensorController_.setUiCallback(std::move(callback), poster());
}

void MeshHost::setVendorStatisticsDataCallback(
    std::function<void(const VendorController::StatisticsDataResult&)> callback) {
    vendorController_.setPoster(poster());
    vendorController_.setStatisticsCallback(std::move(callback));
}

void MeshHost::setVendorClearStatisticsDataCallback(
    std::function<void(const VendorController::ClearStatisticsDataResult&)> callback) {
    vendorController_.setPoster(poster());
    vendorController_.setClearStatisticsCallback(std::move(callback));
}

// ---- idle test and resets ----

bool MeshHost::stackIsIdle() const {
    return !provController_.isActive() && !provController_.isScanning() && !cfgController_.isBusy() &&
           !genericController_.isBusy() && !lightingController_.isBusy() && !sensorController_.isBusy() && !vendorController_.hasPending() &&
           !compositionTimer_ && filterPendingStatus_ == 0;
}

void MeshHost::resetModelControllers() {
    genericController_.reset();
    lightingController_.reset();
    sensorController_.reset();
    vendorController_.reset();  // clears the pending request, then drops the client
}

void MeshHost::cancelCompositionTimer() {
    ++compositionGeneration_;
    if (!compositionTimer_) return;
    transport_.timerManager().cancel(compositionTimer_);
    compositionTimer_.reset();
}

// ---- generic ----

void MeshHost::postAndFlush(std::function<void()> run) {
    post([this, run = std::move(run)] {
        run();
        projectDb_->flush();
    });
}

void MeshHost::genericOnOffGet(uint16_t dst, uint16_t appKeyIndex) {
    postAndFlush([this, dst, appKeyIndex] { genericController_.onOffGet(dst, appKeyIndex); });
}

void MeshHost::genericOnOffSet(uint16_t dst, uint16_t appKeyIndex, bool on) {
    postAndFlush([this, dst, appKeyIndex, on] { genericController_.onOffSet(dst, appKeyIndex, on); });
}

void MeshHost::genericOnOffSetUnack(uint16_t dst, uint16_t appKeyIndex, bool on) {
    postAndFlush([this, dst, appKeyIndex, on] { genericController_.onOffSetUnack(dst, appKeyIndex, on); });
}

void MeshHost::genericOnPowerUpGet(uint16_t dst, uint16_t appKeyIndex) {
    postAndFlush([this, dst, appKeyIndex] { genericController_.onPowerUpGet(dst, appKeyIndex); });
}

void MeshHost::genericOnPowerUpSet(uint16_t dst, uint16_t appKeyIndex, int state) {
    postAndFlush([this, dst, appKeyIndex, state] { genericController_.onPowerUpSet(dst, appKeyIndex, state); });
}

void MeshHost::genericOnPowerUpSetUnack(uint16_t dst, uint16_t appKeyIndex, int state) {
    postAndFlush([this, dst, appKeyIndex, state] { genericController_.onPowerUpSetUnack(dst, appKeyIndex, state); });
}

// ---- lighting ----

void MeshHost::lightLightnessGet(uint16_t dst, uint16_t appKeyIndex) {
    post([this, dst, appKeyIndex] { lightingController_.lightnessGet(dst, appKeyIndex); });
}

void MeshHost::lightLightnessSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness) {
    post([this, dst, appKeyIndex, lightness] { lightingController_.lightnessSet(dst, appKeyIndex, lightness); });
}

void MeshHost::lightLightnessRangeGet(uint16_t dst, uint16_t appKeyIndex) {
    post([this, dst, appKeyIndex] { lightingController_.lightnessRangeGet(dst, appKeyIndex); });
}

void MeshHost::lightLightnessRangeSet(uint16_t dst, uint16_t appKeyIndex, uint16_t min, uint16_t max) {
    post([this, dst, appKeyIndex, min, max] { lightingController_.lightnessRangeSet(dst, appKeyIndex, min, max); });
}

void MeshHost::lightCtlGet(uint16_t dst, uint16_t appKeyIndex) {
    post([this, dst, appKeyIndex] { lightingController_.ctlGet(dst, appKeyIndex); });
}

void MeshHost::lightCtlSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness, uint16_t temperature,
                           int16_t deltaUv) {
    post([this, dst, appKeyIndex, lightness, temperature, deltaUv] {
        lightingController_.ctlSet(dst, appKeyIndex, lightness, temperature, deltaUv);
    });
}

void MeshHost::lightCtlTemperatureGet(uint16_t dst, uint16_t appKeyIndex) {
    post([this, dst, appKeyIndex] { lightingController_.ctlTemperatureGet(dst, appKeyIndex); });
}

void MeshHost::lightCtlTemperatureSet(uint16_t dst, uint16_t appKeyIndex, uint16_t temperature, int16_t deltaUv) {
    post([this, dst, appKeyIndex, temperature, deltaUv] {
        lightingController_.ctlTemperatureSet(dst, appKeyIndex, temperature, deltaUv);
    });
}

void MeshHost::lightCtlTemperatureRangeGet(uint16_t dst, uint16_t appKeyIndex) {
    post([this, dst, appKeyIndex] { lightingController_.ctlTemperatureRangeGet(dst, appKeyIndex); });
}

void MeshHost::lightCtlTemperatureRangeSet(uint16_t dst, uint16_t appKeyIndex, uint16_t min, uint16_t max) {
    post([this, dst, appKeyIndex, min, max] {
        lightingController_.ctlTemperatureRangeSet(dst, appKeyIndex, min, max);
    });
}

void MeshHost::lightHslGet(uint16_t dst, uint16_t appKeyIndex) {
    post([this, dst, appKeyIndex] { lightingController_.hslGet(dst, appKeyIndex); });
}

void MeshHost::lightHslSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness, uint16_t hue,
                           uint16_t saturation) {
    post([this, dst, appKeyIndex, lightness, hue, saturation] {
        lightingController_.hslSet(dst, appKeyIndex, lightness, hue, saturation);
    });
}

void MeshHost::lightLcPropertyGet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId) {
    post([this, dst, appKeyIndex, propertyId] { lightingController_.lcPropertyGet(dst, appKeyIndex, propertyId); });
}

void MeshHost::lightLcPropertySet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId,
                                  const std::vector<uint8_t>& value) {
    // The controller sends it only to a unicast node, with a key the project
    // holds and nothing else in flight.
    post([this, dst, appKeyIndex, propertyId, value] {
        lightingController_.lcPropertySet(dst, appKeyIndex, propertyId, value);
    });
}

// ---- sensor ----

void MeshHost::sensorDescriptorGet(uint16_t dst, uint16_t appKeyIndex) {
    post([this, dst, appKeyIndex] { sensorController_.descriptorGet(dst, appKeyIndex); });
}

void MeshHost::sensorPresentOutputVoltageGet(uint16_t dst, uint16_t appKeyIndex) {
    post([this, dst, appKeyIndex] { sensorController_.presentOutputVoltageGet(dst, appKeyIndex); });
}

void MeshHost::sensorPresentOutputCurrentGet(uint16_t dst, uint16_t appKeyIndex) {
    post([this, dst, appKeyIndex] { sensorController_.presentOutputCurrentGet(dst, appKeyIndex); });
}

void MeshHost::sensorPropertyGet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId) {
    post([this, dst, appKeyIndex, propertyId] { sensorController_.propertyGet(dst, appKeyIndex, propertyId); });
}

void MeshHost::sensorSettingGet(uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId,
                                uint16_t settingPropertyId) {
    post([this, dst, appKeyIndex, sensorPropertyId, settingPropertyId] {
        sensorController_.settingGet(dst, appKeyIndex, sensorPropertyId, settingPropertyId);
    });
}

void MeshHost::sensorSettingSet(uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId,
                                uint16_t settingPropertyId, const std::vector<uint8_t>& value) {
    post([this, dst, appKeyIndex, sensorPropertyId, settingPropertyId, value] {
        sensorController_.settingSet(dst, appKeyIndex, sensorPropertyId, settingPropertyId, value);
    });
}

void MeshHost::cancelLiveControlRequests() {
    post([this] { cancelLiveControllers(); });
}

// Every request dropped here ends with a Fail for whoever sent it.
void MeshHost::cancelLiveControllers() {
    genericController_.cancelAll();
    lightingController_.cancelAll();
    sensorController_.cancelAll();
}

// ---- vendor ----
// An empty per-request callback: results go to the controller-level callbacks.

void MeshHost::vendorRequestStatisticsData(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac,
                                           uint16_t vendorCompanyId, bool useSetDataStartByte) {
    post([this, dst, appKeyIndex, mac, vendorCompanyId, useSetDataStartByte] {
        vendorController_.requestStatisticsData(dst, appKeyIndex, mac, nullptr, vendorCompanyId,
                                                useSetDataStartByte);
    });
}

void MeshHost::vendorClearStatisticsData(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac,
                                         uint16_t vendorCompanyId, bool useGetDataStartByte) {
    post([this, dst, appKeyIndex, mac, vendorCompanyId, useGetDataStartByte] {
        vendorController_.clearStatisticsData(dst, appKeyIndex, mac, nullptr, vendorCompanyId, useGetDataStartByte);
    });
}

void MeshHost::vendorClearAllStatisticsData(uint16_t dst, uint16_t appKeyIndex, uint16_t vendorCompanyId,
                                            bool useGetDataStartByte) {
    post([this, dst, appKeyIndex, vendorCompanyId, useGetDataStartByte] {
        vendorController_.clearAllStatisticsData(dst, appKeyIndex, nullptr, vendorCompanyId, useGetDataStartByte);
    });
}

void MeshHost::vendorEnterFirmwareUpdateMode(uint16_t dst, uint16_t appKeyIndex, uint16_t vendorCompanyId,
                                             uint8_t eraseBlocks, uint8_t startBlock) {
    post([this, dst, appKeyIndex, vendorCompanyId, eraseBlocks, startBlock] {
        vendorController_.enterFirmwareUpdateMode(dst, appKeyIndex, vendorCompanyId, eraseBlocks, startBlock);
    });
}

void MeshHost::cancelVendorRequests() {
    post([this] { vendorController_.reset(); });
}

// ---- configuration ----

void MeshHost::reportConfigFailure(CfgUiEvent failure) {
    failure.phase = CfgPhase::Fail;
    failure.unicast = cfgController_.selectedUnicast();
    failure.status = kStatusHostRefused;
    if (cfgController_.uiCallback) cfgController_.uiCallback(failure);
}

void MeshHost::runConfigWhenGattProxyFilterReady(std::function<void()> run, CfgUiEvent failure) {
    if (!run) return;
    if (!useGatt_.load()) return run();
    if (!proxyConnected()) return reportConfigFailure(failure);
    if (filterReady_) return run();
    if (!filterDelayTimer_ && filterPendingStatus_ < 1 && filterTarget_ != 0) {
        requestGattProxyFilter(filterTarget_, false);
    }
    whenGattProxyFilterReady(filterGeneration_, [this, run = std::move(run), failure](bool ready) {
        if (ready) {
            run();
        } else {
            reportConfigFailure(failure);
        }
    });
}

void MeshHost::runCompositionGetWhenGattProxyFilterReady() {
    runConfigWhenGattProxyFilterReady([this] { cfgController_.compositionGet(); },
                                      failureOf(CfgOp::CompositionGet));
}

void MeshHost::gated(CfgUiEvent failure, std::function<void()> run) {
    post([this, failure, run = std::move(run)]() mutable {
        runConfigWhenGattProxyFilterReady(std::move(run), failure);
    });
}

void MeshHost::cfgSelectNode(uint16_t node) {
    post([this, node] {
        if (useGatt_.load() && proxyConnected()) requestGattProxyFilter(node, false);
        cfgController_.selectNode(node);
    });
}

void MeshHost::cfgCompositionGet() {
    post([this] { runCompositionGetWhenGattProxyFilterReady(); });
}

void MeshHost::cfgCompositionGetAfterDelay(int delayMs) {
    post([this, delayMs] {
        cancelCompositionTimer();
        const uint64_t request = compositionGeneration_;
        compositionTimer_ = transport_.timerManager().schedule(delayMs > 0 ? static_cast<uint64_t>(delayMs) : 0,
                                                               [this, request] {
                                                                   post([this, request] {
                                                                       if (compositionGeneration_ != request) return;
                                                                       compositionTimer_.reset();
                                                                       runCompositionGetWhenGattProxyFilterReady();
                                                                   });
                                                               });
    });
}

void MeshHost::cancelDelayedCfgCompositionGet() {
    post([this] { cancelCompositionTimer(); });
}

void MeshHost::cfgAppKeyAdd(uint16_t netKeyIndex, uint16_t appKeyIndex) {
    CfgUiEvent failure = failureOf(CfgOp::AppKeyAdd);
    failure.netKeyIndex = netKeyIndex;
    failure.appKeyIndex = appKeyIndex;
    gated(failure, [this, netKeyIndex, appKeyIndex] { cfgController_.appKeyAdd(netKeyIndex, appKeyIndex); });
}

void MeshHost::cfgAppKeyDelete(uint16_t netKeyIndex, uint16_t appKeyIndex) {
    CfgUiEvent failure = failureOf(CfgOp::AppKeyDelete);
    failure.netKeyIndex = netKeyIndex;
    failure.appKeyIndex = appKeyIndex;
    gated(failure, [this, netKeyIndex, appKeyIndex] { cfgController_.appKeyDelete(netKeyIndex, appKeyIndex); });
}

void MeshHost::cfgModelAppBind(uint16_t element, uint32_t modelId, uint16_t appKeyIndex) {
    CfgUiEvent failure = failureOf(CfgOp::ModelAppBind);
    failure.elementAddress = element;
    failure.modelId = modelId;
    failure.appKeyIndex = appKeyIndex;
    gated(failure, [this, element, modelId, appKeyIndex] {
        cfgController_.modelAppBind(element, modelId, appKeyIndex);
    });
}

void MeshHost::cfgModelAppUnbind(uint16_t element, uint32_t modelId, uint16_t appKeyIndex) {
    CfgUiEvent failure = failureOf(CfgOp::ModelAppUnbind);
    failure.elementAddress = element;
    failure.modelId = modelId;
    failure.appKeyIndex = appKeyIndex;
    gated(failure, [this, element, modelId, appKeyIndex] {
        cfgController_.modelAppUnbind(element, modelId, appKeyIndex);
    });
}

void MeshHost::cfgModelSubAdd(uint16_t element, uint32_t modelId, uint16_t address) {
    CfgUiEvent failure = failureOf(CfgOp::SubAdd);
    failure.elementAddress = element;
    failure.modelId = modelId;
    failure.address = address;
    gated(failure, [this, element, modelId, address] { cfgController_.modelSubAdd(element, modelId, address); });
}

void MeshHost::cfgModelSubDel(uint16_t element, uint32_t modelId, uint16_t address) {
    CfgUiEvent failure = failureOf(CfgOp::SubDelete);
    failure.elementAddress = element;
    failure.modelId = modelId;
    failure.address = address;
    gated(failure, [this, element, modelId, address] { cfgController_.modelSubDelete(element, modelId, address); });
}

void MeshHost::cfgModelPublicationSet(uint16_t element, uint16_t publishAddress, uint16_t appKeyIndex, uint8_t ttl,
                                      uint8_t period, uint8_t retransmit, uint32_t modelId) {
    CfgUiEvent failure = failureOf(CfgOp::PubSet);
    failure.elementAddress = element;
    failure.modelId = modelId;
    failure.appKeyIndex = appKeyIndex;
    failure.address = publishAddress;
    gated(failure, [this, element, publishAddress, appKeyIndex, ttl, period, retransmit, modelId] {
        cfgController_.modelPublicationSet(element, publishAddress, appKeyIndex, ttl, period, retransmit, modelId);
    });
}

void MeshHost::cfgGattProxyGet() {
    gated(failureOf(CfgOp::GattProxyGet), [this] { cfgController_.gattProxyGet(); });
}

void MeshHost::cfgGattProxySet(uint8_t state) {
    gated(failureOf(CfgOp::GattProxySet), [this, state] { cfgController_.gattProxySet(state); });
}

void MeshHost::cfgNodeReset() {
    gated(failureOf(CfgOp::NodeReset), [this] { cfgController_.nodeReset(); });
}

void MeshHost::batchSetPublicationTtl(uint8_t ttl) {
    post([this, ttl] { cfgController_.batchSetPublicationTtl(ttl); });
}

// ---- listen groups ----

void MeshHost::applyLocalListenGroups(const std::vector<uint16_t>& extra, bool save) {
    std::vector<uint16_t> wanted;
    auto add = [&wanted](uint16_t address) {
        if (address != 0 && std::find(wanted.begin(), wanted.end(), address) == wanted.end()) {
            wanted.push_back(address);
        }
    };
    for (const GroupRecord& group : projectDb_->listGroups()) add(group.address);
    for (uint16_t address : extra) add(address);
    if (sortedUnique(wanted) == sortedUnique(projectDb_->listenGroups())) return;
    projectDb_->setListenGroups(wanted);
    if (!save) return;
    projectDb_->flush();
    // The proxy must forward traffic for the new groups too.
    if (useGatt_.load() && proxyConnected()) requestGattProxyFilter(filterTarget_, true);
}

void MeshHost::setLocalListenGroups(const std::vector<uint16_t>& extra) {
    post([this, extra] { applyLocalListenGroups(extra, true); });
}

void MeshHost::syncListenGroupsFromStore() {
    if (!projectDb_->hasLocalNode()) return;
    applyLocalListenGroups({}, false);
}

// ---- scanning and provisioning ----

void MeshHost::scanStart() {
    post([this] {
        dropDongleNetworkFrames_ = false;
        skipDongleNetworkRx_ = false;
        prepareProvisioningBearerSwitch();
        provController_.setScanning(true);
        provController_.syncBearerMode();
        provController_.ensureScanner();
        provController_.clearFoundDevices();
        if (IUnprovScanner* scanner = provController_.scanner()) {
            scanner->clearResults();
            scanner->startScan();
        }
    });
}

void MeshHost::scanStop() {
    post([this] {
        dropDongleNetworkFrames_ = false;
        skipDongleNetworkRx_ = false;
        provController_.setScanning(false);
        provController_.syncBearerMode();
        provController_.ensureScanner();
        if (IUnprovScanner* scanner = provController_.scanner()) scanner->stopScan();
    });
}

void MeshHost::provisionDevice(const FoundDevice& device, uint16_t netKeyIndex, uint8_t requestLinkId) {
    post([this, device, netKeyIndex, requestLinkId] {
        prepareProvisioningBearerSwitch();
        // The dongle runs PB-ADV itself: its advertising reports are not for the Transport meanwhile.
        const bool overDongle = !useGatt_.load();
        dropDongleNetworkFrames_ = overDongle;
        skipDongleNetworkRx_ = overDongle;
        provController_.provisionDevice(device, netKeyIndex, requestLinkId);
    });
}

void MeshHost::provisionByIndex(uint64_t index, uint16_t netKeyIndex, uint8_t requestLinkId) {
    post([this, index, netKeyIndex, requestLinkId] {
        prepareProvisioningBearerSwitch();
        const bool overDongle = !useGatt_.load();
        dropDongleNetworkFrames_ = overDongle;
        skipDongleNetworkRx_ = overDongle;
        provController_.provisionByIndex(index, netKeyIndex, requestLinkId);
    });
}

void MeshHost::provExit() {
    post([this] {
        dropDongleNetworkFrames_ = false;
        skipDongleNetworkRx_ = false;
        provController_.exitProvisioning();
    });
}

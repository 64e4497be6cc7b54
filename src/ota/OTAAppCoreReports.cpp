// What the two runners report to the engine, and the queue of devices.
#include <cstdio>

#include "ota/OTAAppCore.h"

namespace {

constexpr uint32_t kStartAddress = 0x7000;

std::string hexBytes(const uint8_t* bytes, std::size_t n) {
    std::string text;
    char hex[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        text += hex;
    }
    return text;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) { return hexBytes(bytes.data(), bytes.size()); }

}  // namespace

// ---- operations posted from the caller's thread ----

void OTAAppCore::startEligibleScan() {
    post([this] {
        message("Start scan");
        runner->start();
    });
}

void OTAAppCore::stopEligibleScan() {
    post([this] { runner->stopScan(); });
}

void OTAAppCore::startOta(const std::vector<OtaDevice>& list) {
    post([this, list] {
        devices = list;
        nextDevice = 0;
        queueRunning = !list.empty();
        deviceFinished = false;
        if (list.empty()) {
            message("Not founded any devices ");
            return;
        }
        startNextEligibleOta();
    });
}

void OTAAppCore::startNextEligibleOta() {
    if (nextDevice >= devices.size()) {
        queueRunning = false;
        deviceFinished = false;
        return;
    }
    const OtaDevice device = devices[nextDevice++];
    if (device.address.size() != 6) {
        post([this] { startNextEligibleOta(); });
        return;
    }
    message("Connecting to device : mac " + hexBytes(device.address));
    if (runner->currentState() != OtaRunnerState::Idle) {
        log("connectAndOTA: connect request failed");
        queueRunning = false;
        deviceFinished = false;
        return;
    }
    runner->connect(device);
}

// ---- upload runner ----

void OTAAppCore::onOtaStateChanged(uint32_t state) {
    log("OTA state: " + std::to_string(state));
    if (sink) sink->onUploadState(state);
}

void OTAAppCore::onOtaProgress(const OtaProgress& p) {
    log("OTA Progress send bytes: " + std::to_string(p.sent) + " total bytes: " + std::to_string(p.total) + "\n");
    if (sink) sink->onUploadProgress(p);
}

void OTAAppCore::onOtaDone() {
    log("OTA DONE\n ");
    message("The firmware has been successfully loaded. The device will automatically disconnect.");
    deviceFinished = true;
    if (sink) sink->onUploadDone();
}

void OTAAppCore::onOtaFailed(const std::string& reason) {
    log("OTA FAILED: " + reason + "\n");
    deviceFinished = true;
    if (sink) sink->onUploadFailed(reason);
    // A link lost mid-upload has already brought the runner back to idle, so
    // no later idle report would start the next device.
    if (queueRunning && runner->currentState() == OtaRunnerState::Idle) {
        deviceFinished = false;
        post([this] { startNextEligibleOta(); });
    }
}

// ---- central runner ----

void OTAAppCore::onRunnerStateChanged(OtaRunnerState state) {
    if (sink) sink->onRunnerStateReport(state);
    // The next device starts once the runner is back to idle after an upload ended.
    if (state == OtaRunnerState::Idle && queueRunning && deviceFinished) {
        deviceFinished = false;
        post([this] { startNextEligibleOta(); });
    }
}

void OTAAppCore::onRunnerFailed(const std::string& text) {
    log("RUNNER FAILED: " + text);
    message("Failed.The device will disconnect. reason: " + text);
    if (sink) sink->onRunnerFailure(text);
}

void OTAAppCore::onRunnerDeviceFound(const OtaDevice& device) {
    if (device.address.size() != 6) return;
    if (sink) sink->onEligibleDeviceFound(device);
    message("Found device : mac " + hexBytes(device.address));
}

void OTAAppCore::onRunnerScanFinished(const std::vector<OtaDevice>& list) {
    if (sink) sink->onEligibleScanFinished(list);
    const std::vector<OtaDevice>& found = runner->foundDevices();
    if (found.empty()) {
        message("Not founded any devices ");
        return;
    }
    for (const OtaDevice& d : found)
        if (d.address.size() == 6) message("Found device : mac " + hexBytes(d.address));
}

void OTAAppCore::onRunnerConnected() {
    log("RUNNER DONE Device founded and connected ");
    message("The device is connected");
    const OtaLinkInfo info = runner->linkInfo();
    const std::vector<GattService> database = runner->database();
    std::array<uint8_t, 6> msbFirst{};
    std::copy(info.peerAddress.rbegin(), info.peerAddress.rend(), msbFirst.begin());
    log("[MacAddr: ] " + hexBytes(msbFirst.data(), msbFirst.size()));

    OtaHandles h;
    if (!findOtaHandles(database, h)) {
        log("OTA handles NOT found");
        return;  // the device stays connected; no upload
    }
    log("OTA handles found");
    char line[96];
    std::snprintf(line, sizeof line, "CTRL=0x%04X DATA=0x%04X REBOOT=0x%04X CCCD=0x%04X", h.ctrl, h.data, h.reboot,
                  h.cccd);
    log(line);

    std::vector<uint8_t> image;
    {
        std::lock_guard lock(firmwareMutex);
        image = firmware;
    }
    if (image.empty()) {
        message("not any firmware found");
        log("not any firmware found");
        return;
    }
    message("Start firmware download");
    if (!uploader->canStart()) return;
    uploader->configure(BleOtaUploader::Settings{}, h.ctrl, h.data, h.reboot, h.cccd, info.handle, kStartAddress,
                        std::move(image));
    uploader->start();
}

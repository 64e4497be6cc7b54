// What the two runners report to the engine, and the queue of devices.
#include <cstdio>

#include "ota/OTAAppCore.h"

namespace {

constexpr uint32_t kStartAddress = 0x7000;
// How long a device that confirmed its reboot has to leave by itself before
// it is disconnected.
constexpr uint32_t kRebootLeaveMs = 5000;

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
        deviceInFlight = false;
        if (list.empty()) {
            message("Not founded any devices ");
            return;
        }
        startNextEligibleOta();
    });
}

void OTAAppCore::stopOta() {
    post([this] {
        const bool wasRunning = queueRunning;
        queueRunning = false;
        deviceFinished = false;
        deviceInFlight = false;
        devices.clear();
        if (!wasRunning) return;
        uploader->abort();
        runner->release(0);
    });
}

void OTAAppCore::startNextEligibleOta() {
    if (!queueRunning) return;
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
    if (!runner->isFree()) {
        // The device before (of an earlier run) is still being let go: this
        // one starts once the runner is back to idle.
        log("connectAndOTA: waiting for the runner");
        --nextDevice;
        deviceFinished = true;
        runner->release(0);
        return;
    }
    message("Connecting to device : mac " + hexBytes(device.address));
    deviceInFlight = true;
    runner->connect(device);
}

void OTAAppCore::finishDevice(uint32_t graceMs) {
    if (!queueRunning || !deviceInFlight) return;
    deviceInFlight = false;
    deviceFinished = true;
    // Posted: the runner may be inside the call that reported the end.
    post([this, graceMs] { moveOnWhenFree(graceMs); });
}

void OTAAppCore::moveOnWhenFree(uint32_t graceMs) {
    if (!queueRunning || !deviceFinished) return;  // already moved on
    if (runner->currentState() == OtaRunnerState::Idle) {
        deviceFinished = false;
        startNextEligibleOta();
        return;
    }
    // Its return to idle starts the next device.
    runner->release(graceMs);
}

void OTAAppCore::onLineLost() {
    const std::string reason = dongleLostNotice(portNumber);
    log("[IO] " + reason);
    passThrough = false;  // the dongle can no longer be told anything
    queueRunning = false;
    deviceFinished = false;
    deviceInFlight = false;
    devices.clear();
    uploader->abort();
    runner->drop();
    notify([&](IAppEvents& s) { s.onDongleLost(reason); });
}

void OTAAppCore::failDevice(const std::string& text) {
    // Through the runner, so that the failure is reported as its own and the
    // link is let go.
    post([this, text] {
        if (queueRunning && deviceInFlight) runner->fail(text);
    });
}

// ---- upload runner ----

void OTAAppCore::onOtaStateChanged(uint32_t state) {
    log("OTA state: " + std::to_string(state));
    notify([state](IAppEvents& s) { s.onUploadState(state); });
}

void OTAAppCore::onOtaProgress(const OtaProgress& p) {
    log("OTA Progress send bytes: " + std::to_string(p.sent) + " total bytes: " + std::to_string(p.total) + "\n");
    notify([&p](IAppEvents& s) { s.onUploadProgress(p); });
}

void OTAAppCore::onOtaDone() {
    log("OTA DONE\n ");
    message("The firmware has been successfully loaded. The device will automatically disconnect.");
    notify([](IAppEvents& s) { s.onUploadDone(); });
    finishDevice(kRebootLeaveMs);
}

void OTAAppCore::onOtaFailed(const std::string& reason) {
    log("OTA FAILED: " + reason + "\n");
    notify([&](IAppEvents& s) { s.onUploadFailed(reason); });
    // A device that is still connected is let go at once.
    finishDevice(0);
}

// ---- central runner ----

void OTAAppCore::onRunnerStateChanged(OtaRunnerState state) {
    notify([state](IAppEvents& s) { s.onRunnerStateReport(state); });
    // The next device starts once the runner is back to idle after an upload ended.
    if (state == OtaRunnerState::Idle && queueRunning && deviceFinished) {
        deviceFinished = false;
        post([this] { startNextEligibleOta(); });
    }
}

void OTAAppCore::onRunnerFailed(const std::string& text) {
    log("RUNNER FAILED: " + text);
    message("Failed.The device will disconnect. reason: " + text);
    notify([&](IAppEvents& s) { s.onRunnerFailure(text); });
    // A link lost during an upload ends in the upload's own failure; any
    // other runner failure ends the current device here.
    const bool lostDuringUpload = uploader->running() && (text == "GapDisconnected" || text == "Disconnect complete");
    if (!lostDuringUpload) finishDevice(0);
}

void OTAAppCore::onRunnerDeviceFound(const OtaDevice& device) {
    if (device.address.size() != 6) return;
    notify([&](IAppEvents& s) { s.onEligibleDeviceFound(device); });
    message("Found device : mac " + hexBytes(device.address));
}

void OTAAppCore::onRunnerScanFinished(const std::vector<OtaDevice>& list) {
    notify([&](IAppEvents& s) { s.onEligibleScanFinished(list); });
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
        failDevice("ota service not found");
        return;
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
        failDevice("not any firmware found");
        return;
    }
    message("Start firmware download");
    const bool started = uploader->configure(BleOtaUploader::Settings{}, h.ctrl, h.data, h.reboot, h.cccd, info.handle,
                                             kStartAddress, std::move(image)) &&
                         uploader->start();
    if (!started) failDevice("upload could not start");
}

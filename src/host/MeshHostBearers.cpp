// Bearer input and output: the dongle's open and close, its receive path
// through the worker, advertising reports for the Transport, and access
// messages going up to the wrapper.
#include <QDebug>
#include <QString>

#include "access/StatusDecoders.h"
#include "bearers/SerialFrame.h"
#include "host/MeshHost.h"

namespace {

// The advertising report of a 0x00 frame: six bytes the host does not read,
// the AD structure's type and data, four more bytes, and the RSSI last.
constexpr std::size_t kAdvReportDataOffset = 8;
constexpr std::size_t kAdvReportOverhead = 13;
constexpr uint8_t kDongleStartMeshCommand = 0x01;
constexpr uint8_t kDongleStartMeshPayload = 0x01;

constexpr uint32_t kOpSensorStatus = 0x52;
constexpr uint16_t kPropertyPresenceDetected = 0x004D;

// The PDU type the Transport takes for a mesh AD type; -1 for other AD types.
int pduTypeOfAdType(uint8_t adType) {
    switch (adType) {
    case 0x29: return 3;  // provisioning PDU
    case 0x2A: return 0;  // network PDU
    case 0x2B: return 1;  // mesh beacon
    default: return -1;
    }
}

}  // namespace

void MeshHost::openIoAsync(int port, std::function<void(bool)> done) {
    post([this, port, done = std::move(done)] {
        const bool ok = openIo(port);
        if (done) done(ok);
    });
}

bool MeshHost::openIo(int port) {
    if (useGatt_.load()) return false;
    if (dongleBearer_ && dongleBearer_->isOpen()) {
        activeBearer_ = dongleBearer_.get();
        return true;
    }
    const uint64_t generation = ++ioGeneration_;
    dongleRxEnabled_ = true;
    const bool ok = dongleBearer_ && ComDongleIo::open(
                                         *dongleBearer_, port,
                                         [this, generation](const uint8_t* data, std::size_t n) {
                                             onDongleFrame(generation, data, n);
                                         },
                                         [this, generation] {
                                             // A line of an earlier opening is nobody's business now.
                                             if (ioGeneration_.load() != generation) return;
                                             if (dongleLostCallback_) dongleLostCallback_();
                                         });
    if (!ok) {
        dongleRxEnabled_ = false;
        activeBearer_ = nullptr;
        return false;
    }
    dongleBearer_->sendCommand(kDongleStartMeshCommand, &kDongleStartMeshPayload, 1);
    activeBearer_ = dongleBearer_.get();
    provController_.sendDongleCommand = [this](uint8_t command, const uint8_t* payload, std::size_t n) {
        if (dongleBearer_ && dongleBearer_->isOpen()) dongleBearer_->sendCommand(command, payload, n);
    };
    return true;
}

void MeshHost::onDongleFrame(uint64_t openGeneration, const uint8_t* data, std::size_t length) {
    // Serial reader thread: copy, then leave every decision to the worker,
    // where it is ordered with the bearer changes that tasks make.
    if (length != 0 && data[0] == dongle_cmd::AdvReport && dropDongleNetworkFrames_.load()) return;
    std::vector<uint8_t> frame(data, data + length);
    const uint64_t epoch = worker_.rxEpoch();
    post([this, openGeneration, epoch, frame = std::move(frame)] {
        if (ioGeneration_.load() != openGeneration || worker_.rxEpoch() != epoch || !dongleRxEnabled_.load()) {
            return;
        }
        pushRxFrame(frame.data(), frame.size());
    });
}

void MeshHost::pushRxFrame(const uint8_t* data, std::size_t length) { worker_.pushRxFrame(data, length); }

void MeshHost::dispatchRxFrame(std::vector<uint8_t>& frame) {
    if (frame.size() < 2) return;
    if (frame[1] < 2 || frame[1] != frame.size()) return;
    if (frame[0] == dongle_cmd::AdvReport && !skipDongleNetworkRx_.load()) {
        // Too short to hold an AD type: nobody may read it, not even the listener.
        if (frame.size() < kAdvReportOverhead + 1) return;
        if (networkReceiver_) {
            networkReceiver_(frame.data() + kAdvReportDataOffset,
                             static_cast<unsigned>(frame[1] - kAdvReportOverhead),
                             static_cast<int8_t>(frame.back()));
        }
    }
    if (frameListener_) frameListener_(frame);
}

void MeshHost::submitAdvertisingReport(uint8_t* data, unsigned length, int8_t rssi) {
    if (length < 2) return;
    const int pduType = pduTypeOfAdType(data[0]);
    if (pduType < 0) return;
    handOverToTransport(data + 1, length - 1, static_cast<uint8_t>(pduType), true, rssi);
}

void MeshHost::handOverToTransport(const uint8_t* data, unsigned length, uint8_t pduType, bool fromAdvertising,
                                   int8_t rssi) {
    if (networkRxTap_) networkRxTap_(data, length, pduType, fromAdvertising, rssi);
    transport_.handleNetworkRxRaw(data, length, pduType, fromAdvertising, rssi);
}

void MeshHost::closeIoAsync(std::function<void()> done) {
    if (useGatt_.load()) {
        closeBearers();
        if (done) done();
        return;
    }
    post([this, done = std::move(done)] {
        dongleRxEnabled_ = false;
        if (dongleBearer_) dongleBearer_->close();
        IMeshBearerIo* dongle = dongleBearer_.get();
        activeBearer_.compare_exchange_strong(dongle, nullptr);
        if (done) done();
    });
}

void MeshHost::closeBearers() {
    ++ioGeneration_;
    dongleRxEnabled_ = false;
    if (dongleBearer_) dongleBearer_->close();
    if (gattBearer_) gattBearer_->proxy().close();
    activeBearer_ = nullptr;
    proxyNode_ = 0;
    onFilterThread([this] { closeGattProxyFilter(); });
}

void MeshHost::prepareProvisioningBearerSwitch() {
    if (!useGatt_.load()) return;
    log("[GATT] preparing provisioning bearer switch\n");
    ++ioGeneration_;
    dongleRxEnabled_ = false;
    activeBearer_ = nullptr;
    cfgController_.reset();
    cancelLiveControllers();
    resetModelControllers();
    cancelCompositionTimer();
    proxyNode_ = 0;
    closeGattProxyFilter();
    transport_.reset();
    if (gattBearer_) gattBearer_->proxy().closeAndWait();
    if (dongleBearer_ && dongleBearer_->isOpen()) dongleBearer_->close();
    log("[GATT] provisioning bearer switch ready\n");
}

void MeshHost::handleAccessRx(const AccessRxEvent& event) {
    logPresence(event);
    if (accessRxCallback_) accessRxCallback_(event);
}

void MeshHost::logPresence(const AccessRxEvent& event) {
    if (event.companyId != 0 || event.opcode != kOpSensorStatus) return;
    SensorStatus status;
    if (!parseSensorStatus(event.params.data(), event.params.size(), status)) return;
    for (const SensorValue& value : status.values) {
        if (value.propertyId != kPropertyPresenceDetected || value.raw.empty()) continue;
        bool detected = false;
        for (uint8_t b : value.raw) detected = detected || b != 0;
        qDebug().noquote() << QStringLiteral("[PRESENCE] src=0x%1 dst=0x%2 %3")
                                  .arg(event.src, 4, 16, QLatin1Char('0'))
                                  .arg(event.dst, 4, 16, QLatin1Char('0'))
                                  .arg(detected ? QStringLiteral("DETECTED") : QStringLiteral("CLEARED"));
    }
}

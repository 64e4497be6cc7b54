#include "bearers/GattPbGattBearer.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "bearers/BleWorker.h"
#include "bearers/GattLink.h"
#include "bearers/GattText.h"
#include "bearers/ProxyPduSar.h"
#include "platform/ble/MeshUuids.h"

namespace ble = platform::ble;

namespace {
constexpr int kClosedChunk = 19;
}

struct GattPbGattBearer::State {
    explicit State(std::shared_ptr<ble::BleAdapter> a) : adapter(std::move(a)) {}

    std::shared_ptr<ble::BleAdapter> adapter;
    BleWorker worker;

    mutable std::mutex mutex;  // the state mutex; never held across a radio call or a callback
    std::function<void(const std::vector<uint8_t>&)> pduCallback;
    std::function<void(const std::string&)> writeFailedCallback;
    std::string lastError;
    proxypdu::Reassembler rx{proxypdu::Reassembler::Rule::PbGatt};
    GattLink link;
    std::shared_ptr<ble::BleDevice> opening;  // the device an open is connecting, under the mutex

    std::atomic<bool> isOpen{false};
    std::atomic<int> maxChunk{kClosedChunk};
    std::atomic<uint64_t> generation{0};  // moves on with every close
    // Moves on with close, closeAndWait and the destructor: an open queued before
    // them is abandoned, also when it has not started yet.
    std::atomic<uint64_t> taskGeneration{0};

    void setLastError(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        lastError = text;
    }
    void setOpening(std::shared_ptr<ble::BleDevice> device) {
        std::lock_guard<std::mutex> lock(mutex);
        opening = std::move(device);
    }
    // Any thread: a connection attempt under way ends now (as a failure of its open),
    // an open still queued will not start one, and a write in flight on the open link
    // is abandoned (its service closed).
    void abandonRunning() {
        ++taskGeneration;
        std::shared_ptr<ble::BleDevice> device;
        std::shared_ptr<ble::GattDeviceService> service;
        {
            std::lock_guard<std::mutex> lock(mutex);
            device = std::exchange(opening, nullptr);
            service = link.service;
        }
        if (device) ignoringBleErrors([&] { device->close(); });
        if (service) ignoringBleErrors([&] { service->close(); });
    }

    void openOnWorker(const std::weak_ptr<State>& self, const FoundDevice& found,
                      const std::function<void(bool, const std::string&)>& done, uint64_t task);
    void closeOnWorker();
    void releaseConnection();
    // `task`: the task generation when the PDU was queued.
    void sendOnWorker(const std::vector<uint8_t>& pdu, uint64_t task);
    void onValueChanged(uint64_t gen, const std::vector<uint8_t>& value);
};

void GattPbGattBearer::State::openOnWorker(const std::weak_ptr<State>& self, const FoundDevice& found,
                                           const std::function<void(bool, const std::string&)>& done, uint64_t task) {
    const std::string cancelledText = "The connection attempt was cancelled.";
    // A close came after this open was queued: it connects nothing, and still reports.
    const auto cancelled = [&] { return task != taskGeneration.load(); };
    if (cancelled()) {
        gattLog(QStringLiteral("[PB-GATT] open cancelled before it started"));
        if (done) done(false, cancelledText);
        return;
    }
    closeOnWorker();
    setLastError({});

    const uint64_t address = addressFromMac(found.mac.data());
    const QString name = trimmedText(found.name);
    gattLog(QStringLiteral("[PB-GATT] open start name=\"%1\" mac=%2 btAddr=%3")
                .arg(name.isEmpty() ? QStringLiteral("(unnamed)") : name, formatAddressMac(address),
                     formatAddressHex(address)));
    auto fail = [&](const std::string& text) {
        setOpening(nullptr);
        setLastError(text);
        if (done) done(false, text);
    };
    if (address == 0) {
        fail("Selected device has an invalid Bluetooth address.");
        return;
    }

    const char* stage = "device_lookup";
    GattLink made;  // what this attempt has obtained so far
    try {
        made.device = adapter->deviceFromAddress(address);
        if (!made.device) return fail("Failed to open the selected BLE device.");
        setOpening(made.device);  // before the check, so that a close either sees it or is seen
        if (cancelled()) {
            releaseGattLink(std::exchange(made, {}));
            return fail(cancelledText);
        }

        stage = "service_discovery";
        auto services =
            made.device->servicesForUuid(ble::Uuid::fromShortId(ble::kMeshProvisioningService), ble::CacheMode::Cached);
        if (services.status != ble::GattCommunicationStatus::Success || services.services.empty()) {
            const std::string text = "Mesh Provisioning service was not found on the selected device.";
            if (!services.error.empty())
                gattLog(QStringLiteral("[PB-GATT] connect failed btAddr=%1 error=\"%2\"")
                            .arg(formatAddressHex(address), QString::fromStdString(services.error)));
            return fail(services.error.empty() ? text : services.error);
        }
        made.service = services.services.front();

        stage = "characteristic_discovery";
        auto inResult =
            made.service->characteristicsForUuid(ble::Uuid::fromShortId(ble::kMeshProvisioningDataIn), ble::CacheMode::Cached);
        auto outResult =
            made.service->characteristicsForUuid(ble::Uuid::fromShortId(ble::kMeshProvisioningDataOut), ble::CacheMode::Cached);
        if (inResult.status != ble::GattCommunicationStatus::Success ||
            outResult.status != ble::GattCommunicationStatus::Success || inResult.characteristics.empty() ||
            outResult.characteristics.empty())
            return fail("Mesh Provisioning service is missing required data characteristics.");
        made.dataIn = inResult.characteristics.front();
        made.dataOut = outResult.characteristics.front();

        const uint64_t gen = generation.load();
        made.valueToken = made.dataOut->addValueChanged([self, gen](const std::vector<uint8_t>& value) {
            if (auto s = self.lock()) s->onValueChanged(gen, value);
        });
        made.valueRegistered = true;
        std::weak_ptr<ble::BleDevice> weakDev = made.device;
        made.statusToken = made.device->addConnectionStatusChanged([self, gen, weakDev](ble::ConnectionStatus status) {
            auto s = self.lock();
            if (!s) return;
            if (auto d = weakDev.lock()) status = d->connectionStatus();
            if (status == ble::ConnectionStatus::Connected || gen != s->generation.load()) return;
            s->worker.post([raw = s.get(), gen] {
                if (gen != raw->generation.load()) return;
                raw->setLastError("PB-GATT disconnected.");
                raw->closeOnWorker();
            });
        });
        made.statusRegistered = true;

        stage = "enable_notifications";
        auto status = made.dataOut->writeCccd(ble::CccdValue::Notify);
        if (status != ble::GattCommunicationStatus::Success && !cancelled())
            status = made.dataOut->writeCccd(ble::CccdValue::Indicate);
        if (cancelled()) {
            releaseGattLink(std::exchange(made, {}));
            return fail(cancelledText);
        }
        if (status != ble::GattCommunicationStatus::Success) {
            removeLinkHandlers(made);
            return fail("Failed to enable Mesh Provisioning notifications.");
        }

        // Read once; a later MTU change is not followed.
        const int chunk = chunkForMtu(linkMtu(*made.service));
        {
            std::lock_guard<std::mutex> lock(mutex);
            link = std::move(made);
            rx.reset();
        }
        setOpening(nullptr);
        maxChunk = chunk;
        isOpen = true;
        if (done) done(true, {});
    } catch (const ble::BleError& e) {
        const QString text = formatWinrtError(e, QStringLiteral("PB-GATT operation failed"));
        gattLog(QStringLiteral("[PB-GATT] open exception stage=%1 btAddr=%2 hr=0x%3 message=\"%4\"")
                    .arg(QString::fromLatin1(stage), formatAddressHex(address), formatErrorCode(e.code()), text));
        removeLinkHandlers(made);  // handlers of a link that never opened must not outlive it
        setOpening(nullptr);
        setLastError(text.toStdString());
        releaseConnection();
        if (done) done(false, text.toStdString());
    }
}

void GattPbGattBearer::State::closeOnWorker() {
    ++generation;
    releaseConnection();
    gattLog(QStringLiteral("[PB-GATT] closed"));
}

void GattPbGattBearer::State::releaseConnection() {
    GattLink taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken = std::exchange(link, {});
        rx.reset();
    }
    releaseGattLink(std::move(taken));
    maxChunk = kClosedChunk;
    isOpen = false;
}

void GattPbGattBearer::State::sendOnWorker(const std::vector<uint8_t>& pdu, uint64_t task) {
    if (!isOpen || pdu.empty()) return;
    std::shared_ptr<ble::GattCharacteristic> in;
    {
        std::lock_guard<std::mutex> lock(mutex);
        in = link.dataIn;
    }
    const int chunk = maxChunk;
    if (!in || chunk <= 0) return;
    for (const auto& segment : proxypdu::segment(proxypdu::kTypeProvisioning, pdu, chunk)) {
        std::string failure;
        bool unreachable = false;
        try {
            const auto status = in->writeWithoutResponse(segment);
            // A characteristic that is gone (the link went before its signals came) is a lost link.
            unreachable = status == ble::GattCommunicationStatus::Unreachable;
            if (unreachable)
                failure = "PB-GATT disconnected.";
            else if (status != ble::GattCommunicationStatus::Success)
                failure = "PB-GATT write failed (status " + std::to_string(static_cast<int>(status)) + ").";
        } catch (const ble::BleError& e) {
            if (e.code() == ble::kErrorDeviceNotConnected)
                failure = "PB-GATT disconnected.";
            else
                failure = e.message().empty() ? formatWinrtError(e, QStringLiteral("PB-GATT write failed")).toStdString()
                                              : "PB-GATT write failed: " + e.message();
        }
        if (failure.empty()) continue;
        // A close abandoned the write: the close ends the link, and reports nothing.
        if (unreachable && task != taskGeneration.load()) return;
        // The PDU did not go out: the run hears of it now, not from its time-out.
        gattLog(QStringLiteral("[PB-GATT] write failed message=\"%1\"").arg(QString::fromStdString(failure)));
        setLastError(failure);
        closeOnWorker();
        std::function<void(const std::string&)> callback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            callback = writeFailedCallback;
        }
        if (callback) callback(failure);
        return;
    }
}

void GattPbGattBearer::State::onValueChanged(uint64_t gen, const std::vector<uint8_t>& value) {
    if (gen != generation.load() || value.empty()) return;
    std::optional<proxypdu::JoinedPdu> pdu;
    std::function<void(const std::vector<uint8_t>&)> callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Checked again under the lock: a close may have come between.
        if (gen != generation.load()) return;
        pdu = rx.push(value);
        if (pdu) callback = pduCallback;
    }
    if (pdu && callback) callback(pdu->bytes);
}

// ---------------------------------------------------------------- public side

GattPbGattBearer::GattPbGattBearer(std::shared_ptr<ble::BleAdapter> adapter)
    : state_(std::make_shared<State>(std::move(adapter))) {}

GattPbGattBearer::~GattPbGattBearer() {
    state_->abandonRunning();
    state_->worker.stopWith([s = state_.get()] { s->closeOnWorker(); });
}

void GattPbGattBearer::setPduCallback(std::function<void(const std::vector<uint8_t>&)> callback) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pduCallback = std::move(callback);
}

void GattPbGattBearer::open(const FoundDevice& device, std::function<void(bool, const std::string&)> done) {
    std::weak_ptr<State> self = state_;
    const uint64_t task = state_->taskGeneration.load();
    state_->worker.post([s = state_.get(), self, device, done = std::move(done), task] {
        s->openOnWorker(self, device, done, task);
    });
}

void GattPbGattBearer::close() {
    state_->abandonRunning();
    state_->worker.post([s = state_.get()] { s->closeOnWorker(); });
}

void GattPbGattBearer::closeAndWait() {
    state_->abandonRunning();
    state_->worker.runAndWait([s = state_.get()] { s->closeOnWorker(); });
}

bool GattPbGattBearer::isOpen() const {
    return state_->isOpen.load();
}

void GattPbGattBearer::sendPdu(const uint8_t* data, std::size_t length) {
    if (!data || length == 0) return;
    const uint64_t task = state_->taskGeneration.load();
    state_->worker.post(
        [s = state_.get(), pdu = std::vector<uint8_t>(data, data + length), task] { s->sendOnWorker(pdu, task); });
}

void GattPbGattBearer::setWriteFailedCallback(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->writeFailedCallback = std::move(callback);
}

std::string GattPbGattBearer::lastError() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lastError;
}

int GattPbGattBearer::maxChunk() const {
    return state_->maxChunk.load();
}

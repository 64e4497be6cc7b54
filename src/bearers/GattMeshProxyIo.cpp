#include "bearers/GattMeshProxyIo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <utility>

#include "bearers/GattMeshProxyState.h"
#include "bearers/GattText.h"
#include "mesh/Formatting.h"

namespace ble = platform::ble;

QString unicastText(uint16_t unicast) {
    return unicast == 0 ? QStringLiteral("(live-scan)") : formatHex16Text(unicast);
}

void GattMeshProxyIo::State::postTask(std::function<void()> task) {
    const uint64_t gen = taskGeneration.load();
    worker.post([this, gen, task = std::move(task)] {
        runningTask = gen;
        if (cancelled()) return;  // by a close
        task();
    });
}

bool GattMeshProxyIo::State::waitOnWorker(int ms, const std::function<bool()>& done) {
    worker.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                     [&] { return cancelled() || (done && done()); });
    return !cancelled();
}

void GattMeshProxyIo::State::cancelRunning() {
    worker.wakeAll();
    std::shared_ptr<ble::BleDevice> device;
    std::shared_ptr<ble::AdvertisementWatcher> watcher;
    std::shared_ptr<ble::GattDeviceService> service;
    {
        std::lock_guard<std::mutex> lock(mutex);
        device = std::exchange(opening, nullptr);
        watcher = std::exchange(watching, nullptr);
        service = link.service;
    }
    if (device) ignoringBleErrors([&] { device->close(); });
    if (watcher) ignoringBleErrors([&] { watcher->stop(); });
    if (service) ignoringBleErrors([&] { service->close(); });
}

void GattMeshProxyIo::State::startWatching(const std::shared_ptr<ble::AdvertisementWatcher>& watcher) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        watching = watcher;
    }
    // Checked after it is set, so that a close either sees it or is seen.
    if (!cancelled()) watcher->start();
}

void GattMeshProxyIo::State::stopWatching() {
    std::lock_guard<std::mutex> lock(mutex);
    watching = nullptr;
}

void GattMeshProxyIo::State::setOpening(std::shared_ptr<ble::BleDevice> device) {
    std::lock_guard<std::mutex> lock(mutex);
    opening = std::move(device);
}

void GattMeshProxyIo::State::reportLinkLost(const QString& reason) {
    LinkLostCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        callback = linkLostCallback;
    }
    if (callback) callback(reason);
}

void GattMeshProxyIo::State::setLastError(const QString& text) {
    std::lock_guard<std::mutex> lock(mutex);
    lastError = text;
}

void GattMeshProxyIo::State::deliverResult(const OpenCallback& done, bool ok) {
    if (!done) return;
    QMetaObject::invokeMethod(owner, [done, ok] { done(ok); }, Qt::QueuedConnection);
}

void GattMeshProxyIo::State::closeOnWorker() {
    ++connectionGeneration;
    releaseConnection();
}

void GattMeshProxyIo::State::releaseConnection() {
    GattLink taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken = std::exchange(link, {});
        rx.reset();
    }
    releaseGattLink(std::move(taken));
    maxChunk = 19;
    isOpen = false;
}

void GattMeshProxyIo::State::handleConnectionStatusChanged(uint64_t gen, bool connected) {
    if (connected || gen != connectionGeneration.load()) return;
    const bool wasOpen = isOpen.load();
    setLastError(QStringLiteral("BLE proxy disconnected."));
    ++connectionGeneration;
    releaseConnection();
    if (wasOpen) reportLinkLost(QStringLiteral("BLE proxy disconnected."));
}

void GattMeshProxyIo::State::sendOnWorker(const std::vector<uint8_t>& pdu) {
    if (!isOpen || pdu.empty()) return;
    std::shared_ptr<ble::GattCharacteristic> in;
    {
        std::lock_guard<std::mutex> lock(mutex);
        in = link.dataIn;
    }
    if (!in) return;
    const int chunk = maxChunk;
    const auto payload = std::span<const uint8_t>(pdu).subspan(1);
    for (const auto& segment : proxypdu::segment(proxypdu::typeOf(pdu[0]), payload, chunk)) {
        QString failure;
        bool unreachable = false;
        try {
            const auto status = in->writeWithoutResponse(segment);
            // A characteristic that is gone (the link went before its signals came) is a lost link.
            unreachable = status == ble::GattCommunicationStatus::Unreachable;
            if (unreachable)
                failure = QStringLiteral("BLE proxy disconnected.");
            else if (status != ble::GattCommunicationStatus::Success)
                failure = QStringLiteral("Mesh Proxy write failed (status %1).").arg(static_cast<int>(status));
        } catch (const ble::BleError& e) {
            if (e.code() == ble::kErrorDeviceNotConnected)
                failure = QStringLiteral("BLE proxy disconnected.");
            else
                failure = e.message().empty() ? formatWinrtError(e, QStringLiteral("Mesh Proxy write failed"))
                                              : QStringLiteral("Mesh Proxy write failed: %1").arg(QString::fromStdString(e.message()));
        }
        if (failure.isEmpty()) continue;
        // A close abandoned the write: the close ends the link, and reports nothing.
        if (unreachable && cancelled()) return;
        // A refused write ends the link at once: the PDU did not go out.
        gattLog(QStringLiteral("[GATT] write failed message=\"%1\"").arg(failure));
        setLastError(failure);
        closeOnWorker();
        reportLinkLost(failure);
        return;
    }
}

void GattMeshProxyIo::State::handleNotification(uint64_t gen, const std::vector<uint8_t>& value) {
    if (gen != connectionGeneration.load() || value.empty()) return;
    std::optional<proxypdu::JoinedPdu> pdu;
    RxCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Checked again under the lock: the worker may have moved to another link.
        if (gen != connectionGeneration.load()) return;
        pdu = rx.push(value);
        if (pdu) callback = rxCallback;
    }
    if (pdu && callback) callback(pdu->bytes.data(), pdu->bytes.size(), pdu->type);
}

// ---------------------------------------------------------------- public side

GattMeshProxyIo::GattMeshProxyIo(std::shared_ptr<ble::BleAdapter> adapter, GattTimings timings)
    : state_(std::make_shared<State>(this, std::move(adapter), timings)) {
    state_->self = state_;
}

GattMeshProxyIo::~GattMeshProxyIo() {
    ++state_->taskGeneration;
    state_->cancelRunning();
    state_->worker.stopWith([s = state_.get()] { s->closeOnWorker(); });
}

void GattMeshProxyIo::open(const NodeRecord& node, OpenCallback done) {
    state_->postTask([s = state_.get(), node, done = std::move(done)] { s->openNodeOnWorker(node, done); });
}

void GattMeshProxyIo::openAddress(uint64_t address, const QString& name, OpenCallback done) {
    state_->postTask([s = state_.get(), address, name, done = std::move(done)] {
        s->openAddressOnWorker(address, name, formatAddressMac(address), 0, 0xFF, done);
    });
}

void GattMeshProxyIo::close() {
    ++state_->taskGeneration;
    state_->cancelRunning();  // also ends a running scan early
    state_->postTask([s = state_.get()] { s->closeOnWorker(); });
}

void GattMeshProxyIo::closeAndWait() {
    ++state_->taskGeneration;
    state_->cancelRunning();
    if (state_->worker.onWorker()) {
        state_->closeOnWorker();
        return;
    }
    state_->worker.runAndWait([s = state_.get()] { s->closeOnWorker(); });
    // Results of work that was cancelled or overtaken never reach their callbacks.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void GattMeshProxyIo::setRxCallback(RxCallback callback) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->rxCallback = std::move(callback);
}

void GattMeshProxyIo::setLinkLostCallback(LinkLostCallback callback) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->linkLostCallback = std::move(callback);
}

void GattMeshProxyIo::sendProxyPdu(const uint8_t* data, uint64_t length) {
    if (!data || length == 0) return;
    state_->postTask([s = state_.get(), pdu = std::vector<uint8_t>(data, data + length)] { s->sendOnWorker(pdu); });
}

void GattMeshProxyIo::scanProxyDevices(int timeMs, ScanCallback done) {
    const uint64_t gen = state_->taskGeneration.load();
    state_->postTask([s = state_.get(), timeMs, done = std::move(done), gen] { s->scanProxyDevicesOnWorker(timeMs, done, gen); });
}

void GattMeshProxyIo::endScan() {
    ++state_->scanEnds;
    state_->worker.wakeAll();
}

bool GattMeshProxyIo::isOpen() const {
    return state_->isOpen.load();
}

int GattMeshProxyIo::maxChunk() const {
    return state_->maxChunk.load();
}

QString GattMeshProxyIo::lastError() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lastError;
}

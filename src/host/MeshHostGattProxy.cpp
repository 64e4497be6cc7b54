// The GATT proxy for a target node (direct, reused, or an alternate found by a
// scan), the proxy by address, and the proxy's accept-list filter with its
// confirmation by Filter Status messages.
//
// Connections are made from the GUI thread and complete there; every change of
// the filter run happens on the worker, so connection completions hand their
// filter work over to it.
#include <algorithm>
#include <array>

#include "host/MeshHost.h"

namespace {

constexpr uint64_t kFilterDelayMs = 500;
constexpr uint64_t kFilterStatusTimeoutMs = 6000;
constexpr int kAlternateScanMs = 6000;

// Proxies that are never used as alternates: 00:80:E1:27:F7:6A, 00:80:E1:27:F4:91,
// 00:80:E1:27:F7:49, 00:80:E1:27:EC:23, 00:80:E1:27:F4:81.
constexpr std::array<uint64_t, 5> kExcludedProxies = {0x0080E127F76A, 0x0080E127F491, 0x0080E127F749,
                                                      0x0080E127EC23, 0x0080E127F481};


// The 48-bit address of a MAC stored least significant byte first.
uint64_t macAddress(const MacAddress& mac) {
    uint64_t address = 0;
    for (std::size_t i = 0; i < mac.size(); ++i) address |= static_cast<uint64_t>(mac[i]) << (8 * i);
    return address;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

bool isExcludedGattProxy(uint64_t address) {
    return std::find(kExcludedProxies.begin(), kExcludedProxies.end(), address) != kExcludedProxies.end();
}

struct MeshHost::AlternateSearch {
    std::shared_ptr<std::function<void(bool)>> done;
    uint16_t node = 0;
    uint64_t generation = 0;
    uint64_t targetAddress = 0;
    std::vector<GattProxyDeviceInfo> candidates;
    std::size_t next = 0;
};

bool MeshHost::proxyConnected() const { return gattBearer_ && gattBearer_->isOpen(); }

void MeshHost::onFilterThread(std::function<void()> work) {
    if (worker_.isWorkerThread() || !worker_.isRunning()) {
        work();
    } else {
        post(std::move(work));
    }
}

QString MeshHost::proxyName() const {
    std::lock_guard lock(proxyNameMutex_);
    return proxyName_;
}

void MeshHost::setProxyName(const QString& name) {
    std::lock_guard lock(proxyNameMutex_);
    proxyName_ = name;
}

MeshHost::FilterState MeshHost::filterState() const {
    return {filterGeneration_, filterTarget_,           filterPendingStatus_, filterExpectedMinListSize_,
            filterDelayTimer_ != nullptr, filterReady_, filterWaiters_.size()};
}

// ---- connecting (GUI thread) ----

void MeshHost::openGattProxyAsync(uint16_t node, std::function<void(bool)> done) {
    auto finish = [&done](bool ok) {
        if (done) done(ok);
    };
    if (!useGatt_.load() || !gattBearer_) return finish(false);
    NodeRecord record;
    if (!projectDb_ || !projectDb_->getNode(node, record)) return finish(false);

    const bool connected = proxyConnected();
    if (connected && proxyNode_.load() == node) {
        activeBearer_ = gattBearer_.get();
        log("[GATT][PROXY] already connected node=0x" + hex(node) + "\n");
        onFilterThread([this, node] { requestGattProxyFilter(node, false); });
        return finish(true);
    }
    if (connected && (record.gattProxyState == 0x00 || record.gattProxyState == 0x02)) {
        activeBearer_ = gattBearer_.get();
        log("[GATT][PROXY] target has no direct proxy support; reusing proxy for target node=0x" + hex(node) +
            " proxy=0x" + hex(proxyNode_.load()) + "\n");
        onFilterThread([this, node] { requestGattProxyFilter(node, false); });
        return finish(true);
    }
    if (connected) {
        log("[GATT][PROXY] switching direct proxy target node=0x" + hex(node) + " from proxy=0x" +
            hex(proxyNode_.load()) + "\n");
        dongleRxEnabled_ = false;
        onFilterThread([this] { endGattProxyFilterRun(); });
    }
    dongleRxEnabled_ = false;
    if (dongleBearer_ && dongleBearer_->isOpen()) dongleBearer_->close();
    activeBearer_ = nullptr;
    const uint64_t generation = ++ioGeneration_;
    gattBearer_->proxy().open(record, [this, generation, record, done = std::move(done)](bool ok) mutable {
        directOpenDone(generation, record, std::move(done), ok);
    });
}

void MeshHost::directOpenDone(uint64_t generation, const NodeRecord& node, std::function<void(bool)> done,
                              bool ok) {
    if (ioGeneration_.load() != generation) return;
    const uint16_t unicast = node.unicast;
    if (ok) {
        proxyNode_ = unicast;
        activeBearer_ = gattBearer_.get();
        proxyAddress_ = macAddress(node.mac);
        setProxyName(QString::fromStdString(node.name));
        log("[GATT][PROXY] connected node=0x" + hex(unicast) + "\n");
        onFilterThread([this, unicast] { beginGattProxyFilterAfterConnectedDelay(unicast); });
        if (done) done(true);
        return;
    }
    proxyNode_ = 0;
    activeBearer_ = nullptr;
    log("[GATT][PROXY] direct target open failed node=0x" + hex(unicast) + "; scanning for alternate proxy\n");
    auto holder = std::make_shared<std::function<void(bool)>>(std::move(done));
    const uint64_t targetAddress = macAddress(node.mac);
    gattBearer_->scanProxyDevices(kAlternateScanMs, [this, generation, unicast, targetAddress,
                                                     holder](std::vector<GattProxyDeviceInfo> found) {
        alternateScanDone(generation, unicast, targetAddress, holder, std::move(found));
    });
}

void MeshHost::alternateScanDone(uint64_t generation, uint16_t node, uint64_t targetAddress,
                                 std::shared_ptr<std::function<void(bool)>> done,
                                 std::vector<GattProxyDeviceInfo> found) {
    // The proxy's worker.
    if (ioGeneration_.load() != generation) return;
    std::vector<GattProxyDeviceInfo> candidates;
    for (auto& device : found) {
        if (device.address == 0 || device.address == targetAddress || isExcludedGattProxy(device.address)) continue;
        candidates.push_back(std::move(device));
    }
    // The last proxy that worked is likely still in range: try it first.
    const uint64_t remembered = proxyAddress_.load();
    if (remembered != 0 && !isExcludedGattProxy(remembered) && remembered != targetAddress) {
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const GattProxyDeviceInfo& d) { return d.address == remembered; }),
                         candidates.end());
        GattProxyDeviceInfo entry;
        entry.address = remembered;
        entry.name = proxyName();
        entry.mac = QStringLiteral("remembered");
        entry.rssi = -128;
        candidates.insert(candidates.begin(), entry);
    }
    if (candidates.empty()) {
        log("[GATT][PROXY] alternate proxy scan found none target=0x" + hex(node) + "\n");
        if (*done) (*done)(false);
        return;
    }
    auto search = std::make_shared<AlternateSearch>();
    search->done = std::move(done);
    search->node = node;
    search->generation = generation;
    search->targetAddress = targetAddress;
    search->candidates = std::move(candidates);
    runAlternateAttempt(std::move(search));
}

void MeshHost::runAlternateAttempt(std::shared_ptr<AlternateSearch> search) {
    if (ioGeneration_.load() != search->generation) return;
    if (search->next >= search->candidates.size()) {
        log("[GATT][PROXY] alternate proxy open failed target=0x" + hex(search->node) + "\n");
        if (*search->done) (*search->done)(false);
        return;
    }
    const GattProxyDeviceInfo candidate = search->candidates[search->next++];
    log("[GATT][PROXY] opening alternate proxy target=0x" + hex(search->node) + " btAddr=0x" +
        hex(candidate.address) + "\n");
    gattBearer_->openAddress(candidate.address, candidate.name, [this, search, candidate](bool ok) {
        if (ioGeneration_.load() != search->generation) return;
        if (!ok) {
            runAlternateAttempt(search);
            return;
        }
        proxyNode_ = 0;  // the alternate's own unicast address is not known
        activeBearer_ = gattBearer_.get();
        proxyAddress_ = candidate.address;
        setProxyName(candidate.name);
        log("[GATT][PROXY] connected alternate proxy for target node=0x" + hex(search->node) + "\n");
        const uint16_t node = search->node;
        onFilterThread([this, node] { beginGattProxyFilterAfterConnectedDelay(node); });
        if (*search->done) (*search->done)(true);
    });
}

void MeshHost::openGattProxyByAddressAsync(uint64_t address, const QString& name, std::function<void(bool)> done) {
    if (!useGatt_.load() || !gattBearer_) {
        if (done) done(false);
        return;
    }
    dongleRxEnabled_ = false;
    if (dongleBearer_ && dongleBearer_->isOpen()) dongleBearer_->close();
    activeBearer_ = nullptr;
    const uint64_t generation = ++ioGeneration_;
    gattBearer_->openAddress(address, name, [this, generation, address, name, done = std::move(done)](bool ok) {
        if (ioGeneration_.load() != generation) return;
        proxyNode_ = 0;
        if (ok) {
            activeBearer_ = gattBearer_.get();
            proxyAddress_ = address;
            setProxyName(name);
            onFilterThread([this] { beginGattProxyFilterAfterConnectedDelay(0); });
        } else {
            activeBearer_ = nullptr;
        }
        if (done) done(ok);
    });
}

// ---- the filter run (worker) ----

void MeshHost::ensureGattProxyFilterAsync(uint16_t node, std::function<void(bool)> done) {
    post([this, node, done = std::move(done)]() mutable {
        if (!proxyConnected()) {
            if (done) done(false);
            return;
        }
        requestGattProxyFilter(node, false);
        whenGattProxyFilterReady(filterGeneration_, std::move(done));
    });
}

void MeshHost::sendGattProxyFilterAsync() {
    post([this] { requestGattProxyFilter(filterTarget_, true); });
}

void MeshHost::failGattProxyFilterWaiters() {
    auto waiters = std::move(filterWaiters_);
    filterWaiters_.clear();
    for (auto& waiter : waiters) waiter(false);
}

void MeshHost::endGattProxyFilterRun() {
    // A new connection is coming: the old run ends without a verdict.
    cancelGattProxyFilterDelay();
    cancelGattProxyFilterStatusTimer();
    ++filterGeneration_;
    filterPendingStatus_ = 0;
    filterExpectedMinListSize_ = 0;
    filterLastListSize_ = 0;
    filterSawStatus_ = false;
    filterReady_ = false;
    filterTarget_ = 0;
    failGattProxyFilterWaiters();
}

void MeshHost::closeGattProxyFilter() {
    if (filterDelayTimer_ || filterPendingStatus_ > 0 || !filterWaiters_.empty())
        finishGattProxyFilter(filterGeneration_, false);
    endGattProxyFilterRun();
}

void MeshHost::beginGattProxyFilterAfterConnectedDelay(uint16_t target) {
    if (target == filterTarget_) {
        if (filterReady_) return;
        if (filterDelayTimer_ || filterPendingStatus_ > 0) {
            log("[GATT][PROXY_FILTER] already pending target=0x" + hex(target) + "\n");
            return;
        }
    }
    failGattProxyFilterWaiters();
    if (!(useGatt_.load() && proxyConnected())) {
        ++filterGeneration_;
        finishGattProxyFilter(filterGeneration_, false);
        return;
    }
    cancelGattProxyFilterDelay();
    cancelGattProxyFilterStatusTimer();
    const uint64_t run = ++filterGeneration_;
    filterTarget_ = target;
    filterReady_ = false;
    filterPendingStatus_ = 0;
    log("[GATT][PROXY_FILTER] scheduling accept-list target=0x" + hex(target) + " delay_ms=" +
        std::to_string(kFilterDelayMs) + "\n");
    // The proxy needs a moment after the connection before it takes configuration.
    filterDelayTimer_ = transport_.timerManager().schedule(kFilterDelayMs, [this, run] {
        post([this, run] {
            if (filterGeneration_ != run) return;
            filterDelayTimer_.reset();
            sendGattProxyFilterForGeneration(run, filterTarget_);
        });
    });
}

void MeshHost::requestGattProxyFilter(uint16_t target, bool force) {
    if (!force) {
        if (filterDelayTimer_) {
            // The delayed send reads the target when it fires.
            if (target != filterTarget_) {
                failGattProxyFilterWaiters();
                filterTarget_ = target;
                filterReady_ = false;
            }
            log("[GATT][PROXY_FILTER] delayed accept-list pending target=0x" + hex(filterTarget_) + "\n");
            return;
        }
        if (target == filterTarget_) {
            if (filterReady_) return;
            if (filterPendingStatus_ > 0) {
                log("[GATT][PROXY_FILTER] already pending target=0x" + hex(target) + "\n");
                return;
            }
        }
    }
    failGattProxyFilterWaiters();
    cancelGattProxyFilterDelay();
    if (!proxyConnected()) {
        ++filterGeneration_;
        finishGattProxyFilter(filterGeneration_, false);
        return;
    }
    cancelGattProxyFilterStatusTimer();
    ++filterGeneration_;
    filterTarget_ = target;
    filterReady_ = false;
    sendGattProxyFilterForGeneration(filterGeneration_, target);
}

void MeshHost::sendGattProxyFilterForGeneration(uint64_t generation, uint16_t target) {
    if (generation != filterGeneration_) return;
    if (!proxyConnected()) {
        finishGattProxyFilter(generation, false);
        return;
    }
    cancelGattProxyFilterStatusTimer();
    filterPendingStatus_ = sendGattProxyAcceptList(target);
    if (filterPendingStatus_ <= 0) {
        log("[GATT][PROXY_FILTER] failed to send accept-list target=0x" + hex(target) + "\n");
        finishGattProxyFilter(generation, false);
        return;
    }
    filterStatusTimer_ = transport_.timerManager().schedule(kFilterStatusTimeoutMs, [this, generation] {
        post([this, generation] {
            if (filterGeneration_ != generation) return;
            log("[GATT][PROXY_FILTER] status timeout target=0x" + hex(filterTarget_) +
                " expected_min_list_size=" + std::to_string(filterExpectedMinListSize_) +
                " last_list_size=" + std::to_string(filterLastListSize_) +
                " saw_status=" + (filterSawStatus_ ? "1" : "0") +
                " pending_status=" + std::to_string(filterPendingStatus_) + "\n");
            finishGattProxyFilter(generation, false);
        });
    });
}

int MeshHost::sendGattProxyAcceptList(uint16_t target) {
    filterExpectedMinListSize_ = 0;
    filterLastListSize_ = 0;
    filterSawStatus_ = false;
    if (!projectDb_ || !projectDb_->hasLocalNode()) return 0;

    std::vector<uint16_t> addresses;
    auto add = [&addresses](uint16_t address) {
        if (address != 0 && std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    };
    const uint16_t primary = projectDb_->primaryAddress();
    const uint8_t elements = projectDb_->elementCount();
    for (unsigned i = 0; i < elements; ++i) add(static_cast<uint16_t>(primary + i));
    for (uint16_t group : projectDb_->listenGroups()) add(group);
    add(kAllNodesAddress);
    add(target);

    filterExpectedMinListSize_ = static_cast<uint16_t>(addresses.size());
    const int sent = transport_.setProxyFilterAcceptList(addresses, primary);
    log("[GATT][PROXY_FILTER] send accept-list target=0x" + hex(target) + " local=0x" + hex(primary) +
        " addresses=" + std::to_string(addresses.size()) + " expected_status=" + std::to_string(sent) +
        " expected_min_list_size=" + std::to_string(filterExpectedMinListSize_) + "\n");
    std::string line = "[GATT][PROXY_FILTER] accept-list addresses:";
    for (uint16_t address : addresses) line += " 0x" + hex(address);
    log(line + "\n");
    return sent;
}

void MeshHost::handleProxyFilterStatus(const ProxyFilterStatusEvent& event) {
    if (filterPendingStatus_ <= 0) return;
    const uint16_t proxy = proxyNode_.load();
    if (proxy != 0 && proxy != event.src) return;
    if (event.filterType != 0) return;
    log("[GATT][PROXY_FILTER] status src=0x" + hex(event.src) + " type=0x" + hex(event.filterType) +
        " list_size=" + std::to_string(event.listSize) +
        " expected_min_list_size=" + std::to_string(filterExpectedMinListSize_) +
        " pending_status=" + std::to_string(filterPendingStatus_) + "\n");
    filterSawStatus_ = true;
    filterLastListSize_ = event.listSize;
    if (filterPendingStatus_ > 0) --filterPendingStatus_;
    if (filterPendingStatus_ > 0) return;
    // Only the last status tells whether every address made it into the list.
    if (event.listSize >= filterExpectedMinListSize_) {
        finishGattProxyFilter(filterGeneration_, true);
        return;
    }
    log("[GATT][PROXY_FILTER] final status list_size too small target=0x" + hex(filterTarget_) +
        " expected_min=" + std::to_string(filterExpectedMinListSize_) +
        " actual=" + std::to_string(event.listSize) + "\n");
    finishGattProxyFilter(filterGeneration_, false);
}

void MeshHost::cancelGattProxyFilterDelay() {
    if (!filterDelayTimer_) return;
    transport_.timerManager().cancel(filterDelayTimer_);
    filterDelayTimer_.reset();
}

void MeshHost::cancelGattProxyFilterStatusTimer() {
    if (!filterStatusTimer_) return;
    transport_.timerManager().cancel(filterStatusTimer_);
    filterStatusTimer_.reset();
}

void MeshHost::finishGattProxyFilter(uint64_t generation, bool ready) {
    if (generation != filterGeneration_) return;
    cancelGattProxyFilterDelay();
    cancelGattProxyFilterStatusTimer();
    filterPendingStatus_ = 0;
    filterExpectedMinListSize_ = 0;
    filterLastListSize_ = 0;
    filterSawStatus_ = false;
    filterReady_ = ready;
    log(std::string("[GATT][PROXY_FILTER] ") + (ready ? "ready" : "failed") + " target=0x" + hex(filterTarget_) +
        "\n");
    auto waiters = std::move(filterWaiters_);
    filterWaiters_.clear();
    for (auto& waiter : waiters) waiter(ready);
}

void MeshHost::whenGattProxyFilterReady(uint64_t generation, std::function<void(bool)> waiter) {
    if (!waiter) return;
    if (generation != filterGeneration_) return waiter(false);
    if (filterReady_) return waiter(true);
    if (filterDelayTimer_ || filterPendingStatus_ > 0) {
        filterWaiters_.push_back(std::move(waiter));
        return;
    }
    waiter(false);
}

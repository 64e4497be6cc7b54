/*
 * Simulates a Bluetooth LE adapter and its peripherals in memory, so that client code can run
 * without a radio. One side adds devices, sets their faults and plays the peripheral; the other
 * gets watchers, devices, sessions, services and characteristics through the platform's BLE
 * interfaces. Both work on one shared core: a call changes state under the core's mutex, queues
 * what handlers must hear for a single event thread, and calls the device's peer after unlocking.
 * The link comes up with a service query or a maintained session, and goes down with its last
 * user, a dropped link or the device's removal.
 */
#include "platform/ble/SimBle.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/ble/HandlerTable.h"
#include "platform/ble/MeshUuids.h"

namespace platform::ble {

// Declared ahead because the core keeps references to watchers; advertiseLocked reads their
// members and so is defined after the class.
class SimWatcher;

// Everything the adapter, its devices and the client handles share. One mutex
// guards it all; no handler or peer is ever called with it held.
struct SimCore {
    mutable std::mutex mutex;
    std::condition_variable wake;             // the event thread
    mutable std::condition_variable changed;  // writes taken, events delivered
    // Run first in, first out by the event thread, so handlers hear changes in the order in which
    // they were made.
    std::deque<std::function<void()>> events;
    // While set, events still queue up but none is started.
    bool held = false;
    bool stopping = false;
    // True while an event runs with the mutex released. An empty queue alone does not prove that
    // the last handler has returned, so waitIdle tests this as well.
    bool delivering = false;
    // Zero turns periodic advertising off; watchers then hear a device when they start and when
    // advertise() is called.
    std::chrono::milliseconds advertisingInterval{0};
    std::map<uint64_t, std::shared_ptr<SimBleDevice>> devices;
    std::map<SimOp, BleError> throws;
    std::set<uint64_t> liveHandles;  // ids of device handles not yet closed
    // Weak, so dropping the last reference to a watcher ends its scan; expired entries are swept
    // out by advertiseLocked.
    std::vector<std::weak_ptr<SimWatcher>> watchers;
    // Feeds both handler tokens and device handle ids, so a number is not shared between the two.
    // It starts at 1, which leaves 0 unissued.
    uint64_t nextId = 1;

    struct ConnectionHandler {
        // Id of the device handle the handler was added through; once that handle is closed its id
        // leaves liveHandles and the handler is passed over, even if it was never removed.
        uint64_t handle;
        std::function<void(ConnectionStatus)> fn;
    };
    struct ValueHandler {
        uint64_t handle;
        uint64_t address;
        Uuid characteristic;
        std::function<void(const std::vector<uint8_t>&)> fn;
    };
    struct SessionHandler {
        // Session handlers are matched by address alone: they hear link changes whether or not a
        // device handle is open.
        uint64_t address;
        std::function<void(GattSessionStatus)> fn;
    };
    std::map<EventToken, std::pair<uint64_t, ConnectionHandler>> connectionHandlers;  // address, handler
    std::map<EventToken, ValueHandler> valueHandlers;
    std::map<EventToken, SessionHandler> sessionHandlers;

    // Registers and removes handlers in one of the maps the core's mutex guards.
    template <class Map>
    EventToken addHandler(Map& handlers, typename Map::mapped_type value) {
        // Takes the mutex itself, so a caller must not already hold it; the mutex is not
        // recursive.
        return ble::addHandler(mutex, nextId, handlers, std::move(value));
    }
    template <class Map>
    void removeHandler(Map& handlers, EventToken token) {
        ble::removeHandler(mutex, handlers, token);
    }

    // The suffix Locked marks functions whose caller holds the mutex. Once the adapter is going
    // away events are dropped here, since the event thread will not run them.
    void postLocked(std::function<void()> event) {
        if (stopping) return;
        events.push_back(std::move(event));
        wake.notify_one();
    }

    // Throws the error set for an operation, the device's own before the adapter-wide one. The
    // entry stays, so later calls throw too until clearThrow. `device` may be null for operations
    // that concern no device or an unknown one.
    void throwIfAskedLocked(const SimBleDevice* device, SimOp op) const {
        if (device) {
            auto it = device->throws_.find(op);
            if (it != device->throws_.end()) throw it->second;
        }
        auto it = throws.find(op);
        if (it != throws.end()) throw it->second;
    }

    // Picks the handlers at the moment of the change and queues copies of them. A handler removed
    // between queueing and delivery is therefore still called, while one added in that time is
    // not.
    void raiseConnectionLocked(uint64_t address, ConnectionStatus status) {
        std::vector<std::function<void(ConnectionStatus)>> fns;
        for (const auto& [token, entry] : connectionHandlers) {
            if (entry.first == address && liveHandles.count(entry.second.handle)) fns.push_back(entry.second.fn);
        }
        if (fns.empty()) return;
        // One event carries the whole list, called in token order, which is the order of
        // registration.
        postLocked([fns = std::move(fns), status] {
            for (const auto& fn : fns) fn(status);
        });
    }

    void raiseSessionLocked(uint64_t address, GattSessionStatus status) {
        std::vector<std::function<void(GattSessionStatus)>> fns;
        for (const auto& [token, entry] : sessionHandlers) {
            if (entry.address == address) fns.push_back(entry.fn);
        }
        if (fns.empty()) return;
        postLocked([fns = std::move(fns), status] {
            for (const auto& fn : fns) fn(status);
        });
    }

    // Returns the peer to tell, when the link came up.
    std::shared_ptr<SimGattPeer> connectLocked(SimBleDevice& d) {
        // A null result means either that the link was already up or that the device has no peer;
        // in both cases there is nobody to tell.
        if (d.connected_) return nullptr;
        d.connected_ = true;
        // Queued before the caller tells the peer, so the event thread may reach the client's
        // handlers before the peer's onConnected is called.
        raiseConnectionLocked(d.address_, ConnectionStatus::Connected);
        raiseSessionLocked(d.address_, GattSessionStatus::Active);
        return d.peer_;
    }

    // Returns the peer to tell, when the link went down.
    std::shared_ptr<SimGattPeer> disconnectLocked(SimBleDevice& d) {
        if (!d.connected_) return nullptr;
        d.connected_ = false;
        // Subscriptions belong to the link: after a reconnection notify() returns false until the
        // client writes the CCCD again.
        d.subscriptions_.clear();
        raiseConnectionLocked(d.address_, ConnectionStatus::Disconnected);
        raiseSessionLocked(d.address_, GattSessionStatus::Closed);
        return d.peer_;
    }

    // The link stays while a client handle is open or a session maintains it.
    std::shared_ptr<SimGattPeer> releaseIfUnusedLocked(SimBleDevice& d) {
        // With two handles open, closing the first leaves openHandles_ at 1 and the link up;
        // closing the second brings it to 0 and disconnects, unless a session still maintains the
        // link.
        if (d.openHandles_ > 0 || d.maintainedSessions_ > 0) return nullptr;
        return disconnectLocked(d);
    }

    void advertiseLocked(SimBleDevice& d, SimWatcher* only);

    void run();
};

namespace {

// Formats the low 48 bits as exactly 12 lower-case digits with leading zeros: 0x1A2B becomes
// "000000001a2b". Ids are built from this text and parseHex12 reads it back.
std::string hex12(uint64_t address) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(address & 0xFFFFFFFFFFFFull));
    return buf;
}

constexpr const char* kDeviceIdPrefix = "BluetoothLE#sim-";
constexpr const char* kSelectorPrefix = "sim-service:";

// Accepts exactly 12 hex digits of either case, and writes `out` only on success. The fixed length
// keeps the value within 48 bits, so the shifts cannot overflow.
bool parseHex12(const std::string& text, uint64_t& out) {
    if (text.size() != 12) return false;
    uint64_t v = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<uint64_t>(digit);
    }
    out = v;
    return true;
}

// Called after the mutex is released, because a peer may call back into the device, for example
// notify(), which locks it. A null peer is skipped.
void tellConnected(const std::shared_ptr<SimGattPeer>& peer, SimBleDevice& d) {
    if (peer) peer->onConnected(d);
}

void tellDisconnected(const std::shared_ptr<SimGattPeer>& peer, SimBleDevice& d) {
    if (peer) peer->onDisconnected(d);
}

}  // namespace

// ---------------------------------------------------------------- watcher

class SimWatcher final : public AdvertisementWatcher, public std::enable_shared_from_this<SimWatcher> {
public:
    explicit SimWatcher(std::shared_ptr<SimCore> core) : core_(std::move(core)) {}

    void setScanningMode(ScanningMode mode) override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        mode_ = mode;
    }
    // An empty list lets every advertisement through; see advertiseLocked for the match.
    void setServiceUuidFilter(std::vector<Uuid> uuids) override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        filter_ = std::move(uuids);
    }
    EventToken addReceived(std::function<void(const AdvertisementReceived&)> handler) override {
        return core_->addHandler(handlers_, std::move(handler));
    }
    void removeReceived(EventToken token) override {
        core_->removeHandler(handlers_, token);
    }
    EventToken addStopped(std::function<void(const std::string&)> handler) override {
        return core_->addHandler(stoppedHandlers_, std::move(handler));
    }
    void removeStopped(EventToken token) override {
        core_->removeHandler(stoppedHandlers_, token);
    }
    void start() override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Tested before the status, so a requested error is thrown even by a watcher that is
        // already started, and a failed start leaves the status unchanged.
        core_->throwIfAskedLocked(nullptr, SimOp::WatcherStart);
        if (status_ == WatcherStatus::Started) return;
        status_ = WatcherStatus::Started;
        core_->watchers.push_back(weak_from_this());
        // The event thread may be in a wait without a time limit because nobody was scanning; it
        // has to look again to begin periodic rounds.
        core_->wake.notify_one();
        // A new watcher hears the advertising devices at once. Passing `this` keeps the watchers
        // already running from hearing them a second time.
        for (auto& [address, device] : core_->devices) {
            if (device->config_.advertising) core_->advertiseLocked(*device, this);
        }
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // An aborted watcher stays Aborted, so the cause remains visible in status(). Stopping
        // posts nothing to the stopped handlers; they hear abortWatchers(). Advertisements already
        // queued are still delivered.
        if (status_ == WatcherStatus::Created || status_ == WatcherStatus::Started) status_ = WatcherStatus::Stopped;
    }
    WatcherStatus status() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return status_;
    }

private:
    friend struct SimCore;
    friend class SimBleAdapter;

    std::shared_ptr<SimCore> core_;
    // Guarded by the core's mutex.
    ScanningMode mode_ = ScanningMode::Passive;
    std::vector<Uuid> filter_;
    std::map<EventToken, std::function<void(const AdvertisementReceived&)>> handlers_;
    std::map<EventToken, std::function<void(const std::string&)>> stoppedHandlers_;
    WatcherStatus status_ = WatcherStatus::Created;
};

// Queues one event for each advertisement that a started watcher may see. With `only` set, other
// watchers are passed over. It does not look at the device's advertising flag; callers that care
// test it first.
void SimCore::advertiseLocked(SimBleDevice& d, SimWatcher* only) {
    std::erase_if(watchers, [](const std::weak_ptr<SimWatcher>& w) { return w.expired(); });
    for (const auto& weak : watchers) {
        auto w = weak.lock();
        if (!w || (only && w.get() != only) || w->status_ != WatcherStatus::Started) continue;
        for (const auto& ad : d.config_.advertisements) {
            // A scan response is the answer to a scan request, which a passive scanner does not
            // send.
            if (ad.scanResponse && w->mode_ != ScanningMode::Active) continue;
            // One shared UUID is enough: a filter of {A, B} passes an advertisement listing {B,
            // C}. One that lists no UUIDs, such as a bare name in a scan response, never passes a
            // filter that is not empty.
            if (!w->filter_.empty()) {
                const bool listed = std::any_of(ad.serviceUuids.begin(), ad.serviceUuids.end(), [&](const Uuid& u) {
                    return std::find(w->filter_.begin(), w->filter_.end(), u) != w->filter_.end();
                });
                if (!listed) continue;
            }
            // The event is a copy of the device's values at this moment; a later setRssi() does
            // not alter what is already queued.
            AdvertisementReceived event;
            event.address = d.address_;
            event.addressType = d.config_.addressType;
            event.rssi = d.config_.rssi;
            event.scanResponse = ad.scanResponse;
            event.localName = ad.localName;
            event.serviceUuids = ad.serviceUuids;
            event.dataSections = ad.dataSections;
            std::vector<std::function<void(const AdvertisementReceived&)>> fns;
            for (const auto& [token, fn] : w->handlers_) fns.push_back(fn);
            if (fns.empty()) continue;
            postLocked([fns = std::move(fns), event = std::move(event)] {
                for (const auto& fn : fns) fn(event);
            });
        }
    }
}

// Body of the event thread. Each turn either delivers one event, queues a round of advertisements
// or sleeps. Waiting events come first, so a short advertising interval cannot keep them from
// being delivered.
void SimCore::run() {
    auto nextAdvertising = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (!held && !events.empty()) {
            std::function<void()> event = std::move(events.front());
            events.pop_front();
            delivering = true;
            // Handlers run unlocked so that they can call back into the adapter, its devices and
            // handles, which take this same mutex.
            lock.unlock();
            event();
            event = nullptr;  // whatever it held goes without the lock
            lock.lock();
            delivering = false;
            changed.notify_all();
            // Looks at the queue, `held` and `stopping` again, since any of them may have changed
            // while the mutex was free.
            continue;
        }
        // Wakes waitIdle() before the thread sleeps; at this point the queue is empty or held.
        changed.notify_all();
        const bool scanning = std::any_of(watchers.begin(), watchers.end(), [](const std::weak_ptr<SimWatcher>& w) {
            auto s = w.lock();
            return s && s->status_ == WatcherStatus::Started;
        });
        // The timed wait is used just when a round can come due. Otherwise the thread sleeps until
        // it is notified, so each change to these conditions has to notify `wake`.
        if (advertisingInterval.count() > 0 && scanning) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextAdvertising) {
                for (auto& [address, device] : devices) {
                    if (device->config_.advertising) advertiseLocked(*device, nullptr);
                }
                nextAdvertising = now + advertisingInterval;
                // The round has just filled the queue; going on to the wait would leave those
                // events lying until the next wake-up.
                continue;
            }
            wake.wait_until(lock, nextAdvertising);
        } else {
            wake.wait(lock);
        }
    }
}

// ---------------------------------------------------------------- client handles

class SimDeviceHandle final : public BleDevice, public std::enable_shared_from_this<SimDeviceHandle> {
public:
    // The creator has already entered `id` in liveHandles and raised openHandles_; close() undoes
    // both, so a handle must not be made without them.
    SimDeviceHandle(std::shared_ptr<SimCore> core, std::shared_ptr<SimBleDevice> device, uint64_t id)
        : core_(std::move(core)), device_(std::move(device)), id_(id) {}
    ~SimDeviceHandle() override { close(); }

    // Read without the mutex: the address is set when the device is built and stays the same.
    uint64_t address() const override { return device_->address_; }
    AddressType addressType() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return device_->config_.addressType;
    }
    std::string name() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return device_->config_.name;
    }
    std::string deviceId() const override { return kDeviceIdPrefix + hex12(device_->address_); }
    ConnectionStatus connectionStatus() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // A closed handle reports Disconnected even while other handles or a maintained session
        // keep the link up.
        return device_->connected_ && !closed_ ? ConnectionStatus::Connected : ConnectionStatus::Disconnected;
    }
    GattServicesResult servicesForUuid(const Uuid& uuid, CacheMode mode) override;
    EventToken addConnectionStatusChanged(std::function<void(ConnectionStatus)> handler) override {
        // Stored in the core under the device's address and this handle's id, so
        // raiseConnectionLocked can find it by device and ignore it once this handle is closed.
        return core_->addHandler(core_->connectionHandlers, {device_->address_, {id_, std::move(handler)}});
    }
    void removeConnectionStatusChanged(EventToken token) override {
        core_->removeHandler(core_->connectionHandlers, token);
    }
    void close() override {
        std::shared_ptr<SimGattPeer> gone;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            // Makes a second close() harmless, such as the one from the destructor; openHandles_
            // is lowered once for each handle.
            if (closed_) return;
            closed_ = true;
            // Done before the link is released, so this handle's own handlers do not hear the
            // Disconnected that its closing causes. Handlers of other open handles on the device
            // would.
            core_->liveHandles.erase(id_);
            --device_->openHandles_;
            gone = core_->releaseIfUnusedLocked(*device_);
        }
        tellDisconnected(gone, *device_);
    }

    uint64_t id() const { return id_; }
    bool closedLocked() const { return closed_; }
    const std::shared_ptr<SimBleDevice>& simDevice() const { return device_; }

private:
    std::shared_ptr<SimCore> core_;
    std::shared_ptr<SimBleDevice> device_;
    const uint64_t id_;
    bool closed_ = false;  // guarded by the core's mutex
};

// A session does not count as an open handle. Until it is set to maintain the connection it merely
// observes the device, and the link can go down under it.
class SimSessionHandle final : public GattSession {
public:
    SimSessionHandle(std::shared_ptr<SimCore> core, std::shared_ptr<SimBleDevice> device)
        : core_(std::move(core)), device_(std::move(device)) {}
    ~SimSessionHandle() override {
        // Gives back this session's share in maintainedSessions_; without it the count would stay
        // raised and the link would never be released as unused.
        if (maintainConnection()) setMaintainConnection(false);
    }

    bool canMaintainConnection() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return device_->config_.canMaintainConnection;
    }
    bool maintainConnection() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return maintain_;
    }
    void setMaintainConnection(bool maintain) override {
        std::shared_ptr<SimGattPeer> gone;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            // Each session counts at most once: setting true twice adds 1, and setting false
            // without an earlier true subtracts nothing.
            if (maintain == maintain_) return;
            maintain_ = maintain;
            SimBleDevice& d = *device_;
            if (maintain) {
                ++d.maintainedSessions_;
                if (!d.connected_ && !d.faults_.refuseConnection && !d.faults_.sessionStaysClosed) {
                    // The stack connects in the background and reports it as a session change.
                    core_->postLocked([core = core_, dev = device_] {
                        // This runs later on the event thread, when the session may have let go or
                        // the device may have begun to refuse connections, so both are tested
                        // again. The captured pointers keep core and device alive if the session
                        // is gone by then.
                        std::shared_ptr<SimGattPeer> peer;
                        {
                            std::lock_guard<std::mutex> inner(core->mutex);
                            if (dev->maintainedSessions_ > 0 && !dev->faults_.refuseConnection)
                                peer = core->connectLocked(*dev);
                        }
                        tellConnected(peer, *dev);
                    });
                }
            } else {
                --d.maintainedSessions_;
                gone = core_->releaseIfUnusedLocked(d);
            }
        }
        tellDisconnected(gone, *device_);
    }
    uint16_t maxPduSize() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->throwIfAskedLocked(device_.get(), SimOp::MaxPduSize);
        return device_->config_.mtu;
    }
    GattSessionStatus status() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Follows the link itself, whoever brought it up, and not whether this session maintains
        // it.
        return device_->connected_ ? GattSessionStatus::Active : GattSessionStatus::Closed;
    }
    EventToken addStatusChanged(std::function<void(GattSessionStatus)> handler) override {
        return core_->addHandler(core_->sessionHandlers, {device_->address_, std::move(handler)});
    }
    void removeStatusChanged(EventToken token) override {
        core_->removeHandler(core_->sessionHandlers, token);
    }

private:
    std::shared_ptr<SimCore> core_;
    std::shared_ptr<SimBleDevice> device_;
    bool maintain_ = false;  // guarded by the core's mutex
};

// Holds its device handle, so the link is not released for want of users while a characteristic is
// in use, unless that handle is closed explicitly.
class SimCharacteristicHandle final : public GattCharacteristic {
public:
    SimCharacteristicHandle(std::shared_ptr<SimCore> core, std::shared_ptr<SimDeviceHandle> owner,
                            SimCharacteristicDef def)
        : core_(std::move(core)), owner_(std::move(owner)), def_(std::move(def)) {}

    Uuid uuid() const override { return def_.uuid; }

    GattCommunicationStatus writeWithoutResponse(std::span<const uint8_t> value) override {
        SimBleDevice& d = *owner_->simDevice();
        std::shared_ptr<SimGattPeer> peer;
        // The span's memory belongs to the caller, while the write log and the peer need bytes of
        // their own.
        std::vector<uint8_t> bytes(value.begin(), value.end());
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            core_->throwIfAskedLocked(&d, SimOp::Write);
            // A write does not bring the link up; after a drop the client must query the services
            // again or maintain a session.
            if (!d.connected_ || owner_->closedLocked()) return GattCommunicationStatus::Unreachable;
            d.writes_.push_back({def_.uuid, bytes});
            peer = d.peer_;
        }
        // Wakes waitForWrites(). The write is in the log before the peer hears of it, so a peer
        // that reads writes() in onWrite finds it there.
        core_->changed.notify_all();
        if (peer) peer->onWrite(d, def_.uuid, bytes);
        return GattCommunicationStatus::Success;
    }

    GattCommunicationStatus writeCccd(CccdValue value) override {
        SimBleDevice& d = *owner_->simDevice();
        std::shared_ptr<SimGattPeer> peer;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            core_->throwIfAskedLocked(&d, SimOp::Cccd);
            if (!d.connected_ || owner_->closedLocked()) return GattCommunicationStatus::Unreachable;
            // Refusals leave the earlier subscription as it was. None is never refused here, so a
            // client can unsubscribe from a characteristic that does not notify.
            if (value == CccdValue::Notify && (!def_.notify || d.faults_.refuseNotify))
                return GattCommunicationStatus::ProtocolError;
            if (value == CccdValue::Indicate && (!def_.indicate || d.faults_.refuseIndicate))
                return GattCommunicationStatus::ProtocolError;
            d.subscriptions_[def_.uuid] = value;
            peer = d.peer_;
        }
        if (peer) peer->onSubscribed(d, def_.uuid, value);
        return GattCommunicationStatus::Success;
    }

    EventToken addValueChanged(std::function<void(const std::vector<uint8_t>&)> handler) override {
        // The entry lives in the core and not in this object: it outlasts the characteristic
        // handle, until it is removed or passed over because the device handle was closed.
        return core_->addHandler(core_->valueHandlers, {owner_->id(), owner_->address(), def_.uuid, std::move(handler)});
    }
    void removeValueChanged(EventToken token) override {
        core_->removeHandler(core_->valueHandlers, token);
    }

private:
    std::shared_ptr<SimCore> core_;
    std::shared_ptr<SimDeviceHandle> owner_;
    SimCharacteristicDef def_;
};

// Works on a copy of the service definition taken when the handle was made, so a later
// setServices() does not change handles already given out.
class SimServiceHandle final : public GattDeviceService {
public:
    // `ownsDevice`: the handle was opened by id and closes its device with itself.
    SimServiceHandle(std::shared_ptr<SimCore> core, std::shared_ptr<SimDeviceHandle> owner, SimServiceDef def,
                     bool ownsDevice)
        : core_(std::move(core)), owner_(std::move(owner)), def_(std::move(def)), ownsDevice_(ownsDevice) {}
    ~SimServiceHandle() override {
        if (ownsDevice_) owner_->close();
    }

    Uuid uuid() const override { return def_.uuid; }
    std::shared_ptr<GattSession> session() const override {
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            // Simulates a stack that yields no session; callers get null and have to cope with it.
            if (owner_->simDevice()->faults_.noSession) return nullptr;
        }
        return std::make_shared<SimSessionHandle>(core_, owner_->simDevice());
    }
    std::shared_ptr<BleDevice> device() const override { return owner_; }
    // The cache mode is ignored. Unlike servicesForUuid this does not connect: without a link the
    // answer is Unreachable. A characteristic not in the definition gives an empty list.
    GattCharacteristicsResult characteristicsForUuid(const Uuid& uuid, CacheMode) override {
        SimBleDevice& d = *owner_->simDevice();
        GattCharacteristicsResult result;
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->throwIfAskedLocked(&d, SimOp::CharacteristicQuery);
        if (d.faults_.refuseCharacteristics) {
            result.status = GattCommunicationStatus::ProtocolError;
            return result;
        }
        if (!d.connected_ || owner_->closedLocked()) {
            result.status = GattCommunicationStatus::Unreachable;
            return result;
        }
        for (const auto& c : def_.characteristics) {
            if (c.uuid == uuid) result.characteristics.push_back(std::make_shared<SimCharacteristicHandle>(core_, owner_, c));
        }
        return result;
    }
    void close() override {
        // A service found through a device handle leaves that handle open, as its user still holds
        // it; one opened by id has no other owner to close it.
        if (ownsDevice_) owner_->close();
    }

private:
    std::shared_ptr<SimCore> core_;
    std::shared_ptr<SimDeviceHandle> owner_;
    SimServiceDef def_;
    const bool ownsDevice_;
};

// The first query is what connects a device. The steps are ordered: a requested error is thrown
// before the query is counted, a closed handle throws after it, and a refused connection answers
// Unreachable even if the link is already up.
GattServicesResult SimDeviceHandle::servicesForUuid(const Uuid& uuid, CacheMode) {
    SimBleDevice& d = *device_;
    GattServicesResult result;
    std::shared_ptr<SimGattPeer> up;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->throwIfAskedLocked(&d, SimOp::ServiceQuery);
        ++d.serviceQueries_;
        if (closed_) throw BleError(kErrorObjectClosed);
        if (d.faults_.refuseConnection) {
            result.status = GattCommunicationStatus::Unreachable;
            return result;
        }
        // The link comes up even when the services are then reported as missing, as with a device
        // whose discovery fails after connecting.
        up = core_->connectLocked(d);
        if (d.faults_.missingServiceQueries != 0) {
            // A positive number counts down: with 2, two queries find nothing and the third lists
            // the services. A negative number is not counted down, so the services stay missing
            // until the faults are changed.
            if (d.faults_.missingServiceQueries > 0) --d.faults_.missingServiceQueries;
        } else {
            for (const auto& s : d.config_.services) {
                // The service handle holds this handle through shared_from_this, so the object
                // must be owned by a shared_ptr, as the adapter makes it.
                if (s.uuid == uuid)
                    result.services.push_back(std::make_shared<SimServiceHandle>(core_, shared_from_this(), s, false));
            }
        }
    }
    // On the caller's thread and before the result is returned, so the peer has seen the
    // connection before the client can write to it.
    tellConnected(up, d);
    return result;
}

// ---------------------------------------------------------------- helpers

SimAdvertisement unprovisionedBeacon(const std::array<uint8_t, 16>& deviceUuid, uint16_t oobInfo, std::string localName) {
    SimAdvertisement ad;
    ad.localName = std::move(localName);
    ad.serviceUuids = {Uuid::fromShortId(kMeshProvisioningService)};
    AdvertisementDataSection section;
    section.dataType = kAdTypeServiceData16;
    // Service data starts with the UUID low byte first: 0x1827 gives 0x27, 0x18.
    section.data = {static_cast<uint8_t>(kMeshProvisioningService & 0xFF), static_cast<uint8_t>(kMeshProvisioningService >> 8)};
    section.data.insert(section.data.end(), deviceUuid.begin(), deviceUuid.end());
    // The OOB information goes high byte first, the opposite of the UUID above: 0x0102 gives 0x01,
    // 0x02.
    section.data.push_back(static_cast<uint8_t>(oobInfo >> 8));
    section.data.push_back(static_cast<uint8_t>(oobInfo & 0xFF));
    ad.dataSections.push_back(std::move(section));
    return ad;
}

// Builds what a provisioned node offering the proxy service advertises: 2 bytes of UUID, 1 of type
// and 8 of network id, 11 in all.
SimAdvertisement proxyAdvertisement(const std::array<uint8_t, 8>& networkId, std::string localName) {
    SimAdvertisement ad;
    ad.localName = std::move(localName);
    ad.serviceUuids = {Uuid::fromShortId(kMeshProxyService)};
    AdvertisementDataSection section;
    section.dataType = kAdTypeServiceData16;
    section.data = {static_cast<uint8_t>(kMeshProxyService & 0xFF), static_cast<uint8_t>(kMeshProxyService >> 8),
                    0x00};  // identification type: Network ID
    section.data.insert(section.data.end(), networkId.begin(), networkId.end());
    ad.dataSections.push_back(std::move(section));
    return ad;
}

// Carries a name and no service UUIDs, so it reaches active watchers without a filter.
SimAdvertisement nameScanResponse(std::string localName) {
    SimAdvertisement ad;
    ad.scanResponse = true;
    ad.localName = std::move(localName);
    return ad;
}

// Data In has neither flag set, so writeCccd refuses Notify and Indicate on it; the client writes
// to it and subscribes to Data Out.
SimServiceDef meshProvisioningService() {
    return {Uuid::fromShortId(kMeshProvisioningService),
            {{Uuid::fromShortId(kMeshProvisioningDataIn), false, false},
             {Uuid::fromShortId(kMeshProvisioningDataOut), true, false}}};
}

SimServiceDef meshProxyService() {
    return {Uuid::fromShortId(kMeshProxyService),
            {{Uuid::fromShortId(kMeshProxyDataIn), false, false}, {Uuid::fromShortId(kMeshProxyDataOut), true, false}}};
}

// ---------------------------------------------------------------- device

SimBleDevice::SimBleDevice(std::shared_ptr<SimCore> core, SimDeviceConfig config)
    : core_(std::move(core)), address_(config.address), config_(std::move(config)) {}

SimDeviceConfig SimBleDevice::config() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return config_;
}

void SimBleDevice::setPeer(std::shared_ptr<SimGattPeer> peer) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    peer_ = std::move(peer);
}

// Replaces the whole set, so a fault left out of `faults` is cleared. An existing link stays up;
// the new set counts from the next operation that looks at it.
void SimBleDevice::setFaults(const SimDeviceFaults& faults) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    faults_ = faults;
}

// missingServiceQueries is lowered in place, so this shows how many empty answers are still to
// come.
SimDeviceFaults SimBleDevice::faults() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return faults_;
}

// Seen by the next maxPduSize() of a session; no handler is told of the change.
void SimBleDevice::setMtu(uint16_t mtu) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    config_.mtu = mtu;
}

void SimBleDevice::setRssi(int16_t rssi) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    config_.rssi = rssi;
}

// Governs the rounds of the event thread and the report to a starting watcher. advertise() sends
// regardless of it, and events already queued still arrive.
void SimBleDevice::setAdvertising(bool advertising) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    config_.advertising = advertising;
}

void SimBleDevice::setAdvertisements(std::vector<SimAdvertisement> advertisements) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    config_.advertisements = std::move(advertisements);
}

void SimBleDevice::setServices(std::vector<SimServiceDef> services) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    config_.services = std::move(services);
}

void SimBleDevice::throwOn(SimOp op, BleError error) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    throws_.insert_or_assign(op, std::move(error));
}

void SimBleDevice::clearThrow(SimOp op) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    throws_.erase(op);
}

void SimBleDevice::advertise() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->advertiseLocked(*this, nullptr);
}

// Returns whether the client is subscribed, not whether a handler heard it: with a subscription
// but no handler the result is still true. Delivery follows later on the event thread, so true
// does not mean that the value has arrived.
bool SimBleDevice::notify(const Uuid& characteristic, std::vector<uint8_t> value) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto sub = subscriptions_.find(characteristic);
    // An entry of None is what remains after unsubscribing and counts as no subscription. Notify
    // and Indicate are served alike.
    if (!connected_ || sub == subscriptions_.end() || sub->second == CccdValue::None) return false;
    std::vector<std::function<void(const std::vector<uint8_t>&)>> fns;
    for (const auto& [token, h] : core_->valueHandlers) {
        if (h.address == address_ && h.characteristic == characteristic && core_->liveHandles.count(h.handle))
            fns.push_back(h.fn);
    }
    core_->postLocked([fns = std::move(fns), value = std::move(value)] {
        for (const auto& fn : fns) fn(value);
    });
    return true;
}

// Cuts the link from the device's side. Open handles and maintained sessions keep their counts, so
// the next service query can connect again. Without a link this does nothing.
void SimBleDevice::dropLink() {
    std::shared_ptr<SimGattPeer> gone;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        gone = core_->disconnectLocked(*this);
    }
    tellDisconnected(gone, *this);
}

bool SimBleDevice::isConnected() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return connected_;
}

CccdValue SimBleDevice::subscription(const Uuid& characteristic) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto it = subscriptions_.find(characteristic);
    return it == subscriptions_.end() ? CccdValue::None : it->second;
}

std::vector<SimWrite> SimBleDevice::writes() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return writes_;
}

void SimBleDevice::clearWrites() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    writes_.clear();
}

// Counts the writes since the last clearWrites(), not since the call: if enough are already logged
// it returns true at once. False means that the time ran out first.
bool SimBleDevice::waitForWrites(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(core_->mutex);
    return core_->changed.wait_for(lock, timeout, [&] { return writes_.size() >= count; });
}

int SimBleDevice::serviceQueries() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return serviceQueries_;
}

// The address type asked for in each look-up, in order, including those that were refused or
// threw.
std::vector<AddressType> SimBleDevice::lookups() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return lookups_;
}

// ---------------------------------------------------------------- adapter

SimBleAdapter::SimBleAdapter() : core_(std::make_shared<SimCore>()) {
    // The thread holds the core, not the adapter: handles may outlive the adapter.
    thread_ = std::thread([core = core_] { core->run(); });
}

SimBleAdapter::~SimBleAdapter() {
    // Declared outside the locked block so that the devices are destroyed after the mutex is
    // released and the event thread is joined or detached.
    std::map<uint64_t, std::shared_ptr<SimBleDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->stopping = true;
        core_->events.clear();
        devices.swap(core_->devices);  // breaks the core <-> device cycle
    }
    core_->wake.notify_all();
    core_->changed.notify_all();
    // The last holder of the adapter may be a handler on the event thread itself.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

// A device with an address already in use takes the earlier one's place in the map; handles open
// on the earlier one keep it. Adding posts no advertisement by itself, so a running watcher hears
// the device at the next round or advertise().
std::shared_ptr<SimBleDevice> SimBleAdapter::addDevice(SimDeviceConfig config) {
    auto device = std::make_shared<SimBleDevice>(core_, std::move(config));
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->devices[device->address()] = device;
    return device;
}

void SimBleAdapter::removeDevice(uint64_t address) {
    // Keeps the device alive past its removal from the map, for the peer call at the end. Handles
    // that clients still hold keep it as well, but new look-ups no longer find it.
    std::shared_ptr<SimBleDevice> device;
    std::shared_ptr<SimGattPeer> gone;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        auto it = core_->devices.find(address);
        if (it == core_->devices.end()) return;
        device = it->second;
        core_->devices.erase(it);
        gone = core_->disconnectLocked(*device);
    }
    tellDisconnected(gone, *device);
}

std::shared_ptr<SimBleDevice> SimBleAdapter::device(uint64_t address) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto it = core_->devices.find(address);
    return it == core_->devices.end() ? nullptr : it->second;
}

// Stops delivery from the next event on; a handler already running finishes. Follow with
// waitIdle() to be sure that none is running.
void SimBleAdapter::holdEvents() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->held = true;
}

void SimBleAdapter::releaseEvents() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->held = false;
    }
    core_->wake.notify_all();
}

// While events are held this returns with the queue still full, as long as no handler is running.
// It must not be called from a handler: `delivering` is true there and would never clear.
void SimBleAdapter::waitIdle() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->changed.wait(lock, [&] { return (core_->events.empty() || core_->held) && !core_->delivering; });
}

// The wake-up lets the thread leave a wait without limit, so the first round can come at once. A
// round already scheduled keeps its time, and the new interval applies after it.
void SimBleAdapter::setAdvertisingInterval(std::chrono::milliseconds interval) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->advertisingInterval = interval;
    }
    core_->wake.notify_all();
}

// Plays the radio being turned off during a scan: started watchers become Aborted and their
// stopped handlers get the text for RadioState::Off. Watchers not started are left alone, and
// links are not touched.
void SimBleAdapter::abortWatchers() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    for (const auto& weak : core_->watchers) {
        auto w = weak.lock();
        if (!w || w->status_ != WatcherStatus::Started) continue;
        w->status_ = WatcherStatus::Aborted;
        std::vector<std::function<void(const std::string&)>> fns;
        for (const auto& [token, fn] : w->stoppedHandlers_) fns.push_back(fn);
        if (!fns.empty())
            core_->postLocked([fns = std::move(fns), reason = radioStateText(RadioState::Off)] {
                for (const auto& fn : fns) fn(reason);
            });
    }
}

std::size_t SimBleAdapter::startedWatchers() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return static_cast<std::size_t>(std::count_if(core_->watchers.begin(), core_->watchers.end(), [](const auto& weak) {
        auto w = weak.lock();
        return w && w->status_ == WatcherStatus::Started;
    }));
}

void SimBleAdapter::throwOn(SimOp op, BleError error) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->throws.insert_or_assign(op, std::move(error));
}

void SimBleAdapter::clearThrow(SimOp op) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->throws.erase(op);
}

std::shared_ptr<AdvertisementWatcher> SimBleAdapter::createWatcher() {
    return std::make_shared<SimWatcher>(core_);
}

// Opens a handle without connecting; the link waits for a service query or a maintained session.
// Null stands for an unknown address, a refused look-up or the wrong address type.
std::shared_ptr<BleDevice> SimBleAdapter::lookup(uint64_t address, AddressType type) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto it = core_->devices.find(address);
    SimBleDevice* d = it == core_->devices.end() ? nullptr : it->second.get();
    // Noted before anything can throw or refuse, so that failed attempts show up in lookups() too.
    if (d) d->lookups_.push_back(type);
    core_->throwIfAskedLocked(d, SimOp::Lookup);
    if (!d || d->faults_.refuseLookup) return nullptr;
    // Unspecified matches a device of either type; a stated type has to be the device's own.
    if (type != AddressType::Unspecified && type != d->config_.addressType) return nullptr;
    const uint64_t id = core_->nextId++;
    // Entry, count and handle belong together: the handle's close() takes back both of the others.
    core_->liveHandles.insert(id);
    ++d->openHandles_;
    return std::make_shared<SimDeviceHandle>(core_, it->second, id);
}

std::shared_ptr<BleDevice> SimBleAdapter::deviceFromAddress(uint64_t address) {
    return lookup(address, AddressType::Unspecified);
}

std::shared_ptr<BleDevice> SimBleAdapter::deviceFromAddress(uint64_t address, AddressType type) {
    return lookup(address, type);
}

// Undoes SimDeviceHandle::deviceId(). A text without the prefix, a malformed address or an unknown
// device gives null rather than an error. The session opens no device handle, so by itself it does
// not hold the link.
std::shared_ptr<GattSession> SimBleAdapter::sessionFromDeviceId(const std::string& deviceId) {
    const std::string prefix = kDeviceIdPrefix;
    uint64_t address = 0;
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (deviceId.rfind(prefix, 0) != 0 || !parseHex12(deviceId.substr(prefix.size()), address)) return nullptr;
    auto it = core_->devices.find(address);
    if (it == core_->devices.end()) return nullptr;
    core_->throwIfAskedLocked(it->second.get(), SimOp::SessionOpen);
    if (it->second->faults_.noSession) return nullptr;
    return std::make_shared<SimSessionHandle>(core_, it->second);
}

std::string SimBleAdapter::serviceSelector(const Uuid& serviceUuid) {
    return kSelectorPrefix + serviceUuid.toString();
}

std::vector<DeviceInformation> SimBleAdapter::findAll(const std::string& selector) {
    std::vector<DeviceInformation> found;
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->throwIfAskedLocked(nullptr, SimOp::FindAll);
    for (const auto& [address, d] : core_->devices) {
        if (d->faults_.hideFromSelector) continue;
        for (const auto& s : d->config_.services) {
            if (kSelectorPrefix + s.uuid.toString() == selector) {
                // The id is the selector, a slash and the address, which is the form
                // serviceFromId() takes apart.
                found.push_back({selector + "/" + hex12(address), d->config_.name});
                // One entry per device, even if it lists the same service twice.
                break;
            }
        }
    }
    return found;
}

// Splits at the last slash: what follows is the address, what precedes it must equal the selector
// of one of the device's services. It does not connect, so characteristic queries answer
// Unreachable until something brings the link up.
std::shared_ptr<GattDeviceService> SimBleAdapter::serviceFromId(const std::string& id) {
    const auto slash = id.rfind('/');
    uint64_t address = 0;
    if (slash == std::string::npos || !parseHex12(id.substr(slash + 1), address)) return nullptr;
    const std::string selector = id.substr(0, slash);
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto it = core_->devices.find(address);
    if (it == core_->devices.end()) return nullptr;
    core_->throwIfAskedLocked(it->second.get(), SimOp::ServiceFromId);
    for (const auto& s : it->second->config_.services) {
        if (kSelectorPrefix + s.uuid.toString() != selector) continue;
        // Opens a device handle just as lookup() does. It is passed on with ownership, so closing
        // or destroying the service handle also gives up this use of the link.
        const uint64_t handleId = core_->nextId++;
        core_->liveHandles.insert(handleId);
        ++it->second->openHandles_;
        auto owner = std::make_shared<SimDeviceHandle>(core_, it->second, handleId);
        return std::make_shared<SimServiceHandle>(core_, std::move(owner), s, true);
    }
    return nullptr;
}

}  // namespace platform::ble

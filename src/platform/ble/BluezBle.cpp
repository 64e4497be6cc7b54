#include "platform/ble/BluezBle.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/ble/HandlerTable.h"

namespace platform::ble {

namespace {

const QString kService = QStringLiteral("org.bluez");
const QString kAdapter1 = QStringLiteral("org.bluez.Adapter1");
const QString kDevice1 = QStringLiteral("org.bluez.Device1");
const QString kGattService1 = QStringLiteral("org.bluez.GattService1");
const QString kGattCharacteristic1 = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
constexpr const char* kSelectorPrefix = "bluez-gatt-service:";
constexpr uint16_t kDefaultMtu = 23;
// Why a scan ended when its adapter was unplugged while another stays.
constexpr const char* kAdapterRemovedText = "The Bluetooth adapter in use was removed.";
constexpr const char* kDeviceGoneText = "The device is no longer known to BlueZ.";
// Why a scan failed when BlueZ did not start discovering for us (the kernel refused it).
constexpr const char* kDiscoveryRefusedText =
    "The Bluetooth adapter refused to start scanning: scan again, or turn it off and on "
    "(bluetoothctl power off, then power on).";
// Beyond the time-outs of its calls, for their answers to be delivered.
constexpr int kFirstLoadMarginMs = 1000;

using Interfaces = QMap<QString, QVariantMap>;

// A property value with every nested container read out of its QDBusArgument, so
// that any thread may read the copy (a QDBusArgument is a cursor).
QVariant plain(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusVariant>()) return plain(value.value<QDBusVariant>().variant());
    if (value.userType() != qMetaTypeId<QDBusArgument>()) return value;
    const QDBusArgument arg = value.value<QDBusArgument>();
    switch (arg.currentType()) {
    case QDBusArgument::MapType: {
        QVariantMap out;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            const QVariant key = plain(arg.asVariant());
            const QVariant item = plain(arg.asVariant());
            arg.endMapEntry();
            out.insert(key.toString(), item);
        }
        arg.endMap();
        return out;
    }
    case QDBusArgument::ArrayType: {
        QVariantList out;
        arg.beginArray();
        while (!arg.atEnd()) out.push_back(plain(arg.asVariant()));
        arg.endArray();
        return out;
    }
    default: return value;
    }
}

QVariantMap plainMap(const QVariantMap& map) {
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), plain(it.value()));
    return out;
}

// a{sa{sv}}
Interfaces readInterfaces(const QDBusArgument& arg) {
    Interfaces out;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString name;
        QVariantMap props;
        arg.beginMapEntry();
        arg >> name >> props;
        arg.endMapEntry();
        out.insert(name, plainMap(props));
    }
    arg.endMap();
    return out;
}

QByteArray bytesOf(const QVariant& v) {
    if (v.userType() == QMetaType::QByteArray) return v.toByteArray();
    QByteArray out;
    for (const QVariant& item : v.toList()) out.push_back(static_cast<char>(item.toUInt()));
    return out;
}

std::vector<uint8_t> toVector(const QByteArray& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.constData()),
            reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size()};
}

bool isBaseUuid(const Uuid& u) {
    const Uuid base = Uuid::fromShortId(0);
    return u.bytes[0] == 0 && u.bytes[1] == 0 && std::equal(u.bytes.begin() + 4, u.bytes.end(), base.bytes.begin() + 4);
}

Uuid uuidOf(const QVariant& v) {
    Uuid u;
    parseUuid(v.toString().toStdString(), u);
    return u;
}

AddressType addressTypeOf(const QVariantMap& device) {
    const QString type = device.value(QStringLiteral("AddressType")).toString();
    if (type == QLatin1String("random")) return AddressType::Random;
    if (type == QLatin1String("public")) return AddressType::Public;
    return AddressType::Unspecified;
}

uint64_t addressOf(const QVariantMap& device) {
    return parseBluezAddress(device.value(QStringLiteral("Address")).toString().toStdString());
}

// What a watcher reports for a device: its properties as one advertisement.
AdvertisementReceived advertisementOf(const QVariantMap& device) {
    AdvertisementReceived ad;
    ad.address = addressOf(device);
    ad.addressType = addressTypeOf(device);
    ad.rssi = static_cast<int16_t>(device.value(QStringLiteral("RSSI")).toInt());
    ad.localName = device.value(QStringLiteral("Name")).toString().toStdString();
    for (const QVariant& text : device.value(QStringLiteral("UUIDs")).toList()) {
        Uuid u;
        if (parseUuid(text.toString().toStdString(), u)) ad.serviceUuids.push_back(u);
    }
    const QVariantMap serviceData = device.value(QStringLiteral("ServiceData")).toMap();
    for (auto it = serviceData.begin(); it != serviceData.end(); ++it) {
        Uuid u;
        if (!parseUuid(it.key().toStdString(), u)) continue;
        if (std::find(ad.serviceUuids.begin(), ad.serviceUuids.end(), u) == ad.serviceUuids.end())
            ad.serviceUuids.push_back(u);
        AdvertisementDataSection section;
        if (isBaseUuid(u)) {
            section.dataType = kAdTypeServiceData16;
            section.data = {u.bytes[3], u.bytes[2]};  // least significant byte first, as on the air
        } else {
            section.dataType = 0x21;  // service data of a 128-bit UUID
            section.data.assign(u.bytes.rbegin(), u.bytes.rend());
        }
        const auto bytes = toVector(bytesOf(it.value()));
        section.data.insert(section.data.end(), bytes.begin(), bytes.end());
        ad.dataSections.push_back(std::move(section));
    }
    return ad;
}

// GetManagedObjects' answer, a{oa{sa{sv}}}; nothing for an error.
std::map<QString, Interfaces> objectsOf(const QDBusMessage& reply) {
    std::map<QString, Interfaces> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        arg.beginMapEntry();
        arg >> path;
        Interfaces ifaces = readInterfaces(arg);
        arg.endMapEntry();
        out[path.path()] = std::move(ifaces);
    }
    arg.endMap();
    return out;
}

bool isBluezError(const QDBusMessage& reply, const char* name) {
    return reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == QLatin1String(name);
}

// No answer within the call's time-out.
bool isNoReply(const QDBusMessage& reply) {
    return isBluezError(reply, "org.freedesktop.DBus.Error.NoReply");
}

// The object called is no longer on the bus (its removal may still be on its way to the mirror).
bool isGoneObjectError(const QDBusMessage& reply) {
    return isBluezError(reply, "org.freedesktop.DBus.Error.UnknownObject") ||
           isBluezError(reply, "org.freedesktop.DBus.Error.UnknownMethod");
}

// A failed call as the stack's error: its own text, or the error's name.
BleError errorOf(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    const uint32_t code = name == QLatin1String("org.bluez.Error.NotConnected") ? kErrorDeviceNotConnected : kErrorFail;
    const QString text = reply.errorMessage().isEmpty() ? name : reply.errorMessage();
    return BleError(code, text.toStdString());
}

// A GATT call's failure as a status; a failure of the bus itself is thrown. A call
// abandoned by a close (no answer) is unreachable.
GattCommunicationStatus gattStatusOf(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::InvalidMessage) return GattCommunicationStatus::Unreachable;
    if (reply.type() != QDBusMessage::ErrorMessage) return GattCommunicationStatus::Success;
    const QString name = reply.errorName();
    if (name == QLatin1String("org.bluez.Error.NotConnected") || isGoneObjectError(reply))
        return GattCommunicationStatus::Unreachable;
    if (name == QLatin1String("org.bluez.Error.NotPermitted") || name == QLatin1String("org.bluez.Error.NotAuthorized"))
        return GattCommunicationStatus::AccessDenied;
    if (name.startsWith(QLatin1String("org.bluez.Error."))) return GattCommunicationStatus::ProtocolError;
    throw errorOf(reply);
}

// Why BlueZ does not discover for us after this answer to StartDiscovery, InProgress
// aside; none when it does.
std::optional<BleError> refusalOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return std::nullopt;
    if (isBluezError(reply, "org.bluez.Error.NotReady")) return BleError(kErrorFail, radioStateText(RadioState::Off));
    if (isGoneObjectError(reply)) return BleError(kErrorFail, kAdapterRemovedText);
    return errorOf(reply);
}

}  // namespace

class BluezWatcher;
class BluezEvents;

// Everything the adapter and its handles share. `mutex` guards the mirror and the
// handler tables; no handler is called and no D-Bus call is made with it held.
struct BluezCore {
    BluezTimeouts timeouts;
    QString connectionName;
    std::unique_ptr<QThread> thread;
    BluezEvents* events = nullptr;           // lives on `thread`
    QDBusServiceWatcher* ownerWatch = nullptr;  // lives on `thread`
    QTimer* reloadRetry = nullptr;              // lives on `thread`: asks BlueZ again after a failed answer
    // Event thread only: the call of the mirror's load awaiting its answer (one at a
    // time); whether the owner went meanwhile (its answer is dropped) and whether a
    // new one came (BlueZ is asked again).
    QDBusPendingCallWatcher* reloadCall = nullptr;
    bool reloadStale = false;
    bool reloadAgain = false;
    std::atomic<bool> closed{false};

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool busUp = false;
    // What BlueZ's object manager last answered: On once it did, NoService while
    // no one owns its name, AccessDenied when the bus's policy refused the call,
    // NotAnswering while its owner gives no answer.
    RadioState service = RadioState::NoService;
    bool answered = false;  // the first load has ended
    std::map<QString, Interfaces> objects;
    EventToken nextToken = 1;
    std::vector<std::weak_ptr<BluezWatcher>> watchers;
    std::map<QString, int> discoveryUsers;  // started watchers, by the adapter they discover on
    // A StartDiscovery on its way (or waiting for our StopDiscovery of its adapter to be
    // answered: until then BlueZ lists us, and would answer InProgress); the watchers
    // started meanwhile on its adapter join it and end with its refusal.
    struct DiscoveryStart {
        bool sent = false;
        bool finished = false;
        bool refused = false;
        uint32_t code = kErrorFail;
        std::string reason;
    };
    std::map<QString, std::shared_ptr<DiscoveryStart>> discoveryStarts;  // by adapter
    std::map<QString, int> stopsInFlight;  // our StopDiscovery calls without an answer, by adapter
    std::map<QString, int> deviceHandles;  // open device handles by device path
    std::set<QString> maintained;          // device paths whose session keeps the link
    std::map<QString, int> connectsInFlight;  // Device1.Connect calls without a reply, by device path
    std::function<void()> beforeReleasePosted;  // test seam: between a release's check and its post

    template <class Fn>
    struct Handler {
        QString path;
        Fn fn;
    };
    std::map<EventToken, Handler<std::function<void(ConnectionStatus)>>> connectionHandlers;
    std::map<EventToken, Handler<std::function<void(GattSessionStatus)>>> sessionHandlers;
    std::map<EventToken, Handler<std::function<void(const std::vector<uint8_t>&)>>> valueHandlers;

    // Registers and removes event handlers in one of the handler maps, under the core's lock.
    template <class Map>
    EventToken addHandler(Map& handlers, typename Map::mapped_type value) {
        return ble::addHandler(mutex, nextToken, handlers, std::move(value));
    }
    template <class Map>
    void removeHandler(Map& handlers, EventToken token) {
        ble::removeHandler(mutex, handlers, token);
    }

    QDBusConnection bus() const { return QDBusConnection(connectionName); }

    // Sends the call from the event thread and waits for its answer; a call that times out
    // answers "not answering". The caller stops waiting when the backend closes (the closed
    // error comes back) or when `givenUp` (asked with the mutex held, woken through `changed`)
    // holds: the call is abandoned and an invalid message comes back.
    QDBusMessage call(const QString& path, const QString& iface, const QString& method, const QVariantList& args,
                      int timeoutMs, const std::function<bool()>& givenUp = {}) {
        if (closed) return closedError();
        struct Answer {
            bool finished = false;
            QDBusMessage reply;
        };
        auto answer = std::make_shared<Answer>();
        sendFromEvents(methodCall(path, iface, method, args), timeoutMs, [this, answer](const QDBusMessage& reply) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                answer->finished = true;
                answer->reply = reply;
            }
            changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return answer->finished || closed || (givenUp && givenUp()); });
        if (answer->finished) return answer->reply;
        return closed ? closedError() : QDBusMessage();
    }
    static QDBusMessage methodCall(const QString& path, const QString& iface, const QString& method,
                                   const QVariantList& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
        m.setArguments(args);
        return m;
    }
    static QDBusMessage closedError() {
        return QDBusMessage::createError(QStringLiteral("org.bluez.Error.Failed"),
                                         QStringLiteral("The Bluetooth LE backend is closed."));
    }
    // Event thread: sends `message`; `then`, if any, takes its answer there. A call that times
    // out marks the service not answering, and its answer says so.
    void send(const QDBusMessage& message, int timeoutMs, std::function<void(const QDBusMessage&)> then = {});
    // Any thread: sends `message` from the event thread, as `send`.
    void sendFromEvents(const QDBusMessage& message, int timeoutMs, std::function<void(const QDBusMessage&)> then);
    // Event thread: a call got no answer in time. bluetoothd runs but is silent: the state
    // says so until its objects are read again.
    void callTimedOut();

    // ---- the mirror (mutex held)
    // The adapter new scans and connections use: the first one BlueZ shows that is
    // turned on, else the first one. A scan keeps the adapter it started on.
    QString adapterPathLocked() const {
        QString first;
        for (const auto& [path, ifaces] : objects) {
            auto it = ifaces.find(kAdapter1);
            if (it == ifaces.end()) continue;
            if (it->value(QStringLiteral("Powered")).toBool()) return path;
            if (first.isEmpty()) first = path;
        }
        return first;
    }
    RadioState radioStateLocked() const {
        if (!busUp) return RadioState::NoService;
        if (service != RadioState::On) return service;
        const QString adapter = adapterPathLocked();
        if (adapter.isEmpty()) return RadioState::NoAdapter;
        return objects.at(adapter).value(kAdapter1).value(QStringLiteral("Powered")).toBool() ? RadioState::On
                                                                                              : RadioState::Off;
    }
    const QVariantMap* propsLocked(const QString& path, const QString& iface) const {
        auto it = objects.find(path);
        if (it == objects.end()) return nullptr;
        auto i = it->second.find(iface);
        return i == it->second.end() ? nullptr : &i.value();
    }
    bool deviceFlagLocked(const QString& path, const char* name) const {
        const QVariantMap* d = propsLocked(path, kDevice1);
        return d && d->value(QLatin1String(name)).toBool();
    }
    // Whether a device handle or a session keeps the device's link.
    bool linkWantedLocked(const QString& path) const { return deviceHandles.count(path) || maintained.count(path); }
    // One started watcher of `adapter` fewer; true when it was the last, whose
    // StopDiscovery is then sent. While a start is on its way, its answer stops what it
    // brings when no scan uses it.
    bool leaveDiscoveryLocked(const QString& adapter) {
        auto it = discoveryUsers.find(adapter);
        if (it == discoveryUsers.end() || --it->second > 0) return false;
        discoveryUsers.erase(it);
        return !discoveryStarts.count(adapter);
    }
    // Children of `parent` with `iface` whose `link` property names the parent.
    std::vector<QString> childrenLocked(const QString& parent, const QString& iface, const char* link,
                                        const Uuid* uuid) const {
        std::vector<QString> out;
        for (const auto& [path, ifaces] : objects) {
            auto it = ifaces.find(iface);
            if (it == ifaces.end()) continue;
            if (it->value(QLatin1String(link)).value<QDBusObjectPath>().path() != parent &&
                it->value(QLatin1String(link)).toString() != parent)
                continue;
            if (uuid && uuidOf(it->value(QStringLiteral("UUID"))) != *uuid) continue;
            out.push_back(path);
        }
        return out;
    }

    // ---- discovery
    // Any thread: sends SetDiscoveryFilter and StartDiscovery of `adapter` from the event
    // thread, and ends `start` there with BlueZ's answers.
    void sendDiscoveryStart(const QString& adapter, const std::shared_ptr<DiscoveryStart>& start);
    // Records the outcome of `start`; refused, the watchers that joined it are uncounted.
    // When BlueZ may discover for us (`mayDiscover`) and no scan uses the adapter any more,
    // its StopDiscovery is sent.
    void endDiscoveryStart(const QString& adapter, const std::shared_ptr<DiscoveryStart>& start,
                           const std::optional<BleError>& refusal, bool mayDiscover);
    // Sends the StopDiscovery of `adapter` from the event thread, counted until its answer;
    // a start that waited for it goes then.
    void stopDiscovery(const QString& adapter);

    // ---- changes, on the event thread
    // Asks BlueZ for its objects without waiting; the answer replaces the mirror.
    void reload();
    // Sends a call of the load; `then` takes its answer, unless the owner changed meanwhile.
    void askForLoad(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then);
    void loaded(RadioState state, std::map<QString, Interfaces> found, bool askAgain);
    void interfacesAdded(const QString& path, const Interfaces& added);
    void interfacesRemoved(const QString& path, const QStringList& removed);
    void propertiesChanged(const QString& path, const QString& iface, const QVariantMap& changedProps,
                           const QStringList& invalidated);
    void serviceGone();
    void deviceChanged(const QString& path, const QVariantMap& before, const QVariantMap& after);
    void reportAdvertisement(const QVariantMap& device, BluezWatcher* only);
    // Mutex held: every started watcher of `adapter` (of every adapter when empty)
    // stops by itself; its Stopped handlers, to be called without the lock.
    std::vector<std::function<void()>> abortWatchersLocked(const std::string& reason, const QString& adapter = {});
    // Mutex held: forgets the objects `gone` names; the handlers of the devices
    // among them that were connected, to be told of the loss without the lock.
    std::vector<std::function<void()>> forgetObjectsLocked(const std::function<bool(const QString&)>& gone);

    // ---- links
    // One Device1.Connect in flight. Guarded by the core's mutex.
    struct PendingConnect {
        bool finished = false;
        QString errorName;  // empty when it succeeded
        QString errorText;
        bool abandoned = false;  // no one waits for the reply: a link it brings is let go unless held
    };
    // Sends Connect without blocking; the reply is taken on the event thread.
    std::shared_ptr<PendingConnect> startConnect(const QString& path, bool abandoned);
    // Connects the device and waits for its services; the error text when it fails.
    // Ends at once, abandoning the Connect, when `cancelled` (guarded by the mutex) is set.
    bool connectDevice(const QString& path, std::string& error, const bool& cancelled);
    // Disconnects a device that no handle or session holds: one that is connected,
    // or whose Connect has had no reply (BlueZ's Disconnect cancels it); `evenIfDown`
    // sends it although the mirror does not (yet) show the device connected. The
    // Disconnect is sent from the event thread, where every Connect is sent, and only
    // when no handle or session has taken the device meanwhile.
    void releaseIfUnused(const QString& path, bool evenIfDown = false);
};

// Receives BlueZ's signals on the core's event thread.
class BluezEvents : public QObject {
    Q_OBJECT
public:
    explicit BluezEvents(BluezCore* core) : core_(core) {}

public slots:
    void onPropertiesChanged(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() < 2) return;
        const QStringList invalidated = args.size() > 2 ? qdbus_cast<QStringList>(args.at(2)) : QStringList();
        core_->propertiesChanged(message.path(), args.at(0).toString(), plainMap(qdbus_cast<QVariantMap>(args.at(1))),
                                 invalidated);
    }
    void onInterfacesAdded(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() < 2) return;
        const QString path = args.at(0).value<QDBusObjectPath>().path();
        core_->interfacesAdded(path, readInterfaces(args.at(1).value<QDBusArgument>()));
    }
    void onInterfacesRemoved(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() < 2) return;
        core_->interfacesRemoved(args.at(0).value<QDBusObjectPath>().path(), qdbus_cast<QStringList>(args.at(1)));
    }

private:
    BluezCore* core_;
};

// ---------------------------------------------------------------- handles

class BluezWatcher final : public AdvertisementWatcher, public std::enable_shared_from_this<BluezWatcher> {
public:
    explicit BluezWatcher(std::shared_ptr<BluezCore> core) : core_(std::move(core)) {}
    ~BluezWatcher() override {
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            if (status_ == WatcherStatus::Started) last = core_->leaveDiscoveryLocked(adapter_);
        }
        if (last) core_->stopDiscovery(adapter_);
    }

    void setScanningMode(ScanningMode) override {}  // BlueZ scans actively while discovering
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
    void start() override;
    void stop() override {
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            if (status_ != WatcherStatus::Started) {
                if (status_ == WatcherStatus::Created) status_ = WatcherStatus::Stopped;
                return;
            }
            status_ = WatcherStatus::Stopped;
            last = core_->leaveDiscoveryLocked(adapter_);
        }
        core_->changed.notify_all();  // a start under way stops waiting
        if (last) core_->stopDiscovery(adapter_);
    }
    WatcherStatus status() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return status_;
    }

    // Mutex held: the adapter it discovers on (empty before its start).
    const QString& adapterLocked() const { return adapter_; }
    // Mutex held: the handlers to call for this advertisement, heard by `adapter`;
    // none when filtered out.
    std::vector<std::function<void(const AdvertisementReceived&)>> handlersForLocked(const AdvertisementReceived& ad,
                                                                                     const QString& adapter) const {
        if (status_ != WatcherStatus::Started || adapter != adapter_) return {};
        if (!filter_.empty()) {
            const bool listed = std::any_of(ad.serviceUuids.begin(), ad.serviceUuids.end(), [&](const Uuid& u) {
                return std::find(filter_.begin(), filter_.end(), u) != filter_.end();
            });
            if (!listed) return {};
        }
        std::vector<std::function<void(const AdvertisementReceived&)>> out;
        for (const auto& [token, fn] : handlers_) out.push_back(fn);
        return out;
    }
    // Its adapter's StartDiscovery `start`, which it joined, was refused: it is no longer counted.
    void leaveRefusedStartLocked(const std::shared_ptr<BluezCore::DiscoveryStart>& start) {
        if (joined_ != start || status_ != WatcherStatus::Started) return;
        status_ = WatcherStatus::Aborted;
        core_->leaveDiscoveryLocked(adapter_);
    }
    // The radio went away: the watcher stops by itself. Its Stopped handlers, bound to the reason.
    std::vector<std::function<void()>> abortLocked(const std::string& reason) {
        std::vector<std::function<void()>> out;
        if (status_ != WatcherStatus::Started) return out;
        status_ = WatcherStatus::Aborted;
        for (const auto& entry : stoppedHandlers_) {
            out.push_back([fn = entry.second, reason] { fn(reason); });
        }
        return out;
    }

private:
    std::shared_ptr<BluezCore> core_;
    // Guarded by the core's mutex.
    std::vector<Uuid> filter_;
    std::map<EventToken, std::function<void(const AdvertisementReceived&)>> handlers_;
    std::map<EventToken, std::function<void(const std::string&)>> stoppedHandlers_;
    WatcherStatus status_ = WatcherStatus::Created;
    QString adapter_;  // the adapter its discovery runs on, from its start (its StopDiscovery goes there)
    std::shared_ptr<BluezCore::DiscoveryStart> joined_;  // the StartDiscovery its start waited for
};

std::vector<std::function<void()>> BluezCore::abortWatchersLocked(const std::string& reason, const QString& adapter) {
    std::vector<std::function<void()>> out;
    for (const auto& weak : watchers) {
        std::shared_ptr<BluezWatcher> w = weak.lock();
        if (!w || (!adapter.isEmpty() && w->adapterLocked() != adapter)) continue;
        // The call holds the watcher: should it be the last reference, the watcher
        // goes after the lock, as its destructor takes the lock itself.
        out.push_back([w, fns = w->abortLocked(reason)] {
            for (const auto& fn : fns) fn();
        });
    }
    if (adapter.isEmpty()) discoveryUsers.clear();
    else discoveryUsers.erase(adapter);
    return out;
}

std::vector<std::function<void()>> BluezCore::forgetObjectsLocked(const std::function<bool(const QString&)>& gone) {
    std::vector<std::function<void()>> out;
    for (auto it = objects.begin(); it != objects.end();) {
        if (!gone(it->first)) {
            ++it;
            continue;
        }
        if (it->second.value(kDevice1).value(QStringLiteral("Connected")).toBool()) {
            for (const auto& [token, h] : connectionHandlers)
                if (h.path == it->first) out.push_back([fn = h.fn] { fn(ConnectionStatus::Disconnected); });
            for (const auto& [token, h] : sessionHandlers)
                if (h.path == it->first) out.push_back([fn = h.fn] { fn(GattSessionStatus::Closed); });
        }
        it = objects.erase(it);
    }
    return out;
}

void BluezWatcher::start() {
    QString adapter;
    std::shared_ptr<BluezCore::DiscoveryStart> pending;
    bool send = false;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (status_ == WatcherStatus::Started) return;
        // Stopped before it started (by a close on another thread): it stays so.
        if (status_ == WatcherStatus::Stopped && adapter_.isEmpty()) return;
        const RadioState radio = core_->radioStateLocked();
        if (radio != RadioState::On) throw BleError(kErrorFail, radioStateText(radio));
        adapter = core_->adapterPathLocked();
        adapter_ = adapter;
        status_ = WatcherStatus::Started;
        const bool first = ++core_->discoveryUsers[adapter] == 1;
        // The first scan of the adapter asks BlueZ; those started before the answer join it.
        auto it = core_->discoveryStarts.find(adapter);
        if (it != core_->discoveryStarts.end()) {
            pending = it->second;
        } else if (first) {
            pending = core_->discoveryStarts[adapter] = std::make_shared<BluezCore::DiscoveryStart>();
            // After our stop still on its way, it goes with the stop's answer.
            send = pending->sent = !core_->stopsInFlight.count(adapter);
        }
        joined_ = pending;
        std::erase_if(core_->watchers, [](const std::weak_ptr<BluezWatcher>& w) { return w.expired(); });
        core_->watchers.push_back(weak_from_this());
    }
    if (send) core_->sendDiscoveryStart(adapter, pending);
    if (pending) {
        // A scan is one once BlueZ has started discovering for it, whichever scan asked. A stop
        // meanwhile ends the wait: the answer then stops the discovery that no scan uses.
        std::unique_lock<std::mutex> lock(core_->mutex);
        core_->changed.wait(lock, [&] { return pending->finished || status_ == WatcherStatus::Stopped || core_->closed; });
        if (status_ == WatcherStatus::Stopped) return;
        if (!pending->finished) throw errorOf(BluezCore::closedError());
        if (pending->refused) throw BleError(pending->code, pending->reason);
    }
    // Devices BlueZ already sees are reported once, on the event thread.
    if (core_->closed) return;
    std::weak_ptr<BluezWatcher> weak = weak_from_this();
    std::shared_ptr<BluezCore> core = core_;
    QMetaObject::invokeMethod(
        core_->events,
        [core, weak] {
            auto self = weak.lock();
            if (!self) return;
            std::vector<QVariantMap> devices;
            {
                std::lock_guard<std::mutex> lock(core->mutex);
                for (const auto& [path, ifaces] : core->objects) {
                    auto it = ifaces.find(kDevice1);
                    if (it != ifaces.end() && it->contains(QStringLiteral("RSSI"))) devices.push_back(*it);
                }
            }
            for (const QVariantMap& d : devices) core->reportAdvertisement(d, self.get());
        },
        Qt::QueuedConnection);
}

class BluezSession final : public GattSession {
public:
    BluezSession(std::shared_ptr<BluezCore> core, QString device) : core_(std::move(core)), device_(std::move(device)) {}
    ~BluezSession() override {
        if (maintain_) setMaintainConnection(false);
    }

    bool canMaintainConnection() const override { return true; }
    bool maintainConnection() const override { return maintain_; }
    void setMaintainConnection(bool maintain) override {
        if (maintain == maintain_) return;
        maintain_ = maintain;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            if (maintain) core_->maintained.insert(device_);
            else core_->maintained.erase(device_);
        }
        if (maintain) core_->startConnect(device_, true);
        else core_->releaseIfUnused(device_);
    }
    uint16_t maxPduSize() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        uint16_t mtu = 0;
        for (const QString& service : core_->childrenLocked(device_, kGattService1, "Device", nullptr))
            for (const QString& c : core_->childrenLocked(service, kGattCharacteristic1, "Service", nullptr))
                mtu = std::max<uint16_t>(mtu, core_->propsLocked(c, kGattCharacteristic1)->value(QStringLiteral("MTU")).toUInt());
        return mtu > 3 ? mtu : kDefaultMtu;
    }
    GattSessionStatus status() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return core_->deviceFlagLocked(device_, "Connected") ? GattSessionStatus::Active : GattSessionStatus::Closed;
    }
    EventToken addStatusChanged(std::function<void(GattSessionStatus)> handler) override {
        return core_->addHandler(core_->sessionHandlers, {device_, std::move(handler)});
    }
    void removeStatusChanged(EventToken token) override {
        core_->removeHandler(core_->sessionHandlers, token);
    }

private:
    std::shared_ptr<BluezCore> core_;
    const QString device_;
    std::atomic<bool> maintain_{false};
};

class BluezDevice final : public BleDevice, public std::enable_shared_from_this<BluezDevice> {
public:
    // A counted handle holds the link until it is closed.
    BluezDevice(std::shared_ptr<BluezCore> core, QString path, bool counted)
        : core_(std::move(core)), path_(std::move(path)), counted_(counted) {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (const QVariantMap* d = core_->propsLocked(path_, kDevice1)) {
            address_ = addressOf(*d);
            type_ = addressTypeOf(*d);
            name_ = d->value(QStringLiteral("Name")).toString().toStdString();
        }
        if (counted_) ++core_->deviceHandles[path_];
    }
    ~BluezDevice() override { close(); }

    uint64_t address() const override { return address_; }
    AddressType addressType() const override { return type_; }
    std::string name() const override { return name_; }
    std::string deviceId() const override { return path_.toStdString(); }
    ConnectionStatus connectionStatus() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return !*closed_ && core_->deviceFlagLocked(path_, "Connected") ? ConnectionStatus::Connected
                                                                        : ConnectionStatus::Disconnected;
    }
    GattServicesResult servicesForUuid(const Uuid& uuid, CacheMode mode) override;
    EventToken addConnectionStatusChanged(std::function<void(ConnectionStatus)> handler) override {
        return core_->addHandler(core_->connectionHandlers, {path_, std::move(handler)});
    }
    void removeConnectionStatusChanged(EventToken token) override {
        core_->removeHandler(core_->connectionHandlers, token);
    }
    void close() override {
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            if (*closed_) return;
            *closed_ = true;
            core_->changed.notify_all();  // a connection attempt of this handle ends
            if (!counted_) return;
            if (--core_->deviceHandles[path_] <= 0) core_->deviceHandles.erase(path_);
        }
        core_->releaseIfUnused(path_);
    }

private:
    std::shared_ptr<BluezCore> core_;
    const QString path_;
    const bool counted_;
    uint64_t address_ = 0;
    AddressType type_ = AddressType::Unspecified;
    std::string name_;
    // Guarded by the core's mutex; shared with its services, whose calls in flight end with it.
    const std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

// Whether the handles a GATT object came through were closed: its service's, and the
// device handle's that found the service (none for a service found by its id). Guarded
// by the core's mutex.
struct ClosedHandles {
    std::shared_ptr<bool> service = std::make_shared<bool>(false);
    std::shared_ptr<const bool> device;
    bool anyLocked() const { return *service || (device && *device); }
};

class BluezCharacteristic final : public GattCharacteristic {
public:
    BluezCharacteristic(std::shared_ptr<BluezCore> core, QString path, Uuid uuid, ClosedHandles handles)
        : core_(std::move(core)), path_(std::move(path)), uuid_(uuid), handles_(std::move(handles)) {}

    Uuid uuid() const override { return uuid_; }
    GattCommunicationStatus writeWithoutResponse(std::span<const uint8_t> value) override {
        QVariantMap options;
        options.insert(QStringLiteral("type"), QStringLiteral("command"));
        const QByteArray bytes(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size()));
        const QDBusMessage reply = call(QStringLiteral("WriteValue"), {bytes, options});
        const GattCommunicationStatus status = gattStatusOf(reply);
        // BlueZ's reason goes with a refusal; a link that is gone is only unreachable.
        if (status == GattCommunicationStatus::ProtocolError || status == GattCommunicationStatus::AccessDenied)
            throw errorOf(reply);
        return status;
    }
    GattCommunicationStatus writeCccd(CccdValue value) override {
        if (value == CccdValue::None)
            return gattStatusOf(call(QStringLiteral("StopNotify")));
        {
            // BlueZ chooses notifications or indications from the flags; ask only for what is there.
            std::lock_guard<std::mutex> lock(core_->mutex);
            const QVariantMap* c = core_->propsLocked(path_, kGattCharacteristic1);
            if (!c) return GattCommunicationStatus::Unreachable;
            const QStringList flags = c->value(QStringLiteral("Flags")).toStringList();
            if (!flags.contains(value == CccdValue::Notify ? QStringLiteral("notify") : QStringLiteral("indicate")))
                return GattCommunicationStatus::ProtocolError;
        }
        return gattStatusOf(call(QStringLiteral("StartNotify")));
    }
    EventToken addValueChanged(std::function<void(const std::vector<uint8_t>&)> handler) override {
        return core_->addHandler(core_->valueHandlers, {path_, std::move(handler)});
    }
    void removeValueChanged(EventToken token) override {
        core_->removeHandler(core_->valueHandlers, token);
    }

private:
    // A close of the handles it came through abandons the call: the closing thread, or the
    // thread it waits for, never waits for BlueZ's answer.
    QDBusMessage call(const QString& method, const QVariantList& args = {}) const {
        return core_->call(path_, kGattCharacteristic1, method, args, core_->timeouts.callMs,
                           [this] { return handles_.anyLocked(); });
    }

    std::shared_ptr<BluezCore> core_;
    const QString path_;
    const Uuid uuid_;
    const ClosedHandles handles_;
};

class BluezService final : public GattDeviceService {
public:
    BluezService(std::shared_ptr<BluezCore> core, QString path, QString device, Uuid uuid,
                 std::shared_ptr<const bool> deviceClosed = {})
        : core_(std::move(core)), path_(std::move(path)), device_(std::move(device)), uuid_(uuid) {
        handles_.device = std::move(deviceClosed);
    }

    Uuid uuid() const override { return uuid_; }
    std::shared_ptr<GattSession> session() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!session_) session_ = std::make_shared<BluezSession>(core_, device_);
        return session_;
    }
    std::shared_ptr<BleDevice> device() const override { return std::make_shared<BluezDevice>(core_, device_, false); }
    GattCharacteristicsResult characteristicsForUuid(const Uuid& uuid, CacheMode) override {
        GattCharacteristicsResult result;
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (!core_->propsLocked(path_, kGattService1)) {
            result.status = GattCommunicationStatus::Unreachable;
            return result;
        }
        for (const QString& c : core_->childrenLocked(path_, kGattCharacteristic1, "Service", &uuid))
            result.characteristics.push_back(std::make_shared<BluezCharacteristic>(core_, c, uuid, handles_));
        return result;
    }
    // A BlueZ service holds no link of its own: its close ends its characteristics' calls.
    void close() override {
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            *handles_.service = true;
        }
        core_->changed.notify_all();
    }

private:
    std::shared_ptr<BluezCore> core_;
    const QString path_;
    const QString device_;
    const Uuid uuid_;
    ClosedHandles handles_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<BluezSession> session_;
};

GattServicesResult BluezDevice::servicesForUuid(const Uuid& uuid, CacheMode) {
    GattServicesResult result;
    if (!core_->connectDevice(path_, result.error, *closed_)) {
        result.status = GattCommunicationStatus::Unreachable;
        return result;
    }
    std::lock_guard<std::mutex> lock(core_->mutex);
    for (const QString& s : core_->childrenLocked(path_, kGattService1, "Device", &uuid))
        result.services.push_back(std::make_shared<BluezService>(core_, s, path_, uuid, closed_));
    return result;
}

// ---------------------------------------------------------------- core

void BluezCore::sendDiscoveryStart(const QString& adapter, const std::shared_ptr<DiscoveryStart>& start) {
    // Every advertisement, not only the first of each device: RSSI and service
    // data follow the device while it is in range.
    QVariantMap filter;
    filter.insert(QStringLiteral("Transport"), QStringLiteral("le"));
    filter.insert(QStringLiteral("DuplicateData"), true);
    const QDBusMessage setFilter = methodCall(adapter, kAdapter1, QStringLiteral("SetDiscoveryFilter"), {filter});
    sendFromEvents(setFilter, timeouts.callMs, [this, adapter, start](const QDBusMessage& filtered) {
        // Not answered, BlueZ would not answer the start either.
        if (isNoReply(filtered)) return endDiscoveryStart(adapter, start, errorOf(filtered), false);
        send(methodCall(adapter, kAdapter1, QStringLiteral("StartDiscovery")), timeouts.callMs,
             [this, adapter, start](const QDBusMessage& reply) {
                 if (!isBluezError(reply, "org.bluez.Error.InProgress")) {
                     // Unanswered, it may still start later.
                     return endDiscoveryStart(adapter, start, refusalOf(reply),
                                              reply.type() != QDBusMessage::ErrorMessage || isNoReply(reply));
                 }
                 // BlueZ lists us already, or the kernel refused to start and BlueZ dropped us:
                 // only an adapter that discovers tells the first from the second.
                 send(methodCall(adapter, kProperties, QStringLiteral("Get"), {kAdapter1, QStringLiteral("Discovering")}),
                      timeouts.callMs, [this, adapter, start](const QDBusMessage& discovering) {
                          if (isNoReply(discovering)) return endDiscoveryStart(adapter, start, errorOf(discovering), true);
                          const bool on = discovering.type() == QDBusMessage::ReplyMessage &&
                                          plain(discovering.arguments().value(0)).toBool();
                          endDiscoveryStart(adapter, start,
                                            on ? std::nullopt : std::optional(BleError(kErrorFail, kDiscoveryRefusedText)),
                                            on);
                      });
             });
    });
}

void BluezCore::endDiscoveryStart(const QString& adapter, const std::shared_ptr<DiscoveryStart>& start,
                                  const std::optional<BleError>& refusal, bool mayDiscover) {
    std::vector<std::shared_ptr<BluezWatcher>> held;  // let go after the lock, which their destructor takes
    bool unused = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        start->finished = true;
        auto it = discoveryStarts.find(adapter);
        if (it != discoveryStarts.end() && it->second == start) discoveryStarts.erase(it);
        if (refusal) {
            start->refused = true;
            start->code = refusal->code();
            start->reason = refusal->message();
            // The radio may have gone meanwhile: its abort has uncounted these watchers already.
            for (const auto& weak : watchers) {
                if (auto w = weak.lock()) {
                    w->leaveRefusedStartLocked(start);
                    held.push_back(std::move(w));
                }
            }
        }
        // Every scan that waited for it was stopped meanwhile, or it was refused unanswered.
        unused = mayDiscover && !discoveryUsers.count(adapter);
    }
    changed.notify_all();
    if (unused) stopDiscovery(adapter);
}

void BluezCore::stopDiscovery(const QString& adapter) {
    if (closed) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++stopsInFlight[adapter];
    }
    sendFromEvents(methodCall(adapter, kAdapter1, QStringLiteral("StopDiscovery")), timeouts.callMs,
                   [this, adapter](const QDBusMessage&) {
                       std::shared_ptr<DiscoveryStart> next;
                       bool unused = false;
                       {
                           std::lock_guard<std::mutex> lock(mutex);
                           if (--stopsInFlight[adapter] > 0) return;
                           stopsInFlight.erase(adapter);
                           auto it = discoveryStarts.find(adapter);
                           if (it == discoveryStarts.end() || it->second->sent) return;
                           next = it->second;
                           next->sent = true;
                           unused = !discoveryUsers.count(adapter);  // its scans were stopped meanwhile
                       }
                       if (unused) endDiscoveryStart(adapter, next, std::nullopt, false);
                       else sendDiscoveryStart(adapter, next);
                   });
}

std::shared_ptr<BluezCore::PendingConnect> BluezCore::startConnect(const QString& path, bool abandoned) {
    auto pending = std::make_shared<PendingConnect>();
    pending->abandoned = abandoned;
    if (closed) {
        pending->finished = true;
        pending->errorName = QStringLiteral("org.bluez.Error.Failed");
        pending->errorText = QStringLiteral("The Bluetooth LE backend is closed.");
        return pending;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++connectsInFlight[path];
    }
    sendFromEvents(QDBusMessage::createMethodCall(kService, path, kDevice1, QStringLiteral("Connect")), timeouts.connectMs,
                   [this, path, pending](const QDBusMessage& reply) {
                       bool letGo = false;
                       {
                           std::lock_guard<std::mutex> lock(mutex);
                           if (--connectsInFlight[path] <= 0) connectsInFlight.erase(path);
                           pending->finished = true;
                           if (reply.type() == QDBusMessage::ErrorMessage) {
                               pending->errorName = reply.errorName();
                               pending->errorText = reply.errorMessage();
                           }
                           letGo = pending->abandoned && reply.type() != QDBusMessage::ErrorMessage;
                       }
                       changed.notify_all();
                       if (letGo) releaseIfUnused(path, true);
                   });
    return pending;
}

void BluezCore::send(const QDBusMessage& message, int timeoutMs, std::function<void(const QDBusMessage&)> then) {
    if (closed) return;
    // The watcher lives on the event thread, whose loop takes the reply.
    auto* watch = new QDBusPendingCallWatcher(bus().asyncCall(message, timeoutMs), events);
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, events, [this, then](QDBusPendingCallWatcher* w) {
        QDBusMessage reply = w->reply();
        w->deleteLater();
        if (isNoReply(reply)) {
            callTimedOut();
            reply = QDBusMessage::createError(reply.errorName(),
                                              QString::fromStdString(radioStateText(RadioState::NotAnswering)));
        }
        if (then) then(reply);
    });
}

void BluezCore::sendFromEvents(const QDBusMessage& message, int timeoutMs, std::function<void(const QDBusMessage&)> then) {
    QMetaObject::invokeMethod(
        events, [this, message, timeoutMs, then = std::move(then)] { send(message, timeoutMs, then); },
        Qt::QueuedConnection);
}

void BluezCore::callTimedOut() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (service != RadioState::On) return;
        service = RadioState::NotAnswering;
    }
    changed.notify_all();
    reload();  // asked again, as at the start, until it answers
}

bool BluezCore::connectDevice(const QString& path, std::string& error, const bool& cancelled) {
    const auto ready = [&] { return deviceFlagLocked(path, "Connected") && deviceFlagLocked(path, "ServicesResolved"); };
    std::shared_ptr<PendingConnect> pending;
    QString adapter;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const QVariantMap* device = propsLocked(path, kDevice1);
        if (!device) {
            error = kDeviceGoneText;
            return false;
        }
        adapter = device->value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path();
        if (ready()) return true;
        if (cancelled) {
            error = "The connection attempt was cancelled.";
            return false;
        }
    }
    pending = startConnect(path, false);
    std::unique_lock<std::mutex> lock(mutex);
    // Ends the attempt as cancelled. A link that comes later is let go by the
    // reply's handler; one that came already, before the close could see it, here.
    const auto cancel = [&] {
        const bool linked = pending->finished && pending->errorName.isEmpty();
        pending->abandoned = true;
        error = "The connection attempt was cancelled.";
        lock.unlock();
        if (linked) releaseIfUnused(path, true);
        return false;
    };
    // The device left the mirror: BlueZ has dropped its Connect unanswered. The adapter's
    // answer comes after BlueZ's signals of the removal and tells whether it went too.
    const auto gone = [&] {
        pending->abandoned = true;
        lock.unlock();
        const QDBusMessage reply =
            call(adapter, kProperties, QStringLiteral("Get"), {kAdapter1, QStringLiteral("Address")}, timeouts.callMs);
        error = isGoneObjectError(reply) ? kAdapterRemovedText : kDeviceGoneText;
        return false;
    };
    // The reply comes within the call's time-out, or as the bus's own error.
    changed.wait(lock, [&] { return pending->finished || cancelled || closed || !propsLocked(path, kDevice1); });
    // A cancel is the reason even when BlueZ has answered meanwhile: the answer
    // is then mostly the failure that the cancel's Disconnect brought.
    if (cancelled || closed) return cancel();
    if (!pending->finished) return gone();
    const QString name = pending->errorName;
    if (!name.isEmpty() && name != QLatin1String("org.bluez.Error.AlreadyConnected") &&
        name != QLatin1String("org.bluez.Error.InProgress")) {
        error = (pending->errorText.isEmpty() ? name : pending->errorText).toStdString();
        return false;
    }
    // The reply can come before the signals that bring the services in.
    changed.wait_for(lock, std::chrono::milliseconds(timeouts.resolveMs),
                     [&] { return closed || cancelled || !propsLocked(path, kDevice1) || ready(); });
    if (ready()) return true;
    if (cancelled) return cancel();
    if (!closed && !propsLocked(path, kDevice1)) return gone();
    error = "The device's services were not resolved.";
    return false;
}

void BluezCore::releaseIfUnused(const QString& path, bool evenIfDown) {
    std::function<void()> seam;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (linkWantedLocked(path)) return;
        // A Connect no one wants any more is cancelled now, or the radio would go on trying.
        if (!evenIfDown && !deviceFlagLocked(path, "Connected") && !connectsInFlight.count(path)) return;
        seam = beforeReleasePosted;
    }
    if (seam) seam();
    if (closed) return;
    QMetaObject::invokeMethod(
        events,
        [this, path] {
            // Asked again here: a handle that opened the device since the check above
            // may have had its Connect sent already, which this Disconnect would cancel.
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (linkWantedLocked(path)) return;
            }
            send(methodCall(path, kDevice1, QStringLiteral("Disconnect")), timeouts.callMs);
        },
        Qt::QueuedConnection);
}

void BluezCore::reload() {
    if (closed) return;
    if (reloadCall) {
        // A new owner came under the call: its answer may be the old one's.
        reloadStale = reloadAgain = true;
        return;
    }
    if (reloadRetry) reloadRetry->stop();
    askForLoad(QDBusMessage::createMethodCall(kService, QStringLiteral("/"), kObjectManager,
                                              QStringLiteral("GetManagedObjects")),
               [this](const QDBusMessage& reply) {
                   if (reply.type() != QDBusMessage::ErrorMessage) return loaded(RadioState::On, objectsOf(reply), false);
                   if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
                       return loaded(RadioState::AccessDenied, {}, false);
                   // A bluetoothd that owns its name but did not answer (busy, timed out) is asked
                   // again until it does; without an owner the owner watch brings the next load.
                   // (NameHasOwner, unlike a call to org.bluez, never starts the service.)
                   QDBusMessage owned = QDBusMessage::createMethodCall(
                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
                   owned.setArguments({kService});
                   askForLoad(owned, [this](const QDBusMessage& answer) {
                       const bool running =
                           answer.type() == QDBusMessage::ReplyMessage && answer.arguments().value(0).toBool();
                       loaded(running ? RadioState::NotAnswering : RadioState::NoService, {}, running);
                   });
               });
}

void BluezCore::askForLoad(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then) {
    reloadCall = new QDBusPendingCallWatcher(bus().asyncCall(message, timeouts.reloadMs), events);
    QObject::connect(reloadCall, &QDBusPendingCallWatcher::finished, events,
                     [this, then = std::move(then)](QDBusPendingCallWatcher* w) {
                         const QDBusMessage reply = w->reply();
                         w->deleteLater();
                         reloadCall = nullptr;
                         const bool stale = reloadStale;
                         const bool again = reloadAgain;
                         reloadStale = reloadAgain = false;
                         if (closed) return;
                         if (again) reload();
                         else if (!stale) then(reply);
                     });
}

void BluezCore::loaded(RadioState state, std::map<QString, Interfaces> found, bool askAgain) {
    if (reloadRetry) {
        if (askAgain) reloadRetry->start();
        else reloadRetry->stop();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        objects = std::move(found);
        service = state;
        answered = true;
    }
    changed.notify_all();
}

void BluezCore::serviceGone() {
    std::vector<std::function<void()>> events;
    if (reloadRetry) reloadRetry->stop();
    if (reloadCall) reloadStale = true;  // what the old owner answers is gone with it
    {
        std::lock_guard<std::mutex> lock(mutex);
        service = RadioState::NoService;
        answered = true;  // no owner is an answer too
        events = forgetObjectsLocked([](const QString&) { return true; });
        auto stopped = abortWatchersLocked(radioStateText(RadioState::NoService));
        events.insert(events.end(), std::make_move_iterator(stopped.begin()), std::make_move_iterator(stopped.end()));
    }
    changed.notify_all();
    for (const auto& fn : events) fn();
}

void BluezCore::interfacesAdded(const QString& path, const Interfaces& added) {
    QVariantMap before;
    QVariantMap after;
    bool device = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Interfaces& ifaces = objects[path];
        before = ifaces.value(kDevice1);
        for (auto it = added.begin(); it != added.end(); ++it) ifaces.insert(it.key(), it.value());
        device = added.contains(kDevice1);
        after = ifaces.value(kDevice1);
    }
    changed.notify_all();
    if (device) deviceChanged(path, before, after);
}

void BluezCore::interfacesRemoved(const QString& path, const QStringList& removed) {
    QVariantMap before;
    std::vector<std::function<void()>> events;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = objects.find(path);
        if (it == objects.end()) return;
        if (removed.contains(kAdapter1) && it->second.contains(kAdapter1)) {
            // The adapter was unplugged: its scans and links end now, whatever BlueZ still signals.
            const bool another = std::any_of(objects.begin(), objects.end(), [&](const auto& object) {
                return object.first != path && object.second.contains(kAdapter1);
            });
            events = abortWatchersLocked(another ? kAdapterRemovedText : radioStateText(RadioState::NoAdapter), path);
            const QString below = path + QLatin1Char('/');
            auto lost = forgetObjectsLocked([&](const QString& p) { return p.startsWith(below); });
            events.insert(events.end(), lost.begin(), lost.end());
            it = objects.find(path);
        }
        before = it->second.value(kDevice1);
        for (const QString& iface : removed) it->second.remove(iface);
        if (it->second.isEmpty()) objects.erase(it);
    }
    changed.notify_all();
    for (const auto& fn : events) fn();
    if (removed.contains(kDevice1)) deviceChanged(path, before, {});
}

void BluezCore::propertiesChanged(const QString& path, const QString& iface, const QVariantMap& changedProps,
                                  const QStringList& invalidated) {
    QVariantMap before;
    QVariantMap after;
    std::vector<std::function<void(const std::vector<uint8_t>&)>> valueFns;
    std::vector<std::function<void()>> stopped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = objects.find(path);
        if (it == objects.end() || !it->second.contains(iface)) return;  // not (yet) known
        QVariantMap& props = it->second[iface];
        if (iface == kDevice1) before = props;
        for (auto p = changedProps.begin(); p != changedProps.end(); ++p) props.insert(p.key(), p.value());
        for (const QString& name : invalidated) props.remove(name);
        if (iface == kDevice1) after = props;
        if (iface == kGattCharacteristic1 && changedProps.contains(QStringLiteral("Value"))) {
            for (const auto& [token, h] : valueHandlers)
                if (h.path == path) valueFns.push_back(h.fn);
        }
        if (iface == kAdapter1 && changedProps.contains(QStringLiteral("Powered")) &&
            !changedProps.value(QStringLiteral("Powered")).toBool()) {
            stopped = abortWatchersLocked(radioStateText(RadioState::Off), path);
        }
    }
    changed.notify_all();
    for (const auto& fn : stopped) fn();
    if (!valueFns.empty()) {
        const std::vector<uint8_t> value = toVector(bytesOf(changedProps.value(QStringLiteral("Value"))));
        for (const auto& fn : valueFns) fn(value);
    }
    if (iface == kDevice1) deviceChanged(path, before, after);
}

void BluezCore::deviceChanged(const QString& path, const QVariantMap& before, const QVariantMap& after) {
    const bool was = before.value(QStringLiteral("Connected")).toBool();
    const bool is = after.value(QStringLiteral("Connected")).toBool();
    if (was != is) {
        std::vector<std::function<void(ConnectionStatus)>> fns;
        std::vector<std::function<void(GattSessionStatus)>> sessionFns;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& [token, h] : connectionHandlers)
                if (h.path == path) fns.push_back(h.fn);
            for (const auto& [token, h] : sessionHandlers)
                if (h.path == path) sessionFns.push_back(h.fn);
        }
        for (const auto& fn : fns) fn(is ? ConnectionStatus::Connected : ConnectionStatus::Disconnected);
        for (const auto& fn : sessionFns) fn(is ? GattSessionStatus::Active : GattSessionStatus::Closed);
    }
    // An advertisement is a change of what the device sends, seen while it is in range.
    static const char* const kAdvertised[] = {"RSSI", "ServiceData", "UUIDs", "Name", "ManufacturerData"};
    const bool advertised = after.contains(QStringLiteral("RSSI")) &&
                            std::any_of(std::begin(kAdvertised), std::end(kAdvertised), [&](const char* name) {
                                return before.value(QLatin1String(name)) != after.value(QLatin1String(name));
                            });
    if (advertised) reportAdvertisement(after, nullptr);
}

void BluezCore::reportAdvertisement(const QVariantMap& device, BluezWatcher* only) {
    // Heard by this adapter: it reaches the scans that run there.
    const QString adapter = device.value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path();
    const AdvertisementReceived ad = advertisementOf(device);
    std::vector<std::function<void(const AdvertisementReceived&)>> fns;
    // Taken under the lock, let go after it: a watcher whose last reference this is
    // is destroyed without the lock, which its destructor takes.
    std::vector<std::shared_ptr<BluezWatcher>> held;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& weak : watchers) {
            std::shared_ptr<BluezWatcher> w = weak.lock();
            if (!w || (only && w.get() != only)) continue;
            auto mine = w->handlersForLocked(ad, adapter);
            fns.insert(fns.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
            held.push_back(std::move(w));
        }
    }
    for (const auto& fn : fns) fn(ad);
}

// ---------------------------------------------------------------- adapter

BluezBleAdapter::BluezBleAdapter(const std::string& busAddress, BluezTimeouts timeouts)
    : core_(std::make_shared<BluezCore>()) {
    static std::atomic<int> counter{0};
    core_->timeouts = timeouts;
    core_->connectionName = QStringLiteral("tavrix-bluez-%1").arg(++counter);
    core_->thread = std::make_unique<QThread>();
    core_->thread->setObjectName(QStringLiteral("bluez-events"));
    core_->thread->start();
    core_->events = new BluezEvents(core_.get());
    core_->events->moveToThread(core_->thread.get());

    // The system bus's address is read here, not left to libdbus, which reads it
    // once per process.
    const QString systemBus = QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
    const QString address = !busAddress.empty() ? QString::fromStdString(busAddress) : systemBus;
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, core_->connectionName)
                              : QDBusConnection::connectToBus(address, core_->connectionName);
    if (!bus.isConnected()) return;  // no bus: no adapter
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->busUp = true;
    }
    BluezEvents* events = core_->events;
    bus.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), events,
                SLOT(onPropertiesChanged(QDBusMessage)));
    bus.connect(kService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"), events,
                SLOT(onInterfacesAdded(QDBusMessage)));
    bus.connect(kService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"), events,
                SLOT(onInterfacesRemoved(QDBusMessage)));
    BluezCore* core = core_.get();
    // BlueZ starting or stopping (bluetoothd restarted, the service enabled later).
    QMetaObject::invokeMethod(
        events,
        [core, events] {
            core->ownerWatch = new QDBusServiceWatcher(kService, core->bus(), QDBusServiceWatcher::WatchForOwnerChange);
            QObject::connect(core->ownerWatch, &QDBusServiceWatcher::serviceOwnerChanged, events,
                             [core](const QString&, const QString&, const QString& owner) {
                                 if (owner.isEmpty()) core->serviceGone();
                                 else core->reload();
                             });
            core->reloadRetry = new QTimer(events);
            core->reloadRetry->setSingleShot(true);
            core->reloadRetry->setInterval(core->timeouts.reloadRetryMs);
            QObject::connect(core->reloadRetry, &QTimer::timeout, events, [core] { core->reload(); });
            core->reload();
        },
        Qt::BlockingQueuedConnection);
    // The state and the mirror read after this are BlueZ's first answer; each of
    // its calls has its own time-out.
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->changed.wait_for(lock, std::chrono::milliseconds(2 * timeouts.reloadMs + kFirstLoadMarginMs),
                            [this] { return core_->answered; });
}

BluezBleAdapter::~BluezBleAdapter() {
    core_->closed = true;
    BluezCore* core = core_.get();
    QMetaObject::invokeMethod(
        core->events,
        [core] {
            delete core->ownerWatch;
            core->ownerWatch = nullptr;
            delete core->reloadRetry;
            core->reloadRetry = nullptr;
            delete core->reloadCall;  // its answer, should it still come, goes to no one
            core->reloadCall = nullptr;
            core->events->deleteLater();  // deleted as the thread ends
        },
        Qt::BlockingQueuedConnection);
    core_->thread->quit();
    core_->thread->wait();
    core_->events = nullptr;
    QDBusConnection::disconnectFromBus(core_->connectionName);
    // The handlers go after the lock: what they hold may take it as it goes.
    decltype(core_->connectionHandlers) connectionHandlers;
    decltype(core_->sessionHandlers) sessionHandlers;
    decltype(core_->valueHandlers) valueHandlers;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->busUp = false;
        core_->objects.clear();
        connectionHandlers.swap(core_->connectionHandlers);
        sessionHandlers.swap(core_->sessionHandlers);
        valueHandlers.swap(core_->valueHandlers);
    }
    core_->changed.notify_all();
}

RadioState BluezBleAdapter::radioState() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->radioStateLocked();
}

std::string BluezBleAdapter::adapterPath() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->adapterPathLocked().toStdString();
}

void BluezBleAdapter::setBeforeReleaseHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->beforeReleasePosted = std::move(hook);
}

std::shared_ptr<AdvertisementWatcher> BluezBleAdapter::createWatcher() {
    return std::make_shared<BluezWatcher>(core_);
}

std::shared_ptr<BleDevice> BluezBleAdapter::deviceFromAddress(uint64_t address) {
    return deviceFromAddress(address, AddressType::Unspecified);
}

std::shared_ptr<BleDevice> BluezBleAdapter::deviceFromAddress(uint64_t address, AddressType type) {
    // The device as the adapter in use knows it; else as another adapter does, whose
    // scan (one that kept its adapter) found it.
    QString found;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        const QString adapter = core_->adapterPathLocked();
        for (const auto& [path, ifaces] : core_->objects) {
            auto it = ifaces.find(kDevice1);
            if (it == ifaces.end() || addressOf(*it) != address) continue;
            if (type != AddressType::Unspecified && addressTypeOf(*it) != type) continue;
            const bool inUse = it->value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path() == adapter;
            if (inUse || found.isEmpty()) found = path;
            if (inUse) break;
        }
    }
    if (found.isEmpty()) return nullptr;
    return std::make_shared<BluezDevice>(core_, found, true);
}

std::shared_ptr<GattSession> BluezBleAdapter::sessionFromDeviceId(const std::string& deviceId) {
    const QString path = QString::fromStdString(deviceId);
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (!core_->propsLocked(path, kDevice1)) return nullptr;
    }
    return std::make_shared<BluezSession>(core_, path);
}

std::string BluezBleAdapter::serviceSelector(const Uuid& serviceUuid) {
    return kSelectorPrefix + serviceUuid.toString();
}

std::vector<DeviceInformation> BluezBleAdapter::findAll(const std::string& selector) {
    std::vector<DeviceInformation> out;
    Uuid uuid;
    if (selector.rfind(kSelectorPrefix, 0) != 0 || !parseUuid(selector.substr(std::string(kSelectorPrefix).size()), uuid))
        return out;
    std::lock_guard<std::mutex> lock(core_->mutex);
    for (const auto& [path, ifaces] : core_->objects) {
        auto it = ifaces.find(kGattService1);
        if (it == ifaces.end() || uuidOf(it->value(QStringLiteral("UUID"))) != uuid) continue;
        const QVariantMap* d = core_->propsLocked(it->value(QStringLiteral("Device")).value<QDBusObjectPath>().path(), kDevice1);
        out.push_back({path.toStdString(), d ? d->value(QStringLiteral("Name")).toString().toStdString() : std::string()});
    }
    return out;
}

std::shared_ptr<GattDeviceService> BluezBleAdapter::serviceFromId(const std::string& id) {
    const QString path = QString::fromStdString(id);
    std::lock_guard<std::mutex> lock(core_->mutex);
    const QVariantMap* s = core_->propsLocked(path, kGattService1);
    if (!s) return nullptr;
    return std::make_shared<BluezService>(core_, path, s->value(QStringLiteral("Device")).value<QDBusObjectPath>().path(),
                                          uuidOf(s->value(QStringLiteral("UUID"))));
}

// ---------------------------------------------------------------- texts

uint64_t parseBluezAddress(const std::string& text) {
    if (text.size() != 17) return 0;
    uint64_t v = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != ':') return 0;
            continue;
        }
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return 0;
        v = (v << 4) | static_cast<uint64_t>(digit);
    }
    return v;
}

std::string bluezAddressText(uint64_t address) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned((address >> 40) & 0xFF),
                  unsigned((address >> 32) & 0xFF), unsigned((address >> 24) & 0xFF), unsigned((address >> 16) & 0xFF),
                  unsigned((address >> 8) & 0xFF), unsigned(address & 0xFF));
    return buf;
}

bool parseUuid(const std::string& text, Uuid& out) {
    if (text.size() != 36) return false;
    Uuid u;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        int hi = -1, lo = -1;
        for (int k = 0; k < 2; ++k) {
            const char c = text[i + k];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return false;
            (k == 0 ? hi : lo) = d;
        }
        u.bytes[byte++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    out = u;
    return true;
}

}  // namespace platform::ble

#include "BluezBle.moc"

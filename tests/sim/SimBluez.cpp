#include "sim/SimBluez.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/ble/BluezBle.h"
#include "platform/ble/MeshUuids.h"

using SimBluezInterfaces = QMap<QString, QVariantMap>;
using SimBluezObjects = QMap<QDBusObjectPath, SimBluezInterfaces>;

namespace sim {

namespace ble = platform::ble;

// ---------------------------------------------------------------- private bus

PrivateBus::PrivateBus() : dir_(std::make_unique<QTemporaryDir>()), daemon_(std::make_unique<QProcess>())
{
    // Each failure in this constructor sets error_ and returns with address_ still empty.
    if (!dir_->isValid()) {
        error_ = "no temporary folder";
        return;
    }
    // A session-type bus that lets its one user (root in CI) own any name.
    const QString config = dir_->filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = "cannot write the bus configuration";
        return;
    }
    // The daemon picks a socket name inside the temporary folder, which replaces %1, so several
    // buses can run side by side.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:dir=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(dir_->path())
                   .toUtf8());
    file.close();
    daemon_->setProgram(QStringLiteral("dbus-daemon"));
    // --nofork keeps the daemon as the direct child, which the destructor needs in order to end
    // it. --print-address=1 writes the address to standard output, where it is read below.
    daemon_->setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    // Kept apart so that the address is the only thing expected on standard output and the error
    // text can be fetched separately.
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    daemon_->start();
    if (!daemon_->waitForStarted(5000)) {
        error_ = "dbus-daemon did not start: " + daemon_->errorString().toStdString();
        return;
    }
    // Output can arrive in pieces, so this waits for a whole line. It gives up once five seconds
    // pass without output or the daemon exits; readLine() then yields nothing and the error below
    // is set.
    while (!daemon_->canReadLine() && daemon_->waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed().toStdString();
    if (address_.empty())
        error_ = "dbus-daemon printed no address: " + daemon_->readAllStandardError().toStdString();
}

PrivateBus::~PrivateBus()
{
    // Asks politely first and kills after five seconds. The second wait lets the process be reaped
    // before the QProcess is destroyed.
    if (daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(5000)) {
            daemon_->kill();
            daemon_->waitForFinished(5000);
        }
    }
}

// ---------------------------------------------------------------- the service

namespace {

const QString kAdapterPath = QStringLiteral("/org/bluez/hci0");
const QString kSecondAdapterPath = QStringLiteral("/org/bluez/hci1");
const QString kAdapter1 = QStringLiteral("org.bluez.Adapter1");
const QString kDevice1 = QStringLiteral("org.bluez.Device1");
const QString kGattService1 = QStringLiteral("org.bluez.GattService1");
const QString kGattCharacteristic1 = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kGattDescriptor1 = QStringLiteral("org.bluez.GattDescriptor1");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");

QString uuidText(const ble::Uuid& u)
{
    return QString::fromStdString(u.toString());
}

// A device as the adapter that saw it files it: /org/bluez/hciN/dev_AA_BB_CC_DD_EE_FF.
QString devicePath(const QString& adapter, uint64_t address)
{
    return adapter + QStringLiteral("/dev_") +
           QString::fromStdString(ble::bluezAddressText(address)).replace(QLatin1Char(':'), QLatin1Char('_'));
}

// The adapter a device path is filed under.
QString adapterOf(const QString& devicePath)
{
    // The leading slash makes field 0 empty, so fields 0 to 3 of /org/bluez/hci0/dev_X give
    // /org/bluez/hci0. An adapter's own path comes back unchanged.
    return devicePath.section(QLatin1Char('/'), 0, 3);
}

QString addressTypeText(ble::AddressType type)
{
    return type == ble::AddressType::Random ? QStringLiteral("random") : QStringLiteral("public");
}

// Data In characteristics are written without response; Data Out ones notify.
QStringList flagsFor(const ble::Uuid& u)
{
    if (u == ble::Uuid::fromShortId(ble::kMeshProvisioningDataIn) || u == ble::Uuid::fromShortId(ble::kMeshProxyDataIn))
        return {QStringLiteral("write-without-response")};
    return {QStringLiteral("notify")};
}

// Any service other than provisioning gets the proxy pair. Data In comes first, which settles the
// handle numbers in connect().
std::vector<ble::Uuid> characteristicsOf(uint16_t service)
{
    if (service == ble::kMeshProvisioningService)
        return {ble::Uuid::fromShortId(ble::kMeshProvisioningDataIn), ble::Uuid::fromShortId(ble::kMeshProvisioningDataOut)};
    return {ble::Uuid::fromShortId(ble::kMeshProxyDataIn), ble::Uuid::fromShortId(ble::kMeshProxyDataOut)};
}

} // namespace

// The D-Bus face of the simulation. It is registered as a virtual object for the whole tree, so
// calls to every path arrive in handleMessage() and are looked up in objects_. Its state is not
// locked: it belongs to the service's thread, apart from the atomics that the getters read.
class SimBluez::Service : public QDBusVirtualObject {
public:
    Service(std::shared_ptr<ble::SimBleAdapter> air, SimBluezOptions options)
        : air_(std::move(air)), options_(std::move(options))
    {
        // hci0 gets its radio even when options_.adapter is false, so that addAdapter() can bring
        // it in later with the configured power state.
        radios_[kAdapterPath].powered = options_.powered;
        holdObjectCalls = options_.holdManagedObjects;
    }

    // ---- on the service's thread
    bool open(const std::string& busAddress)
    {
        busAddress_ = busAddress;
        // Qt keeps connections by name, so each open() needs a fresh one; otherwise a restarted
        // service could end up on the connection it had before.
        static std::atomic<int> counter{0};
        name_ = QStringLiteral("sim-bluez-%1").arg(++counter);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(busAddress), name_));
        if (!bus_->isConnected())
            return false;
        if (!bus_->registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath))
            return false;
        // The object handler and the adapter are in place before the name is claimed: a client
        // that sees org.bluez appear may list the objects at once.
        if (options_.adapter)
            objects_[kAdapterPath][kAdapter1] = adapterProperties(kAdapterPath);
        // Any other reply, such as being queued behind another owner of the name, counts as a
        // failure.
        registered_ = bus_->interface()->registerService(QStringLiteral("org.bluez")).value() ==
                      QDBusConnectionInterface::ServiceRegistered;
        return registered_;
    }

    QVariantMap adapterProperties(const QString& adapter)
    {
        const bool second = adapter == kSecondAdapterPath;
        QVariantMap a;
        a.insert(QStringLiteral("Address"),
                 second ? QStringLiteral("00:1A:7D:DA:71:14") : QString::fromStdString(options_.adapterAddress));
        a.insert(QStringLiteral("Name"), second ? QStringLiteral("sim-hci1") : QStringLiteral("sim-hci0"));
        a.insert(QStringLiteral("Powered"), radios_[adapter].powered);
        a.insert(QStringLiteral("Discovering"), false);
        return a;
    }

    // Releases the simulated links without signalling any disconnection and forgets the held calls
    // unanswered. The object tree is left alone; restart() clears it.
    void close()
    {
        for (auto& [path, link] : links_)
            releaseLink(link);
        links_.clear();
        held_.clear();
        // The held counts are kept beside their containers so that other threads can read them;
        // whoever empties a container has to reset its count as well.
        heldConnects = 0;
        heldStarts_.clear();
        heldStartCount = 0;
        heldStops_.clear();
        heldStopCount = 0;
        heldGattCalls_.clear();
        heldGattCallCount = 0;
        heldObjectCalls_.clear();
        heldObjectCallCount = 0;
        for (auto& [adapter, radio] : radios_) {
            radio.clients.clear();
            stopWatcher(adapter);
        }
        if (bus_) {
            bus_->unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
            bus_->interface()->unregisterService(QStringLiteral("org.bluez"));
            // The object and the name are given up while the connection still exists. Resetting
            // bus_ drops only this handle; the named connection stays open until it is
            // disconnected by name.
            bus_.reset();
            QDBusConnection::disconnectFromBus(name_);
        }
    }

    bool registered() const { return registered_; }
    std::atomic<bool> discovering{false};        // hci0
    std::atomic<bool> secondDiscovering{false};  // hci1
    // The counters are atomic because the getters read them from the caller's thread. The plain
    // switches that follow are changed only through onService().
    std::atomic<int> connectCalls{0};
    std::atomic<int> disconnectCalls{0};
    std::atomic<int> heldConnects{0};
    // 0 answers a Connect at once, a positive value answers it after that many milliseconds, and a
    // negative one holds it until releaseConnects().
    int connectDelayMs = 0;
    bool refuseWrites = false;
    QString writeFailure;  // a D-Bus error name for every WriteValue
    // When not empty, each new Connect fails with this as its error text, before any delay is
    // considered.
    QString connectFailure;

    void releaseConnects()
    {
        // The calls are moved out and the count is zeroed first, so the books are already clear
        // while each Connect is carried out.
        auto held = std::move(held_);
        held_.clear();
        heldConnects = 0;
        for (auto& [path, message] : held)
            answerConnect(message);
    }

    // The adapter is unplugged: its links drop, its devices go, then the adapter object.
    void removeAdapter(const QString& adapter)
    {
        if (!objects_.count(adapter))
            return;
        // The slash matters: without it, /org/bluez/hci1 would also match paths under
        // /org/bluez/hci10.
        const QString below = adapter + QLatin1Char('/');
        // Links go before the device objects, because dropping one still changes properties of its
        // device, and setProperties() would create a missing object again.
        dropLinksOf(adapter);
        // BlueZ frees the adapter's devices with their pending Connects unanswered.
        for (auto it = held_.begin(); it != held_.end();) {
            if (!it->first.startsWith(below)) {
                ++it;
                continue;
            }
            it = held_.erase(it);
            --heldConnects;
        }
        // The clients are removed before the held stops are answered, so nobody is left registered
        // on an adapter that is going away.
        radios_[adapter].clients.clear();
        answerHeldStops(adapter);
        stopWatcher(adapter);
        // The paths are collected first because removeObject() erases from the map being walked.
        std::vector<QString> devices;
        for (const auto& [path, ifaces] : objects_)
            if (path.startsWith(below))
                devices.push_back(path);
        for (const QString& path : devices) {
            removeObject(path);
            addresses_.erase(path);
        }
        // The radio entry stays behind, so an adapter added again reports the power state it left
        // with.
        removeObject(adapter);
    }

    void addAdapter(const QString& adapter)
    {
        if (objects_.count(adapter))
            return;
        addObject(adapter, {{kAdapter1, adapterProperties(adapter)}});
    }

    void restart()
    {
        // A daemon that dies signals nothing of its objects: not even its scans' end.
        for (auto& [adapter, radio] : radios_) {
            if (!radio.watcher)
                continue;
            // With the watcher gone already, stopWatcher() returns early when close() calls it,
            // and so no Discovering change is signalled.
            radio.watcher->stop();
            radio.watcher.reset();
            discoveringOf(adapter) = false;
        }
        close();
        // open() puts back only hci0, and only if the options ask for an adapter. Devices have to
        // be seen again, and a second adapter has to be added again; switches and call counters
        // keep their values.
        objects_.clear();
        addresses_.clear();
        open(busAddress_);  // a new connection: a new owner of the name
    }

    // The adapter is turned on or off (turned off, its links drop and its discovery ends).
    void setPowered(const QString& adapter, bool on)
    {
        // An absent adapter or an unchanged state is left alone, so no repeated Powered signal is
        // sent.
        auto radio = radios_.find(adapter);
        if (!objects_.count(adapter) || radio == radios_.end() || radio->second.powered == on)
            return;
        radio->second.powered = on;
        if (!on) {
            dropLinksOf(adapter);
            radio->second.clients.clear();
            answerHeldStops(adapter);
            stopWatcher(adapter);
        }
        // Signalled last: a client hears that the links and the discovery have ended before it
        // hears of the power-off.
        setProperty(adapter, kAdapter1, QStringLiteral("Powered"), on);
    }

    void dropLinksOf(const QString& adapter)
    {
        // Works on a copy of the paths, since dropLink() erases from links_.
        std::vector<QString> connected;
        for (auto& [path, link] : links_)
            if (adapterOf(path) == adapter)
                connected.push_back(path);
        for (const QString& path : connected)
            dropLink(path);
    }

    // ---- held discovery starts and removals, failed object lists, a second adapter
    bool holdRemovals = false;
    void releaseRemovals()
    {
        // From here on removals are signalled directly again. The stored signals go out in the
        // order in which the objects were removed.
        holdRemovals = false;
        for (const QDBusMessage& s : std::exchange(heldRemovals_, {}))
            bus_->send(s);
    }
    bool holdDiscoveryStarts = false;
    std::atomic<int> heldStartCount{0};
    // How many of the coming GetManagedObjects calls still fail; each failure uses up one.
    int managedObjectsFailures = 0;

    // Replays the held calls through adapterCall(), so power, duplicates and refusals are judged
    // as of now and not as of their arrival. The switch has to be off first, or they would be held
    // again.
    void releaseDiscoveryStarts()
    {
        holdDiscoveryStarts = false;
        auto held = std::move(heldStarts_);
        heldStarts_.clear();
        heldStartCount = 0;
        for (const QDBusMessage& message : held)
            adapterCall(message);
    }

    // ---- WriteValue and StartNotify held unanswered
    bool holdGattCalls = false;
    std::atomic<int> heldGattCallCount{0};
    // The calls are replayed in order through characteristicCall(). If the link has dropped in the
    // meantime, they get Not Connected.
    void releaseGattCalls()
    {
        holdGattCalls = false;
        heldGattCallCount = 0;
        for (const QDBusMessage& message : std::exchange(heldGattCalls_, {}))
            characteristicCall(message);
    }

    // Counts refusals still to give. Only a start that would set the radio going uses one up; a
    // client joining a running discovery is not refused.
    int refusedStarts = 0;
    bool holdDiscoveryStops = false;
    std::atomic<int> heldStopCount{0};

    // The held stops land: each client leaves its adapter, whose discovery ends with the last.
    void releaseDiscoveryStops()
    {
        holdDiscoveryStops = false;
        heldStopCount = 0;
        for (auto& [adapter, message] : std::exchange(heldStops_, {})) {
            // The reply precedes the Discovering change here, whereas a stop that was not held
            // signals the change first.
            reply(message);
            Radio& radio = radios_[adapter];
            // The message's service is the caller's unique bus name. If another client has started
            // discovery while the stop was held, the set is not empty and the scan goes on.
            radio.clients.erase(message.service());
            if (radio.clients.empty())
                stopWatcher(adapter);
        }
    }
    // The adapter's discovery ended under its held stops (turned off, unplugged): they are answered.
    void answerHeldStops(const QString& adapter)
    {
        // Only this adapter's stops are taken out; those held for the other adapter stay in place,
        // in order.
        for (auto it = heldStops_.begin(); it != heldStops_.end();) {
            if (it->first != adapter) {
                ++it;
                continue;
            }
            reply(it->second);
            it = heldStops_.erase(it);
            --heldStopCount;
        }
    }

    // ---- GetManagedObjects held unanswered
    bool holdObjectCalls = false;
    std::atomic<int> heldObjectCallCount{0};

    // The answers are built at release, so they list the objects as they are by then, not as they
    // were when the calls came in.
    void releaseManagedObjects()
    {
        holdObjectCalls = false;
        auto held = std::move(heldObjectCalls_);
        heldObjectCalls_.clear();
        heldObjectCallCount = 0;
        for (const QDBusMessage& message : held)
            managedObjectsCall(message);
    }

    bool managedObjectsCall(const QDBusMessage& message)
    {
        // Holding comes before failing: a held call uses up a failure only when it is replayed.
        if (holdObjectCalls) {
            heldObjectCalls_.push_back(message);
            ++heldObjectCallCount;
            return true;
        }
        if (managedObjectsFailures > 0) {
            --managedObjectsFailures;
            return error(message, QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                         QStringLiteral("Did not receive a reply."));
        }
        return reply(message, {QVariant::fromValue(managedObjects())});
    }

    void addSecondAdapter()
    {
        if (objects_.count(kSecondAdapterPath))
            return;
        // Set before the object is built, because adapterProperties() copies it into Powered. So a
        // second adapter that was removed while off comes back on.
        radios_[kSecondAdapterPath].powered = true;
        addAdapter(kSecondAdapterPath);
    }

    QString introspect(const QString&) const override { return {}; }

    // Returning true tells Qt that the message has been taken care of, so each branch sends its
    // own reply or deliberately keeps the call open. Holding one back is how the tests get a slow
    // daemon.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (!bus_)
            return true;  // a call queued before the close goes unanswered, as from a daemon that quit
        if (options_.denyAccess)
            return error(message, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                         QStringLiteral("Rejected send message, 1 matched rules; type=\"method_call\", "
                                        "interface=\"%1\" member=\"%2\" destination=\"org.bluez\"")
                             .arg(message.interface(), message.member()));
        const QString iface = message.interface();
        const QString member = message.member();
        const QString path = message.path();
        // Handled ahead of the lookup below, since the root path has no entry in objects_.
        if (iface == kObjectManager && member == QLatin1String("GetManagedObjects") && path == QLatin1String("/"))
            return managedObjectsCall(message);
        if (!objects_.count(path))
            return error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                         QStringLiteral("No such object"));
        if (iface == kProperties)
            return properties(message);
        if (iface == kAdapter1 && radios_.count(path))
            return adapterCall(message);
        if (iface == kDevice1)
            return deviceCall(message);
        if (iface == kGattCharacteristic1)
            return characteristicCall(message);
        return error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("Unknown method"));
    }

private:
    struct Characteristic {
        QString path;
        ble::Uuid uuid;
        std::shared_ptr<ble::GattCharacteristic> sim;
        // 0 while no value handler is installed; releaseLink() relies on that.
        ble::EventToken valueToken = 0;
        bool notifying = false;
    };
    // All that one connected device holds: the simulated link with its handlers, and the paths
    // published for it. The paths are in the order of creation, parents first, so that dropLink()
    // can remove them children first.
    struct Link {
        std::shared_ptr<ble::BleDevice> device;
        ble::EventToken statusToken = 0;
        std::vector<std::shared_ptr<ble::GattDeviceService>> services;
        std::vector<QString> objectPaths;  // services, characteristics, descriptors
        std::map<QString, Characteristic> characteristics;
    };

    bool reply(const QDBusMessage& message, const QVariantList& args = {})
    {
        bus_->send(message.createReply(args));
        return true;
    }
    bool error(const QDBusMessage& message, const QString& name, const QString& text)
    {
        bus_->send(message.createErrorReply(name, text));
        return true;
    }

    SimBluezObjects managedObjects() const
    {
        SimBluezObjects out;
        for (const auto& [path, ifaces] : objects_)
            out.insert(QDBusObjectPath(path), ifaces);
        return out;
    }

    // The tree is updated before the signal leaves, so a client that reacts to it finds the
    // object. An entry already at this path is replaced.
    void addObject(const QString& path, const SimBluezInterfaces& ifaces)
    {
        objects_[path] = ifaces;
        QDBusMessage s = QDBusMessage::createSignal(QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"));
        s.setArguments({QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(ifaces)});
        bus_->send(s);
    }
    void removeObject(const QString& path)
    {
        auto it = objects_.find(path);
        if (it == objects_.end())
            return;
        // The interface names are needed for the signal, so they are taken before the entry is
        // erased.
        const QStringList ifaces = it->second.keys();
        objects_.erase(it);
        QDBusMessage s =
            QDBusMessage::createSignal(QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"));
        s.setArguments({QVariant::fromValue(QDBusObjectPath(path)), ifaces});
        // Only the signal is held back. The object itself is gone from the tree already, so calls
        // to it fail with UnknownObject while clients have not yet been told.
        if (holdRemovals)
            heldRemovals_.push_back(s);
        else
            bus_->send(s);
    }
    // Signals the properties that differ from what the object has.
    void setProperties(const QString& path, const QString& iface, const QVariantMap& values, bool always = false)
    {
        // Stores the new values and signals just those that changed, in one PropertiesChanged. A
        // device seen twice at RSSI -60 gives one signal, not two; with always set, equal values
        // are signalled as well.
        QVariantMap& props = objects_[path][iface];
        QVariantMap changed;
        for (auto it = values.begin(); it != values.end(); ++it)
            if (always || !props.contains(it.key()) || props.value(it.key()) != it.value()) {
                props.insert(it.key(), it.value());
                changed.insert(it.key(), it.value());
            }
        if (changed.isEmpty())
            return;
        QDBusMessage s = QDBusMessage::createSignal(path, kProperties, QStringLiteral("PropertiesChanged"));
        s.setArguments({iface, changed, QStringList()});
        bus_->send(s);
    }
    void setProperty(const QString& path, const QString& iface, const QString& name, const QVariant& value)
    {
        setProperties(path, iface, {{name, value}});
    }

    // Answers the standard Properties calls. Any stored property can be read, but only the
    // adapter's Powered can be set.
    bool properties(const QDBusMessage& message)
    {
        const QVariantList args = message.arguments();
        const QString iface = args.value(0).toString();
        const auto& ifaces = objects_[message.path()];
        if (!ifaces.contains(iface))
            return error(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("No such interface"));
        const QVariantMap props = ifaces.value(iface);
        if (message.member() == QLatin1String("GetAll"))
            return reply(message, {props});
        const QString name = args.value(1).toString();
        if (message.member() == QLatin1String("Get")) {
            if (!props.contains(name))
                return error(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("No such property"));
            // Get returns a D-Bus variant, so the value has to be wrapped; sent bare, it would
            // have the wrong signature.
            return reply(message, {QVariant::fromValue(QDBusVariant(props.value(name)))});
        }
        if (message.member() == QLatin1String("Set") && iface == kAdapter1 && name == QLatin1String("Powered")) {
            // The change is carried out before the reply, so its signals reach the caller ahead of
            // the answer.
            setPowered(message.path(), args.value(2).value<QDBusVariant>().variant().toBool());
            return reply(message);
        }
        return error(message, QStringLiteral("org.bluez.Error.NotSupported"), QStringLiteral("Not supported"));
    }

    // ---- adapters: each discovers on its own, for the bus names that asked it to
    struct Radio {
        bool powered = true;
        std::set<QString> clients;  // bus names with a discovery running
        // Set exactly while the adapter is discovering; startWatcher() and stopWatcher() use it as
        // the running flag.
        std::shared_ptr<ble::AdvertisementWatcher> watcher;
    };

    std::atomic<bool>& discoveringOf(const QString& adapter)
    {
        return adapter == kSecondAdapterPath ? secondDiscovering : discovering;
    }

    // Discovery is counted by client, as in BlueZ: the first start sets the radio going and the
    // last stop ends it. Clients are told apart by their unique bus name.
    bool adapterCall(const QDBusMessage& message)
    {
        const QString member = message.member();
        const QString adapter = message.path();
        Radio& radio = radios_[adapter];
        // The filter is accepted but not applied; discovery reports every device the watcher
        // hears.
        if (member == QLatin1String("SetDiscoveryFilter"))
            return reply(message);
        if (member == QLatin1String("StartDiscovery")) {
            // Held before any check is made, so the caller is not registered as a client until
            // release.
            if (holdDiscoveryStarts) {
                heldStarts_.push_back(message);
                ++heldStartCount;
                return true;
            }
            // Checked at this point also for replayed starts: the adapter may have been turned off
            // or unplugged while they were held.
            if (!radio.powered || !objects_.count(adapter))
                return error(message, QStringLiteral("org.bluez.Error.NotReady"), QStringLiteral("Resource Not Ready"));
            if (radio.clients.count(message.service()))
                return error(message, QStringLiteral("org.bluez.Error.InProgress"), QStringLiteral("Operation already in progress"));
            // The kernel refused to start: BlueZ answers busy and drops the client.
            if (!radio.watcher && refusedStarts > 0) {
                --refusedStarts;
                return error(message, QStringLiteral("org.bluez.Error.InProgress"), QStringLiteral("Operation already in progress"));
            }
            radio.clients.insert(message.service());
            // Discovering is signalled before the reply goes out, and only if no other client had
            // the radio running already.
            startWatcher(adapter);
            return reply(message);
        }
        if (member == QLatin1String("StopDiscovery")) {
            if (!radio.clients.count(message.service()))
                return error(message, QStringLiteral("org.bluez.Error.Failed"), QStringLiteral("No discovery started"));
            // A client whose stop is held is still in the client set, so a second stop from it has
            // to be recognised here and answered as busy.
            const bool stopping = std::any_of(heldStops_.begin(), heldStops_.end(), [&](const auto& held) {
                return held.first == adapter && held.second.service() == message.service();
            });
            if (stopping)
                return error(message, QStringLiteral("org.bluez.Error.InProgress"), QStringLiteral("Operation already in progress"));
            // The last client's stop waits for the kernel.
            if (holdDiscoveryStops && radio.clients.size() == 1) {
                heldStops_.emplace_back(adapter, message);
                ++heldStopCount;
                return true;
            }
            radio.clients.erase(message.service());
            if (radio.clients.empty())
                stopWatcher(adapter);
            return reply(message);
        }
        return error(message, QStringLiteral("org.bluez.Error.NotSupported"), QStringLiteral("Not supported"));
    }

    void startWatcher(const QString& adapter)
    {
        Radio& radio = radios_[adapter];
        if (radio.watcher)
            return;
        radio.watcher = air_->createWatcher();
        radio.watcher->setScanningMode(ble::ScanningMode::Active);
        // The handler may fire after the service has been destroyed, so it holds a guarded pointer
        // and tests it again inside the queued call.
        QPointer<QObject> self = this;
        radio.watcher->addReceived([self, adapter](const ble::AdvertisementReceived& event) {
            if (!self)
                return;
            // Queued to the service's thread, because seen() changes the object tree and sends on
            // the bus. The event is captured by value, as the reference ends with the handler.
            QMetaObject::invokeMethod(
                self.data(), [self, adapter, event] {
                    if (self)
                        static_cast<Service*>(self.data())->seen(adapter, event);
                },
                Qt::QueuedConnection);
        });
        radio.watcher->start();
        discoveringOf(adapter) = true;
        setProperty(adapter, kAdapter1, QStringLiteral("Discovering"), true);
    }
    void stopWatcher(const QString& adapter)
    {
        Radio& radio = radios_[adapter];
        if (!radio.watcher)
            return;
        radio.watcher->stop();
        radio.watcher.reset();
        discoveringOf(adapter) = false;
        // Without the connection there is nothing to signal on, and for a missing adapter
        // setProperty() would create the object afresh.
        if (bus_ && objects_.count(adapter))
            setProperty(adapter, kAdapter1, QStringLiteral("Discovering"), false);
    }

    // An advertising packet on the air, as BlueZ folds it into the device's properties.
    void seen(const QString& adapter, const ble::AdvertisementReceived& event)
    {
        // Events still in the queue when discovery stopped or the service closed end here, so they
        // cannot bring back removed devices.
        if (!radios_[adapter].watcher || !bus_)
            return;
        const QString path = devicePath(adapter, event.address);
        QVariantMap values;
        values.insert(QStringLiteral("RSSI"), QVariant::fromValue<qint16>(event.rssi));
        // Set only when the packet carries a name. An advertisement without one leaves the name
        // learnt from a scan response in place.
        if (!event.localName.empty()) {
            values.insert(QStringLiteral("Name"), QString::fromStdString(event.localName));
            values.insert(QStringLiteral("Alias"), QString::fromStdString(event.localName));
        }
        QVariantMap serviceData;
        for (const auto& section : event.dataSections) {
            if (section.dataType != ble::kAdTypeServiceData16 || section.data.size() < 2)
                continue;
            // Service data begins with its 16-bit UUID, low byte first: 27 18 reads as 0x1827. The
            // remaining bytes are the payload.
            const uint16_t shortId = uint16_t(section.data[0] | section.data[1] << 8);
            serviceData.insert(uuidText(ble::Uuid::fromShortId(shortId)),
                               QByteArray(reinterpret_cast<const char*>(section.data.data()) + 2,
                                          qsizetype(section.data.size() - 2)));
        }
        if (!serviceData.isEmpty())
            values.insert(QStringLiteral("ServiceData"), serviceData);

        // UUIDs accumulate over packets, starting from those already on the object, while
        // ServiceData is replaced by what the latest packet carries.
        auto known = objects_.find(path);
        QStringList uuids = known == objects_.end()
                                ? QStringList()
                                : known->second.value(kDevice1).value(QStringLiteral("UUIDs")).toStringList();
        for (const auto& u : event.serviceUuids)
            if (!uuids.contains(uuidText(u)))
                uuids << uuidText(u);
        values.insert(QStringLiteral("UUIDs"), uuids);

        // On the first sighting the complete property set goes out with InterfacesAdded. Later
        // packets take the path below and signal only differences.
        if (known == objects_.end()) {
            QVariantMap d = values;
            d.insert(QStringLiteral("Address"), QString::fromStdString(ble::bluezAddressText(event.address)));
            d.insert(QStringLiteral("AddressType"), addressTypeText(event.addressType));
            d.insert(QStringLiteral("Adapter"), QVariant::fromValue(QDBusObjectPath(adapter)));
            d.insert(QStringLiteral("Connected"), false);
            d.insert(QStringLiteral("ServicesResolved"), false);
            d.insert(QStringLiteral("Paired"), false);
            // A device without a name is given its address with dashes as alias, for example
            // AA-BB-CC-DD-EE-FF.
            if (!d.contains(QStringLiteral("Alias")))
                d.insert(QStringLiteral("Alias"),
                         QString::fromStdString(ble::bluezAddressText(event.address)).replace(QLatin1Char(':'), QLatin1Char('-')));
            // Recorded before the device is announced, because connect() takes the address and its
            // type from here and a client may connect as soon as it hears of the object.
            addresses_[path] = {event.address, event.addressType};
            addObject(path, {{kDevice1, d}});
            return;
        }
        setProperties(path, kDevice1, values);
    }

    // ---- devices
    bool deviceCall(const QDBusMessage& message)
    {
        const QString path = message.path();
        if (message.member() == QLatin1String("Connect")) {
            // Counts every Connect that reaches a known device, including those refused below.
            ++connectCalls;
            if (!radios_[adapterOf(path)].powered)
                return error(message, QStringLiteral("org.bluez.Error.NotReady"), QStringLiteral("Resource Not Ready"));
            // Connecting again over an existing link succeeds at once, while a second Connect
            // during a held one is turned away as in progress.
            if (links_.count(path))
                return reply(message);
            if (held_.count(path))
                return error(message, QStringLiteral("org.bluez.Error.InProgress"), QStringLiteral("In Progress"));
            if (!connectFailure.isEmpty())
                return error(message, QStringLiteral("org.bluez.Error.Failed"), connectFailure);
            if (connectDelayMs == 0)
                return answerConnect(message);
            // Stored by device path, so at most one Connect is open for each device. No timer is
            // started for a negative delay.
            held_.emplace(path, message);
            ++heldConnects;
            if (connectDelayMs > 0) {
                QTimer::singleShot(connectDelayMs, this, [this, path] {
                    // Looked up again when the timer fires: the call may have been released,
                    // cancelled or dropped with its adapter in the meantime.
                    auto it = held_.find(path);
                    if (it == held_.end())
                        return;
                    const QDBusMessage held = it->second;
                    held_.erase(it);
                    --heldConnects;
                    answerConnect(held);
                });
            }
            return true;
        }
        // A pending Connect gets its failure before the Disconnect gets its reply. With neither a
        // pending call nor a link, this still succeeds.
        if (message.member() == QLatin1String("Disconnect")) {
            ++disconnectCalls;
            cancelHeldConnect(path);
            dropLink(path);
            return reply(message);
        }
        return error(message, QStringLiteral("org.bluez.Error.NotSupported"), QStringLiteral("Not supported"));
    }

    // BlueZ's Disconnect also cancels a Connect that has had no reply yet: that Connect fails.
    void cancelHeldConnect(const QString& path)
    {
        auto it = held_.find(path);
        if (it == held_.end())
            return;
        // Copied before the entry is erased, since the error reply is built from the original
        // message.
        const QDBusMessage held = it->second;
        held_.erase(it);
        --heldConnects;
        error(held, QStringLiteral("org.bluez.Error.Failed"), QStringLiteral("le-connection-abort-by-local"));
    }

    bool answerConnect(const QDBusMessage& message)
    {
        QString failure;
        if (!connect(message.path(), failure))
            return error(message, QStringLiteral("org.bluez.Error.Failed"), failure);
        return reply(message);
    }

    // Opens the simulated link, discovers the two mesh services and publishes them as BlueZ
    // objects. On failure it returns false with the error text in failure, and what was opened so
    // far is released.
    bool connect(const QString& path, QString& failure)
    {
        const auto [address, type] = addresses_[path];
        Link link;
        try {
            link.device = air_->deviceFromAddress(address, type);
            if (!link.device) {
                failure = QStringLiteral("le-connection-abort-by-local");
                return false;
            }
            // Handles only name the objects. The first service found is service0010, with
            // char0012, char0014 and desc0015; a second one then begins at 0x0014 + 0x10, as
            // service0024.
            int handle = 0x0010;
            // Collected first and published only when everything has succeeded, so a failed
            // Connect leaves no GATT objects behind.
            std::vector<std::pair<QString, SimBluezInterfaces>> added;
            for (uint16_t shortId : {ble::kMeshProvisioningService, ble::kMeshProxyService}) {
                const ble::Uuid uuid = ble::Uuid::fromShortId(shortId);
                auto found = link.device->servicesForUuid(uuid, ble::CacheMode::Uncached);
                // Losing the device is a failure, whereas a service it does not offer is merely
                // skipped: a node offers one of the two, depending on whether it is provisioned.
                if (found.status == ble::GattCommunicationStatus::Unreachable) {
                    releaseLink(link);
                    failure = QStringLiteral("le-connection-abort-by-local");
                    return false;
                }
                if (found.services.empty())
                    continue;
                auto service = found.services.front();
                link.services.push_back(service);
                const QString servicePath = path + QStringLiteral("/service%1").arg(handle, 4, 16, QLatin1Char('0'));
                QVariantMap s;
                s.insert(QStringLiteral("UUID"), uuidText(uuid));
                s.insert(QStringLiteral("Device"), QVariant::fromValue(QDBusObjectPath(path)));
                s.insert(QStringLiteral("Primary"), true);
                added.push_back({servicePath, {{kGattService1, s}}});
                // Without a session the ATT default of 23 is reported.
                const uint16_t mtu = service->session() ? service->session()->maxPduSize() : 23;
                for (const ble::Uuid& cu : characteristicsOf(shortId)) {
                    handle += 2;
                    auto chars = service->characteristicsForUuid(cu, ble::CacheMode::Uncached);
                    if (chars.status != ble::GattCommunicationStatus::Success || chars.characteristics.empty())
                        continue;
                    const QString charPath = servicePath + QStringLiteral("/char%1").arg(handle, 4, 16, QLatin1Char('0'));
                    QVariantMap c;
                    c.insert(QStringLiteral("UUID"), uuidText(cu));
                    c.insert(QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(servicePath)));
                    c.insert(QStringLiteral("Flags"), flagsFor(cu));
                    c.insert(QStringLiteral("MTU"), QVariant::fromValue<quint16>(mtu));
                    c.insert(QStringLiteral("Notifying"), false);
                    c.insert(QStringLiteral("Value"), QByteArray());
                    added.push_back({charPath, {{kGattCharacteristic1, c}}});
                    link.characteristics[charPath] = {charPath, cu, chars.characteristics.front()};
                    // Only the notifying characteristic gets a descriptor, the Client
                    // Characteristic Configuration (0x2902), at the handle after its own.
                    if (flagsFor(cu).contains(QStringLiteral("notify"))) {
                        const QString descPath = charPath + QStringLiteral("/desc%1").arg(handle + 1, 4, 16, QLatin1Char('0'));
                        QVariantMap d;
                        d.insert(QStringLiteral("UUID"), uuidText(ble::Uuid::fromShortId(0x2902)));
                        d.insert(QStringLiteral("Characteristic"), QVariant::fromValue(QDBusObjectPath(charPath)));
                        d.insert(QStringLiteral("Flags"), QStringList{QStringLiteral("read"), QStringLiteral("write")});
                        added.push_back({descPath, {{kGattDescriptor1, d}}});
                    }
                }
                handle += 0x10;
            }
            QPointer<QObject> self = this;
            // A disconnection by the device is queued to the service's thread. If the link has
            // already been dropped there, dropLink() finds nothing and returns.
            link.statusToken = link.device->addConnectionStatusChanged([self, path](ble::ConnectionStatus status) {
                if (status != ble::ConnectionStatus::Disconnected || !self)
                    return;
                QMetaObject::invokeMethod(
                    self.data(), [self, path] {
                        if (self)
                            static_cast<Service*>(self.data())->dropLink(path);
                    },
                    Qt::QueuedConnection);
            });
            // The list runs from service to characteristic to descriptor, so each parent is
            // announced before its children.
            for (const auto& [objectPath, ifaces] : added) {
                addObject(objectPath, ifaces);
                link.objectPaths.push_back(objectPath);
            }
        } catch (const ble::BleError& e) {
            // The simulated backend reports failures by exception as well; its message becomes the
            // text of the Connect error.
            releaseLink(link);
            failure = QString::fromStdString(e.message());
            return false;
        }
        // Stored before the properties change. ServicesResolved comes last, so a client that waits
        // for it finds all the GATT objects published.
        links_[path] = std::move(link);
        setProperty(path, kDevice1, QStringLiteral("Connected"), true);
        setProperty(path, kDevice1, QStringLiteral("ServicesResolved"), true);
        return true;
    }

    // Undoes connect() at whatever point it stopped: tokens of 0 and null pointers are skipped.
    // Handlers are removed before the services and the device are closed, and the link is left
    // empty, so releasing it again does nothing.
    void releaseLink(Link& link)
    {
        for (auto& [p, c] : link.characteristics)
            if (c.valueToken)
                c.sim->removeValueChanged(c.valueToken);
        if (link.device && link.statusToken)
            link.device->removeConnectionStatusChanged(link.statusToken);
        for (auto& s : link.services)
            s->close();
        if (link.device)
            link.device->close();
        link = Link{};
    }

    void dropLink(const QString& path)
    {
        auto it = links_.find(path);
        if (it == links_.end())
            return;
        // Taken out of links_ first, so that a second drop of the same path, or a call to one of
        // its characteristics, no longer finds the link.
        Link link = std::move(it->second);
        links_.erase(it);
        setProperty(path, kDevice1, QStringLiteral("ServicesResolved"), false);
        // Backwards through the order of creation: descriptor, characteristic, service. Connected
        // turns false only after they are gone.
        for (auto p = link.objectPaths.rbegin(); p != link.objectPaths.rend(); ++p)
            removeObject(*p);
        setProperty(path, kDevice1, QStringLiteral("Connected"), false);
        releaseLink(link);
    }

    // ---- characteristics
    Characteristic* characteristic(const QString& path)
    {
        // Searches all the links, as a characteristic's path is unique in the tree. The pointer is
        // valid only as long as its link stays in links_.
        for (auto& [device, link] : links_) {
            auto it = link.characteristics.find(path);
            if (it != link.characteristics.end())
                return &it->second;
        }
        return nullptr;
    }

    bool characteristicCall(const QDBusMessage& message)
    {
        const QString path = message.path();
        Characteristic* c = characteristic(path);
        if (!c)
            return error(message, QStringLiteral("org.bluez.Error.NotConnected"), QStringLiteral("Not Connected"));
        const QString member = message.member();
        // StopNotify is not held, so a client can still unsubscribe while its other calls hang.
        if (holdGattCalls && (member == QLatin1String("WriteValue") || member == QLatin1String("StartNotify"))) {
            heldGattCalls_.push_back(message);
            ++heldGattCallCount;
            return true;
        }
        try {
            if (member == QLatin1String("WriteValue")) {
                // Both write failures are answered before the simulated device sees anything. This
                // one wins when both are set.
                if (refuseWrites)
                    return error(message, QStringLiteral("org.bluez.Error.Failed"),
                                 QStringLiteral("Operation failed with ATT error: 0x0e"));
                if (!writeFailure.isEmpty())
                    return error(message, writeFailure, QStringLiteral("Write failed"));
                const QByteArray value = message.arguments().value(0).toByteArray();
                const auto status = c->sim->writeWithoutResponse(
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.constData()), size_t(value.size())));
                if (status == ble::GattCommunicationStatus::Unreachable)
                    return error(message, QStringLiteral("org.bluez.Error.NotConnected"), QStringLiteral("Not Connected"));
                if (status != ble::GattCommunicationStatus::Success)
                    return error(message, QStringLiteral("org.bluez.Error.Failed"), QStringLiteral("Operation failed"));
                return reply(message);
            }
            if (member == QLatin1String("StartNotify")) {
                if (c->notifying)
                    return reply(message);
                // The subscription is written to the device first. If that fails, no handler is
                // installed and notifying stays false.
                if (c->sim->writeCccd(ble::CccdValue::Notify) != ble::GattCommunicationStatus::Success)
                    return error(message, QStringLiteral("org.bluez.Error.NotPermitted"), QStringLiteral("Notify not permitted"));
                QPointer<QObject> self = this;
                // The path is captured rather than the characteristic's pointer, since the link
                // may have gone by the time the queued call runs; notified() looks it up again.
                c->valueToken = c->sim->addValueChanged([self, path](const std::vector<uint8_t>& value) {
                    const QByteArray bytes(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()));
                    if (!self)
                        return;
                    QMetaObject::invokeMethod(
                        self.data(), [self, path, bytes] {
                            if (self)
                                static_cast<Service*>(self.data())->notified(path, bytes);
                        },
                        Qt::QueuedConnection);
                });
                c->notifying = true;
                setProperty(path, kGattCharacteristic1, QStringLiteral("Notifying"), true);
                return reply(message);
            }
            if (member == QLatin1String("StopNotify")) {
                // Stopping when not subscribed is answered with success and changes nothing.
                if (c->notifying) {
                    c->sim->removeValueChanged(c->valueToken);
                    // Zeroed so that releaseLink() does not remove the same handler a second time.
                    c->valueToken = 0;
                    c->notifying = false;
                    c->sim->writeCccd(ble::CccdValue::None);
                    setProperty(path, kGattCharacteristic1, QStringLiteral("Notifying"), false);
                }
                return reply(message);
            }
        } catch (const ble::BleError& e) {
            return error(message, QStringLiteral("org.bluez.Error.Failed"), QString::fromStdString(e.message()));
        }
        return error(message, QStringLiteral("org.bluez.Error.NotSupported"), QStringLiteral("Not supported"));
    }

    void notified(const QString& path, const QByteArray& value)
    {
        Characteristic* c = characteristic(path);
        // A value queued before StopNotify or the end of the link is dropped here.
        if (!c || !c->notifying)
            return;
        // Every notification is signalled, the same value twice included.
        setProperties(path, kGattCharacteristic1, {{QStringLiteral("Value"), value}}, true);
    }

    std::shared_ptr<ble::SimBleAdapter> air_;
    const SimBluezOptions options_;
    std::string busAddress_;
    std::map<QString, QDBusMessage> held_;  // Connect calls not yet answered, by device path
    std::vector<QDBusMessage> heldStarts_;   // StartDiscovery calls not yet answered
    std::vector<std::pair<QString, QDBusMessage>> heldStops_;  // StopDiscovery calls not yet answered, by adapter
    std::vector<QDBusMessage> heldGattCalls_;  // WriteValue and StartNotify calls not yet answered
    std::vector<QDBusMessage> heldRemovals_;  // InterfacesRemoved signals not yet sent
    std::vector<QDBusMessage> heldObjectCalls_;  // GetManagedObjects calls not yet answered
    QString name_;
    std::unique_ptr<QDBusConnection> bus_;
    bool registered_ = false;
    std::map<QString, SimBluezInterfaces> objects_;
    // Filled by seen() for connect(), which has only the object path to go by.
    std::map<QString, std::pair<uint64_t, ble::AddressType>> addresses_;
    std::map<QString, Radio> radios_;  // by adapter path
    std::map<QString, Link> links_;
};

SimBluez::SimBluez(const std::string& busAddress, std::shared_ptr<platform::ble::SimBleAdapter> air,
                   SimBluezOptions options)
    : thread_(std::make_unique<QThread>())
{
    // Both map types have to be known to QtDBus before the first object list or InterfacesAdded
    // signal is marshalled.
    qDBusRegisterMetaType<SimBluezInterfaces>();
    qDBusRegisterMetaType<SimBluezObjects>();
    thread_->setObjectName(QStringLiteral("sim-bluez"));
    thread_->start();
    // Created without a parent, because Qt does not move an object that has one to another thread.
    service_ = new Service(std::move(air), std::move(options));
    service_->moveToThread(thread_.get());
    // Waits for open(), so registered() has its answer by the time the constructor returns.
    onService([this, busAddress] { service_->open(busAddress); });
}

SimBluez::~SimBluez()
{
    onService([this] {
        // Closed on its own thread, where the connection and the links were set up, and ahead of
        // the thread's end.
        service_->close();
        service_->deleteLater();  // deleted as the thread ends
    });
    thread_->quit();
    thread_->wait();
}

// Must not be called from the service's own thread: a blocking queued call to the current thread
// would wait for itself for ever.
void SimBluez::onService(const std::function<void()>& work)
{
    // The service's state is its thread's: every change goes there and is waited for.
    QMetaObject::invokeMethod(service_, work, Qt::BlockingQueuedConnection);
}

bool SimBluez::registered() const
{
    return service_->registered();
}

void SimBluez::setPowered(bool powered)
{
    onService([this, powered] { service_->setPowered(kAdapterPath, powered); });
}

bool SimBluez::discovering() const
{
    return service_->discovering;
}

bool SimBluez::secondAdapterDiscovering() const
{
    return service_->secondDiscovering;
}

int SimBluez::connectCalls() const
{
    return service_->connectCalls;
}

int SimBluez::disconnectCalls() const
{
    return service_->disconnectCalls;
}

int SimBluez::heldConnects() const
{
    return service_->heldConnects;
}

// Applies to Connects that arrive from now on; those already held keep their own timer or wait for
// releaseConnects().
void SimBluez::delayConnects(int ms)
{
    onService([this, ms] { service_->connectDelayMs = ms; });
}

// Unlike the other release methods, this leaves the setting in place: with a delay still
// configured, later Connects are held again.
void SimBluez::releaseConnects()
{
    onService([this] { service_->releaseConnects(); });
}

void SimBluez::removeAdapter()
{
    onService([this] { service_->removeAdapter(kAdapterPath); });
}

void SimBluez::addAdapter()
{
    onService([this] { service_->addAdapter(kAdapterPath); });
}

void SimBluez::restart()
{
    onService([this] { service_->restart(); });
}

void SimBluez::refuseWrites(bool refuse)
{
    onService([this, refuse] { service_->refuseWrites = refuse; });
}

// An empty reason lets Connects through again.
void SimBluez::failConnects(const std::string& reason)
{
    onService([this, reason] { service_->connectFailure = QString::fromStdString(reason); });
}

void SimBluez::holdDiscoveryStarts()
{
    onService([this] { service_->holdDiscoveryStarts = true; });
}

void SimBluez::releaseDiscoveryStarts()
{
    onService([this] { service_->releaseDiscoveryStarts(); });
}

int SimBluez::heldDiscoveryStarts() const
{
    return service_->heldStartCount;
}

// Sets the number of refusals still to come and does not add to what is left; 0 ends them.
void SimBluez::refuseDiscoveryStarts(int count)
{
    onService([this, count] { service_->refusedStarts = count; });
}

void SimBluez::holdDiscoveryStops()
{
    onService([this] { service_->holdDiscoveryStops = true; });
}

void SimBluez::releaseDiscoveryStops()
{
    onService([this] { service_->releaseDiscoveryStops(); });
}

int SimBluez::heldDiscoveryStops() const
{
    return service_->heldStopCount;
}

void SimBluez::holdGattCalls()
{
    onService([this] { service_->holdGattCalls = true; });
}

void SimBluez::releaseGattCalls()
{
    onService([this] { service_->releaseGattCalls(); });
}

int SimBluez::heldGattCalls() const
{
    return service_->heldGattCallCount;
}

void SimBluez::holdRemovals()
{
    onService([this] { service_->holdRemovals = true; });
}

void SimBluez::releaseRemovals()
{
    onService([this] { service_->releaseRemovals(); });
}

// Replaces the remaining count. While the object lists are being held, none of it is used up.
void SimBluez::failManagedObjects(int count)
{
    onService([this, count] { service_->managedObjectsFailures = count; });
}

void SimBluez::holdManagedObjects()
{
    onService([this] { service_->holdObjectCalls = true; });
}

void SimBluez::releaseManagedObjects()
{
    onService([this] { service_->releaseManagedObjects(); });
}

int SimBluez::heldManagedObjects() const
{
    return service_->heldObjectCallCount;
}

void SimBluez::addSecondAdapter()
{
    onService([this] { service_->addSecondAdapter(); });
}

// Has no effect until addSecondAdapter() has been called, since there is no such adapter to
// switch.
void SimBluez::setSecondAdapterPowered(bool powered)
{
    onService([this, powered] { service_->setPowered(kSecondAdapterPath, powered); });
}

void SimBluez::removeSecondAdapter()
{
    onService([this] { service_->removeAdapter(kSecondAdapterPath); });
}

// Takes a D-Bus error name, which is returned as it stands for each WriteValue; an empty one
// restores normal writes.
void SimBluez::failWrites(const std::string& errorName)
{
    onService([this, errorName] { service_->writeFailure = QString::fromStdString(errorName); });
}

} // namespace sim

// Connecting GattMeshProxyIo to a node: the advertisement wait, the device look-up,
// the GATT session, service discovery with its retries and the selector fallback,
// the characteristics and the notifications. Runs on the proxy's worker.
#include <atomic>
#include <chrono>

#include "bearers/GattMeshProxyState.h"
#include "bearers/GattLink.h"
#include "bearers/GattText.h"
#include "mesh/Formatting.h"
#include "platform/ble/MeshUuids.h"

namespace ble = platform::ble;

namespace {

// Built at the first call and kept for the rest of the process, so the returned reference stays
// valid. The advert filter, the device discovery and the selector search all take the UUID from
// here and so look for the same service.
const ble::Uuid& proxyServiceUuid() {
    static const ble::Uuid u = ble::Uuid::fromShortId(ble::kMeshProxyService);
    return u;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Pauses come only between attempts, so eight attempts have at most seven pauses and the ten of
// the selector search at most nine. A node that never shows the service therefore costs up to 16
// times discoveryRetryPauseMs, on top of the time the calls themselves take.
constexpr int kServiceAttempts = 8;
constexpr int kSelectorAttempts = 10;

// What a Received or StatusChanged handler of one attempt shares with the waiting
// worker; held by the handlers, so a late event finds it still there. The handler
// wakes the worker, whose waits a close wakes as well.
struct AttemptSignal {
    // Atomic because the stack's handler writes it while the worker polls it. It is the only
    // condition the waits look at; waking the worker without setting it just makes the wait check
    // again and go on.
    std::atomic<bool> fired{false};
    std::atomic<ble::AddressType> addressType{ble::AddressType::Unspecified};
};

using State = GattMeshProxyIo::State;

// The weak pointer lets an event that arrives after the State is gone do nothing, and keeps a
// registered handler from holding the State alive.
void wakeWorker(const std::weak_ptr<State>& weak) {
    if (auto s = weak.lock()) s->worker.wakeAll();
}

}  // namespace

// Checks what the stored record alone can rule out, then hands over to openAddressOnWorker. Both
// refusals return before that call, so they neither move the connection generation on nor release
// a link that is already open; they only set lastError and deliver false.
void GattMeshProxyIo::State::openNodeOnWorker(const NodeRecord& node, const OpenCallback& done) {
    const QString u = unicastText(node.unicast);
    // Only these two values stop the open. Any other, 0x01 for example, goes on, and whether the
    // node really acts as a proxy is then settled by its advert and by service discovery.
    if (node.gattProxyState == 0x00 || node.gattProxyState == 0x02) {
        gattLog(QStringLiteral("[GATT] open rejected unicast=%1 reason=no-proxy-support").arg(u));
        setLastError(QStringLiteral("Selected node does not advertise GATT Proxy support."));
        deliverResult(done, false);
        return;
    }
    if (std::all_of(node.mac.begin(), node.mac.end(), [](uint8_t b) { return b == 0; })) {
        gattLog(QStringLiteral("[GATT] open rejected unicast=%1 reason=no-stored-mac").arg(u));
        setLastError(QStringLiteral("Selected node has no stored Bluetooth MAC address."));
        deliverResult(done, false);
        return;
    }
    // The stored MAC is passed twice: as a number for the Bluetooth calls and as text for the log.
    // A nonzero unicast also makes openAddressOnWorker wait for the node's advert first.
    openAddressOnWorker(addressFromMac(node.mac.data()), QString::fromStdString(node.name), macToStringReversed(node.mac),
                        node.unicast, node.gattProxyState, done);
}

namespace {

// Waits for an advert of the Mesh Proxy Service from `address`; its address type
// goes to `type`. An error of the stack counts as no sighting.
bool waitForProxyAdvert(State& s, uint64_t address, const QString& u, int waitMs, ble::AddressType& type) {
    ble::BleAdapter& adapter = *s.adapter;
    const std::weak_ptr<State> weak = s.self;
    auto signal = std::make_shared<AttemptSignal>();
    std::shared_ptr<ble::AdvertisementWatcher> watcher;
    ble::EventToken token = 0;
    // Tells the catch block whether token is real: an error can come from creating or setting up
    // the watcher, before there is a handler to remove.
    bool registered = false;
    bool found = false;
    try {
        watcher = adapter.createWatcher();
        watcher->setScanningMode(ble::ScanningMode::Active);
        watcher->setServiceUuidFilter({proxyServiceUuid()});
        token = watcher->addReceived([signal, address, weak](const ble::AdvertisementReceived& event) {
            // The service filter still lets other proxy nodes through, so the address decides.
            // After the first match later adverts are ignored, which keeps the recorded address
            // type from changing while the worker reads it.
            if (event.address != address || signal->fired) return;
            // Stored before fired is set, so a worker that sees fired as true also sees the
            // address type belonging to that advert. In the opposite order it could read
            // Unspecified.
            signal->addressType = event.addressType;
            signal->fired = true;
            wakeWorker(weak);
        });
        registered = true;
        gattLog(QStringLiteral("[GATT] waiting proxy advertisement unicast=%1 btAddr=%2 timeoutMs=%3")
                    .arg(u, formatAddressHex(address))
                    .arg(waitMs));
        s.startWatching(watcher);
        s.waitOnWorker(waitMs, [&] { return signal->fired.load(); });
        // The result of the wait is not needed: a timeout leaves fired false, and a close makes
        // cancelled() true even if the advert was seen. An advert that lands just after the
        // timeout but before this line still counts.
        found = signal->fired && !s.cancelled();
        type = signal->addressType;
        const auto status = watcher->status();
        // A close, or the stack itself, may have ended the watcher already; only one that has not
        // finished is stopped.
        if (status == ble::WatcherStatus::Created || status == ble::WatcherStatus::Started) watcher->stop();
        watcher->removeReceived(token);
    } catch (const ble::BleError& e) {
        gattLog(QStringLiteral("[GATT] proxy advertisement wait exception unicast=%1 hr=0x%2 message=\"%3\"")
                    .arg(u, formatErrorCode(e.code()),
                         formatWinrtError(e, QStringLiteral("BLE proxy advertisement wait failed"))));
        if (registered) {
            ignoringBleErrors([&] { watcher->removeReceived(token); });
        }
        // Resets a sighting that was already noted. If stop() throws after the advert was seen,
        // for example, the function still returns false with an Unspecified type.
        found = false;
        type = ble::AddressType::Unspecified;
    }
    // Outside the try block so that it runs after an error too; otherwise the State would keep a
    // finished watcher as the one a close has to stop.
    s.stopWatching();
    gattLog(QStringLiteral("[GATT] proxy advertisement wait done unicast=%1 found=%2").arg(u, boolText(found)));
    return found;
}

// Opens the device's GATT session and, where it can be maintained, waits a while
// for it to become active. Never fails the open: errors are logged and it goes on.
std::shared_ptr<ble::GattSession> openSession(State& s, const std::string& deviceId, const QString& u, int waitMs) {
    ble::BleAdapter& adapter = *s.adapter;
    const std::weak_ptr<State> weak = s.self;
    std::shared_ptr<ble::GattSession> session;
    ble::EventToken token = 0;
    bool registered = false;
    try {
        session = adapter.sessionFromDeviceId(deviceId);
        // The adapter may give no session. The null goes back as it is, and the open continues
        // without one, which is why the caller tests made.session before using it.
        if (!session) return session;
        auto signal = std::make_shared<AttemptSignal>();
        try {
            token = session->addStatusChanged([signal, weak](ble::GattSessionStatus status) {
                if (status == ble::GattSessionStatus::Active) signal->fired = true;
                wakeWorker(weak);
            });
            registered = true;
        } catch (const ble::BleError&) {
            // Without the handler the open goes on without waiting.
        }
        const bool canMaintain = session->canMaintainConnection();
        if (canMaintain) session->setMaintainConnection(true);
        // Read after the handler was added, so that the change to Active cannot slip between the
        // two: it either shows here or sets fired. A session that is already active skips the
        // wait.
        const auto status = session->status();
        gattLog(QStringLiteral("[GATT] session open unicast=%1 canMaintain=%2 status=%3")
                    .arg(u, boolText(canMaintain))
                    .arg(static_cast<int>(status)));
        // Without the handler nothing could set fired and the wait would use up its full time for
        // nothing. Running out of time is no error; service discovery is tried whatever the status
        // is.
        if (canMaintain && status != ble::GattSessionStatus::Active && registered)
            s.waitOnWorker(waitMs, [&] { return signal->fired.load(); });
        gattLog(QStringLiteral("[GATT] session ready unicast=%1 status=%2").arg(u).arg(static_cast<int>(session->status())));
        if (registered) session->removeStatusChanged(token);
    } catch (const ble::BleError& e) {
        gattLog(QStringLiteral("[GATT] session open exception unicast=%1 hr=0x%2 message=\"%3\"")
                    .arg(u, formatErrorCode(e.code()), formatWinrtError(e, QStringLiteral("BLE GATT session open failed"))));
        if (registered && session) {
            ignoringBleErrors([&] { session->removeStatusChanged(token); });
        }
    }
    // After an error this can still be a valid session, for example when only reading the status
    // failed. The caller keeps it with the rest of the attempt so that it is released along with
    // it.
    return session;
}

// The fallback search through every known Mesh Proxy service for one of `address`.
std::shared_ptr<ble::GattDeviceService> findServiceBySelector(State& s, uint64_t address, const QString& u,
                                                              int pauseMs) {
    ble::BleAdapter& adapter = *s.adapter;
    const std::string selector = adapter.serviceSelector(proxyServiceUuid());
    // Each attempt lists the services afresh, so one the system comes to know during a pause is
    // found by a later attempt. An error while listing ends only that attempt.
    for (int attempt = 1; attempt <= kSelectorAttempts; ++attempt) {
        try {
            const auto entries = adapter.findAll(selector);
            gattLog(QStringLiteral("[GATT] proxy service selector discovery unicast=%1 attempt=%2/%3 count=%4")
                        .arg(u)
                        .arg(attempt)
                        .arg(kSelectorAttempts)
                        .arg(entries.size()));
            for (std::size_t i = 0; i < entries.size(); ++i) {
                std::shared_ptr<ble::GattDeviceService> svc;
                try {
                    svc = adapter.serviceFromId(entries[i].id);
                } catch (const ble::BleError& e) {
                    gattLog(QStringLiteral("[GATT] proxy service selector open exception unicast=%1 index=%2 hr=0x%3 "
                                           "message=\"%4\"")
                                .arg(u)
                                .arg(i)
                                .arg(formatErrorCode(e.code()),
                                     formatWinrtError(e, QStringLiteral("BLE proxy service selector open failed"))));
                    // One entry that cannot be opened does not end the search; the wanted device
                    // may be further down the list.
                    continue;
                }
                if (!svc) continue;
                auto owner = svc->device();
                // The selector names the service, not the device, so the entries can belong to
                // other proxy nodes. The match is returned open for the caller to use; one that
                // belongs to another address is closed before the next is tried.
                if (owner && owner->address() == address) {
                    gattLog(QStringLiteral("[GATT] proxy service selector matched unicast=%1 btAddr=%2")
                                .arg(u, formatAddressHex(address)));
                    return svc;
                }
                ignoringBleErrors([&] { svc->close(); });
            }
        } catch (const ble::BleError& e) {
            gattLog(QStringLiteral("[GATT] proxy service selector exception unicast=%1 hr=0x%2 message=\"%3\"")
                        .arg(u, formatErrorCode(e.code()),
                             formatWinrtError(e, QStringLiteral("BLE proxy service selector discovery failed"))));
        }
        // No pause follows the last attempt. A false wait means a close came, and the null
        // returned then looks like a plain miss, so the caller has to check cancelled() before
        // reporting a missing service.
        if (attempt < kSelectorAttempts && !s.waitOnWorker(pauseMs)) break;
    }
    return nullptr;
}

}  // namespace

// Everything obtained is gathered in the local made and moved into link only at the end, so other
// threads never see a half-built link. After each wait and most slow calls cancelled() is checked:
// a closed attempt leaves through abandon without a result, a failed one through fail or the catch
// block with false.
void GattMeshProxyIo::State::openAddressOnWorker(uint64_t address, const QString& name, const QString& macText,
                                                 uint16_t unicast, uint8_t gattProxyState, const OpenCallback& done) {
    // Moved on before the old link is released, so events from its teardown are already out of
    // date. If this makes the generation 5, a late status change from the link opened under 4 no
    // longer matches and is dropped.
    const uint64_t attempt = ++connectionGeneration;
    releaseConnection();
    setLastError({});

    const QString u = unicastText(unicast);
    const QString shownName = name.trimmed().isEmpty() ? QStringLiteral("(unnamed)") : name.trimmed();
    const QString mac = macText.trimmed().isEmpty() ? formatAddressMac(address) : macText.trimmed().toUpper();
    gattLog(QStringLiteral("[GATT] open start unicast=%1 name=\"%2\" mac=%3 gattProxy=%4")
                .arg(u, shownName, mac, formatGattProxyState(gattProxyState)));
    // The order matters: the device is first withdrawn from what a close would let go of, and
    // lastError is set before the result is queued, so the callback can read the reason.
    auto fail = [&](const QString& text) {
        setOpening(nullptr);
        setLastError(text);
        deliverResult(done, false);
    };
    GattLink made;  // what this attempt has obtained so far
    // A close came: what the attempt holds goes, and it reports nothing.
    auto abandon = [&] {
        gattLog(QStringLiteral("[GATT] open cancelled unicast=%1").arg(u));
        setOpening(nullptr);
        releaseGattLink(std::exchange(made, {}));
    };
    // Checked after the release above, so even an invalid address ends the link that was open
    // before.
    if (address == 0) {
        gattLog(QStringLiteral("[GATT] open rejected unicast=%1 reason=invalid-address").arg(u));
        return fail(QStringLiteral("Selected GATT proxy has an invalid Bluetooth address."));
    }

    // Updated before each step, for the catch block's log: one handler serves the whole open, and
    // the error alone would not tell which step failed.
    QString stage = QStringLiteral("device_lookup");
    ble::AddressType addressType = ble::AddressType::Unspecified;
    try {
        // Unicast 0 marks an open by address. It skips the advert wait and the settle pause, and
        // its address type stays Unspecified.
        if (unicast != 0) {
            stage = QStringLiteral("proxy_advertisement_wait");
            const bool seen = waitForProxyAdvert(*this, address, u, timings.proxyAdvertisementWaitMs, addressType);
            // Has to come before the test of seen: a close also makes the wait return false, and
            // would otherwise be reported as a missing advert.
            if (cancelled()) return abandon();
            if (!seen) return fail(QStringLiteral("Mesh Proxy advertisement was not seen for the selected node."));
            gattLog(QStringLiteral("[GATT] proxy advertisement settle unicast=%1 delayMs=%2")
                        .arg(u)
                        .arg(timings.proxyAdvertisementSettleMs));
            if (!waitOnWorker(timings.proxyAdvertisementSettleMs)) return abandon();
        }

        stage = QStringLiteral("device_lookup");
        gattLog(QStringLiteral("[GATT] device lookup unicast=%1 btAddr=%2 addressType=%3")
                    .arg(u, formatAddressHex(address))
                    .arg(static_cast<int>(addressType)));
        // The same 48 bits can be a public or a random address, so the type taken from the advert
        // is passed on when there is one. Without it the look-up has only the address to go by.
        made.device = addressType == ble::AddressType::Unspecified ? adapter->deviceFromAddress(address)
                                                                    : adapter->deviceFromAddress(address, addressType);
        const auto dev = made.device;
        if (!dev) {
            gattLog(QStringLiteral("[GATT] device lookup failed unicast=%1 btAddr=%2 device=null").arg(u, formatAddressHex(address)));
            return fail(QStringLiteral("Failed to open the selected BLE device."));
        }
        setOpening(dev);  // before the check, so that a close either sees it or is seen
        if (cancelled()) return abandon();
        const QString deviceName = QString::fromStdString(dev->name());
        gattLog(QStringLiteral("[GATT] device lookup ok unicast=%1 btAddr=%2 addressType=%3 deviceName=\"%4\" connected=%5")
                    .arg(u, formatAddressHex(address))
                    .arg(static_cast<int>(dev->addressType()))
                    .arg(deviceName.isEmpty() ? QStringLiteral("(unnamed)") : deviceName,
                         boolText(dev->connectionStatus() == ble::ConnectionStatus::Connected)));

        stage = QStringLiteral("gatt_session_open");
        const std::string deviceId = dev->deviceId();  // an error here ends the open
        made.session = openSession(*this, deviceId, u, timings.sessionActiveWaitMs);
        if (cancelled()) return abandon();

        stage = QStringLiteral("proxy_service_discovery");
        std::shared_ptr<ble::GattDeviceService> svc;
        int lastStatus = -1;
        std::size_t lastCount = 0;
        QString reason;  // the stack's own, when it gave one
        for (int n = 1; n <= kServiceAttempts; ++n) {
            // Uncached asks the device itself instead of the system's stored copy, so this call
            // may have to connect first and can take long. A close during it is caught by the
            // check right after.
            const auto result = dev->servicesForUuid(proxyServiceUuid(), ble::CacheMode::Uncached);
            if (cancelled()) return abandon();
            lastStatus = static_cast<int>(result.status);
            lastCount = result.services.size();
            // Keeps the latest text that was given; an attempt without one does not clear it. If
            // attempt 2 explains itself and attempts 3 to 8 do not, the text of attempt 2 is still
            // what the user sees.
            if (!result.error.empty()) reason = QString::fromStdString(result.error);
            gattLog(QStringLiteral("[GATT] proxy service discovery unicast=%1 attempt=%2/%3 status=%4 serviceCount=%5%6")
                        .arg(u)
                        .arg(n)
                        .arg(kServiceAttempts)
                        .arg(lastStatus)
                        .arg(lastCount)
                        .arg(result.error.empty() ? QString()
                                                  : QStringLiteral(" error=\"%1\"").arg(QString::fromStdString(result.error))));
            // Success with an empty list is a failed attempt too and is retried; the list must not
            // be empty for front() to be valid.
            if (result.status == ble::GattCommunicationStatus::Success && !result.services.empty()) {
                svc = result.services.front();
                break;
            }
            if (n < kServiceAttempts && !waitOnWorker(timings.discoveryRetryPauseMs)) return abandon();
        }
        if (!svc) {
            gattLog(QStringLiteral("[GATT] proxy service missing from device discovery unicast=%1 status=%2 serviceCount=%3")
                        .arg(u)
                        .arg(lastStatus)
                        .arg(lastCount));
            svc = findServiceBySelector(*this, address, u, timings.discoveryRetryPauseMs);
            if (cancelled()) return abandon();
        }
        if (!svc) {
            gattLog(QStringLiteral("[GATT] proxy service missing unicast=%1 status=%2 serviceCount=%3")
                        .arg(u)
                        .arg(lastStatus)
                        .arg(lastCount));
            // Withdraws the request made in openSession to keep the connection up, before the
            // device is closed. Both calls ignore errors, so the failure below is reported in any
            // case.
            if (made.session) ignoringBleErrors([&] { made.session->setMaintainConnection(false); });
            ignoringBleErrors([&] { dev->close(); });
            // When the stack could not connect at all, its reason says more than the missing service.
            return fail(reason.isEmpty() ? QStringLiteral("Mesh Proxy service was not found on the selected node.")
                                         : QStringLiteral("Mesh Proxy connection failed: %1").arg(reason));
        }

        stage = QStringLiteral("proxy_characteristic_discovery");
        const auto inResult = svc->characteristicsForUuid(ble::Uuid::fromShortId(ble::kMeshProxyDataIn), ble::CacheMode::Uncached);
        const auto outResult = svc->characteristicsForUuid(ble::Uuid::fromShortId(ble::kMeshProxyDataOut), ble::CacheMode::Uncached);
        // Both directions are required. The emptiness tests also guard the front() calls below, as
        // a query can succeed and yet find nothing.
        if (inResult.status != ble::GattCommunicationStatus::Success ||
            outResult.status != ble::GattCommunicationStatus::Success || inResult.characteristics.empty() ||
            outResult.characteristics.empty()) {
            gattLog(QStringLiteral("[GATT] proxy characteristics missing unicast=%1 inStatus=%2 inCount=%3 outStatus=%4 outCount=%5")
                        .arg(u)
                        .arg(static_cast<int>(inResult.status))
                        .arg(inResult.characteristics.size())
                        .arg(static_cast<int>(outResult.status))
                        .arg(outResult.characteristics.size()));
            return fail(QStringLiteral("Mesh Proxy service is missing required data characteristics."));
        }
        made.service = svc;
        made.dataIn = inResult.characteristics.front();
        made.dataOut = outResult.characteristics.front();
        const auto& out = made.dataOut;

        std::weak_ptr<State> weakSelf = self;
        // Both handlers are added before notifications are switched on, so the first value already
        // has a receiver. They carry this attempt's number, which tells their events from those of
        // another link.
        made.valueToken = out->addValueChanged([weakSelf, attempt](const std::vector<uint8_t>& value) {
            if (auto s = weakSelf.lock()) s->handleNotification(attempt, value);
        });
        // Set only once the add has returned: if it throws, the flag stays false and no handler is
        // taken to exist.
        made.valueRegistered = true;
        std::weak_ptr<ble::BleDevice> weakDev = dev;
        made.statusToken = dev->addConnectionStatusChanged([weakSelf, weakDev, attempt](ble::ConnectionStatus status) {
            auto s = weakSelf.lock();
            if (!s) return;
            // Asks the device for its present state, since the event may be old: a disconnect
            // followed by a quick reconnect is then ignored. If the device object is gone, the
            // event's own status stands.
            if (auto d = weakDev.lock()) status = d->connectionStatus();
            if (status == ble::ConnectionStatus::Connected || attempt != s->connectionGeneration.load()) return;
            // Moves the handling to the worker, the only thread that changes the connection
            // generation. The task holds a plain pointer, as a shared one in the State's own queue
            // would make the State keep itself alive.
            s->postTask([raw = s.get(), attempt] { raw->handleConnectionStatusChanged(attempt, false); });
        });
        made.statusRegistered = true;

        stage = QStringLiteral("enable_proxy_notifications");
        auto cccd = out->writeCccd(ble::CccdValue::Notify);
        // Some characteristics offer only indications, so these are tried when notifications are
        // refused. After a close the second write is skipped.
        if (cccd != ble::GattCommunicationStatus::Success && !cancelled()) cccd = out->writeCccd(ble::CccdValue::Indicate);
        if (cancelled()) return abandon();
        if (cccd != ble::GattCommunicationStatus::Success) {
            // fail only reports and does not undo registrations, so the handlers are removed
            // first.
            removeLinkHandlers(made);
            gattLog(QStringLiteral("[GATT] enable notifications failed unicast=%1 status=%2").arg(u).arg(static_cast<int>(cccd)));
            return fail(QStringLiteral("Failed to enable Mesh Proxy notifications."));
        }

        // Read once; a later MTU change is not followed.
        int mtu = kDefaultAttMtu;
        try {
            mtu = linkMtu(*svc);
        } catch (const ble::BleError&) {
            mtu = kDefaultAttMtu;  // an unreadable size is not worth failing the link for
        }
        // An ATT write takes 3 bytes of the MTU and the proxy PDU header 1, so the ATT default of
        // 23 leaves 19, the value maxChunk starts with.
        const int chunk = chunkForMtu(mtu);
        setOpening(nullptr);
        if (cancelled()) {  // closed in the last steps: the link is not taken up
            removeLinkHandlers(made);
            return abandon();
        }
        {
            // The new link and the cleared reassembly state appear together under the mutex, so
            // segments left over from an earlier link cannot be joined to the first ones of this
            // link.
            std::lock_guard<std::mutex> lock(mutex);
            link = std::move(made);
            rx.reset();
        }
        // Set before isOpen, so a thread that sees the link as open also reads this link's size
        // and not the previous one.
        maxChunk = chunk;
        isOpen = true;
        gattLog(QStringLiteral("[GATT] open success unicast=%1 mtu=%2 maxChunk=%3").arg(u).arg(mtu).arg(chunk));
        setLastError({});
        deliverResult(done, true);
    } catch (const ble::BleError& e) {
        const QString text = formatWinrtError(e, QStringLiteral("BLE operation failed"));
        gattLog(QStringLiteral("[GATT] open exception unicast=%1 stage=%2 btAddr=%3 hr=0x%4 message=\"%5\"")
                    .arg(u, stage, formatAddressHex(address), formatErrorCode(e.code()), text));
        removeLinkHandlers(made);  // handlers of a link that never opened must not outlive it
        setOpening(nullptr);
        setLastError(text);
        releaseConnection();
        // A close ends calls in flight, which can surface here as an error. Such an attempt must
        // stay silent, so only a real failure delivers a result.
        if (!cancelled()) deliverResult(done, false);
    }
}

/*
 * Drives one provisioning run at a time, from a found device to a stored node, over either the
 * dongle or PB-GATT. A request stops the scan and starts the Provisioner or the session. Their
 * results are turned into UiEvents that meet in handleUiEvent, which allocates the address,
 * retries, stores the node and informs the user interface. Callbacks and timers reach this object
 * through handOver, which drops work once destruction has begun. The generation_ counter and
 * active_ flag let late PB-GATT open results be recognised and ignored.
 */
#include "provisioning/ProvController.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "bearers/DongleUnprovScanner.h"
#include "bearers/GattPbGattBearer.h"
#include "bearers/GattUnprovScanner.h"
#include "bearers/HexText.h"
#include "bearers/SerialFrame.h"
#include "mesh/MeshCrypto.h"
#include "mesh/Transport.h"
#include "storage/DatabaseConfig.h"
#include "storage/DeviceOwnership.h"
#include "storage/ProjectDatabase.h"

// Owned by the controller and held weakly by callbacks, so a late callback can learn that the
// controller is gone without touching it.
struct ProvController::Guard {
    // Held while a callback hands its work over; a hand-over may run the work at
    // once (no poster) and so meet another one on the same thread.
    std::recursive_mutex mutex;
    std::atomic<bool> alive{true};  // false once the controller is being destroyed
};

namespace {

// The address is kept in the reverse of its reading order, so the last array byte is printed
// first.
std::string macText(const std::array<uint8_t, 6>& mac) { return hextext::bytesReversed(mac.data(), mac.size(), ':'); }

UiEvent provStatus(uint8_t linkId, uint8_t flags, std::string message = {}) {
    UiEvent e;
    e.kind = UiEventKind::ProvStatus;
    e.linkId = linkId;
    e.flags = flags;
    e.message = std::move(message);
    return e;
}

// Four hex digits are the most a 16-bit address needs, so text such as "Node_0005" takes 10 of the
// 16 bytes with its terminator.
std::string nodeName(uint16_t unicast) {
    char text[16];
    std::snprintf(text, sizeof text, "Node_%04X", unicast);
    return text;
}

// The stored mesh state of the project's other areas, as the user should read it.
bool ownedByAnotherArea(int areaId, const ProvController::Uuid& uuid, std::string& reason) {
    // Status 0 means no other owner and 1 a known owner. Other values count as owned, so a failed
    // lookup blocks provisioning instead of letting a device be taken twice.
    const DeviceOwnerLookup owner = findOtherAreaOfDevice(areaId, uuid);
    if (owner.status == 0) return false;
    if (owner.status == 1) {
        reason = owner.ownerAreaName.empty()
                     ? "The device belongs to area " + std::to_string(owner.ownerAreaId) + "."
                     : "The device belongs to area \"" + owner.ownerAreaName + "\".";
    } else {
        reason = "Whether another area holds the device could not be checked.";
    }
    return true;
}

}  // namespace

ProvController::ProvController(ProjectDatabase& projectDb, Transport& transport, Parts parts)
    : deviceOwnedElsewhere(ownedByAnotherArea),
      projectDb_(projectDb),
      transport_(transport),
      parts_(std::move(parts)),
      guard_(std::make_shared<Guard>()) {}

ProvController::~ProvController() {
    {
        // A timer expiry that is already handing its work over finishes first.
        std::lock_guard lock(guard_->mutex);
        // Set under the mutex, so a hand-over is either finished by now or will see false. The
        // lock is released before the clean-up below, which lets a waiting callback enter, see the
        // flag and leave.
        guard_->alive = false;
    }
    cancelTimer(restoreTimer_);
    cancelTimer(retryTimer_);
    cancelTimer(gattOpenTimer_);
    if (pbBearer_) pbBearer_->close();
    // The session goes before the bearer because its transmit callback uses the bearer.
    provSession_.reset();
    pbBearer_.reset();
    link_.reset();
    provisioner_.reset();
    scanner_.reset();
}

// ---- plumbing ---------------------------------------------------------------

ProvController::Mode ProvController::currentMode() const { return isGattMode && isGattMode() ? ModeGatt : ModeDongle; }

TimerManager& ProvController::timers() { return transport_.timerManager(); }

// With a poster the work is queued and runs later; without one it runs before this call returns.
// Callers must allow for both.
void ProvController::runOnHost(std::function<void()> work) {
    if (!guard_->alive) return;
    if (postTask) {
        // The queued task holds the guard weakly and checks it again when it runs, because the
        // controller may be destroyed while the task waits.
        std::weak_ptr<Guard> weak = guard_;
        postTask([weak, work = std::move(work)] {
            const auto guard = weak.lock();
            if (guard && guard->alive) work();
        });
        return;
    }
    work();
}

ProvController::HandOver ProvController::handOver() {
    return [this, weak = std::weak_ptr<Guard>(guard_)](std::function<void()> work) {
        // The local strong reference is declared before the lock, so the mutex still exists when
        // the lock is released. The guard is checked before runOnHost because that call already
        // uses the controller.
        const auto guard = weak.lock();
        if (!guard) return;
        std::lock_guard lock(guard->mutex);
        if (guard->alive) runOnHost(std::move(work));
    };
}

std::shared_ptr<TimerManager::TimerHandle> ProvController::scheduleOnHost(uint64_t delayMs,
                                                                          std::function<void()> work) {
    // The work is moved out at expiry, so this closure is good for one shot only.
    return timers().schedule(delayMs,
                             [toHost = handOver(), work = std::move(work)]() mutable { toHost(std::move(work)); });
}

void ProvController::cancelTimer(std::shared_ptr<TimerManager::TimerHandle>& handle) {
    if (handle) timers().cancel(handle);
    handle.reset();
}

void ProvController::refuse(uint8_t linkId, const std::string& reason) {
    if (uiCallback) uiCallback(provStatus(linkId, ProvFlagError, reason));
}

// ---- set-up -----------------------------------------------------------------

void ProvController::syncBearerMode() {
    // The scanner and the provisioning parts each remember the bearer they were made for, so each
    // group is dropped only when its own mode no longer fits. Nothing new is made here; the ensure
    // methods do that.
    const Mode mode = currentMode();
    if (scannerMode_ != mode) {
        if (scanner_) scanner_->stopScan();
        scanner_.reset();
        scannerMode_ = ModeNone;
    }
    if (provisioningMode_ == mode) return;
    // Makes PB-GATT open timers and results that carry the old number stale.
    ++generation_;
    cancelTimer(gattOpenTimer_);
    // The Provisioner's stop handler sends through link_, so stopping has to come before the parts
    // are dropped.
    if (provisioner_) provisioner_->stopProvisioning();
    if (provSession_) provSession_->stop();
    if (pbBearer_) pbBearer_->close();
    dropProvisioningParts();
    provisioningMode_ = ModeNone;
}

void ProvController::dropProvisioningParts() {
    // The session first: its transmit callback reaches the bearer.
    provSession_.reset();
    pbBearer_.reset();
    link_.reset();
    provisioner_.reset();
}

void ProvController::ensureScanner() {
    const Mode mode = currentMode();
    // A maker may return null. The mode is then recorded without a scanner, and the next call
    // tries again.
    if (scanner_ && scannerMode_ == mode) return;
    std::unique_ptr<IUnprovScanner> made;
    if (mode == ModeGatt) {
        made = parts_.gattScanner ? parts_.gattScanner() : std::make_unique<GattUnprovScanner>();
    } else {
        DongleCommandSender sender = [this](uint8_t command, const uint8_t* payload, std::size_t length) {
            if (sendDongleCommand) sendDongleCommand(command, payload, length);
        };
        made = parts_.dongleScanner ? parts_.dongleScanner(std::move(sender))
                                    : std::make_unique<DongleUnprovScanner>(std::move(sender));
    }
    scanner_ = std::move(made);
    scannerMode_ = mode;
    if (scanner_) {
        // The event is copied into the task, since the reference may no longer be valid when a
        // posted task runs.
        scanner_->setResultCallback([this, toHost = handOver()](const UiEvent& event) {
            toHost([this, event] { onScannerEvent(event); });
        });
    }
}

// Makes the link and, if there is none yet, the Provisioner. An existing Provisioner can keep its
// handlers when the link is replaced, because they look up link_ at the time of the call.
void ProvController::ensureDongleProvisioning() {
    if (link_ && provisioner_ && provisioningMode_ == ModeDongle) return;
    provSession_.reset();
    pbBearer_.reset();

    link_ = std::make_unique<DonglePbAdvLinkIo>([this](uint8_t command, const uint8_t* payload, std::size_t length) {
        if (sendDongleCommand) sendDongleCommand(command, payload, length);
    });
    provisioningMode_ = ModeDongle;
    link_->setFrameHandler([this, toHost = handOver()](const std::vector<uint8_t>& frame) {
        toHost([this, frame] { onLinkFrame(frame); });
    });

    if (provisioner_) return;
    provisioner_ = std::make_unique<Provisioner>(timers());
    provisioner_->setStartHandler([this](const ProvisionData& data) {
        if (link_) link_->openLink(data);
    });
    provisioner_->setContinueHandler([this](const ProvisionData& data, uint8_t linkId, uint16_t unicast) {
        if (link_) link_->continueWithAddress(data, linkId, unicast);
    });
    provisioner_->setStopHandler([this] {
        if (link_) link_->stopLink();
    });
    provisioner_->setEventCallback([this, toHost = handOver()](const UiEvent& event) {
        toHost([this, event] { handleUiEvent(event); });
    });
}

void ProvController::ensureGattProvisioning() {
    // The session and bearer are made as a pair: if one is missing or belongs to the other mode,
    // both are rebuilt. The dongle's parts are dropped, so only one bearer's objects exist
    // afterwards.
    if (pbBearer_ && provSession_ && provisioningMode_ == ModeGatt) return;
    provisioner_.reset();
    link_.reset();

    provSession_.reset();
    pbBearer_.reset();
    pbBearer_ = parts_.gattBearer ? parts_.gattBearer() : std::make_unique<GattPbGattBearer>();
    provSession_ = std::make_unique<ProvisioningSession>(timers(), parts_.sessionEntropy);
    provisioningMode_ = ModeGatt;

    if (pbBearer_) {
        pbBearer_->setPduCallback([this, toHost = handOver()](const std::vector<uint8_t>& pdu) {
            toHost([this, pdu] {
                if (provSession_) provSession_->handlePdu(pdu.data(), pdu.size());
            });
        });
        // A refused write ends the run at once, with the stack's reason.
        pbBearer_->setWriteFailedCallback([this, toHost = handOver()](const std::string& reason) {
            toHost([this, reason] {
                // An idle session has no run to fail, so a write failure that arrives after the
                // run ended does not produce a second final result.
                if (!provSession_ || provSession_->state() == ProvisioningSessionState::Idle) return;
                provSession_->stop();
                handleUiEvent(provStatus(0, ProvFlagError, reason));
            });
        });
    }
    // Straight to the bearer, which queues the PDU for its own worker.
    provSession_->setTxCallback([this](const uint8_t* data, std::size_t length) {
        if (pbBearer_) pbBearer_->sendPdu(data, length);
    });
    provSession_->setEventCallback([this, toHost = handOver()](const ProvisioningSessionEvent& event) {
        toHost([this, event] { onSessionEvent(event); });
    });
}

// ---- requests ---------------------------------------------------------------

void ProvController::provisionDevice(const FoundDevice& device, uint16_t netKeyIndex, uint8_t requestLinkId) {
    // With SQLite storage the two checks come before any run state is touched, so a refusal here
    // leaves a run in progress as it was. An empty deviceOwnedElsewhere skips the ownership check.
    if (DatabaseConfig::instance().useSqliteDb) {
        if (netKeyIndex != 0) {
            refuse(requestLinkId, "Only NetKey index 0 can be used with SQLite storage.");
            return;
        }
        std::string reason;
        if (deviceOwnedElsewhere && deviceOwnedElsewhere(projectDb_.areaId(), device.uuid, reason)) {
            refuse(requestLinkId, reason);
            return;
        }
    }
    beginProvisioning(device, netKeyIndex, requestLinkId, true);
}

void ProvController::provisionByIndex(uint64_t index, uint16_t netKeyIndex, uint8_t requestLinkId) {
    syncBearerMode();
    ensureScanner();
    const bool gatt = currentMode() == ModeGatt;
    if (gatt)
        ensureGattProvisioning();
    else
        ensureDongleProvisioning();
    if (gatt || provisioner_) {
        for (const FoundDevice& d : foundDevices_) {
            // Matches the index stored in the device, not its list position. The sign is tested
            // first because -1 would turn into a huge unsigned number in the cast.
            if (d.index >= 0 && static_cast<uint64_t>(d.index) == index) {
                const FoundDevice device = d;  // the list may change under the call
                provisionDevice(device, netKeyIndex, requestLinkId);
                return;
            }
        }
    }
    refuse(0, "No found device has index " + std::to_string(index) + ".");
}

// Common start for a first try and for a dongle retry. A fresh call resets the try counter and
// remembers the request for later tries; a retry passes false and keeps both. The node and key
// checks run for retries too, since the database may have changed in between.
void ProvController::beginProvisioning(const FoundDevice& device, uint16_t netKeyIndex, uint8_t requestLinkId,
                                       bool fresh) {
    syncBearerMode();
    ensureScanner();
    const bool gatt = currentMode() == ModeGatt;
    if (gatt)
        ensureGattProvisioning();
    else
        ensureDongleProvisioning();

    if (fresh) {
        cancelTimer(retryTimer_);
        // Open results of the previous run now carry an older number and are ignored.
        ++generation_;
        cancelTimer(gattOpenTimer_);
        retryDevice_ = device;
        retryNetKeyIndex_ = netKeyIndex;
        retryRequestLinkId_ = requestLinkId;
        attempt_ = 1;
        active_ = true;
    }

    if (!gatt && !provisioner_) {
        refuse(0, "No provisioning objects for the dongle.");
        return;
    }
    if (projectDb_.findNodeByUuid(device.uuid).second) {
        refuse(0, "The device is already a node of this area.");
        return;
    }
    NetKeyRecord netKey;
    if (!projectDb_.getNetKey(netKeyIndex, netKey)) {
        refuse(0, "The area has no network key with index " + std::to_string(netKeyIndex) + ".");
        return;
    }
    const uint32_t ivIndex = projectDb_.ivIndex();
    // storeNode takes the device's identity from target_. The allocated address is cleared so that
    // an earlier run's address cannot serve as its fallback.
    target_.uuid = device.uuid;
    target_.mac = device.mac;
    allocatedUnicast_ = 0;

    if (gatt) {
        // Scanning has to be over before the connection is opened, so this waits for the stop.
        if (scanner_) scanner_->stopScanAndWait();
        ensureGattProvisioning();
        if (!provSession_ || !pbBearer_) {
            refuse(0, "No provisioning objects for Bluetooth LE.");
            return;
        }
        // Session and bearer are brought back to a stopped state, as they may still be busy with
        // an earlier run.
        provSession_->stop();
        pbBearer_->close();
        ProvisioningStartData data;
        data.deviceUuid = device.uuid;
        data.netKey = netKey.netKey;
        data.netKeyIndex = netKeyIndex;
        data.ivIndex = ivIndex;
        // Bit 1 of the provisioning flags is the IV Update flag; bit 0, Key Refresh, is sent as
        // zero.
        data.flags = projectDb_.ivUpdateFlag() ? 0x02 : 0x00;
        data.attentionDuration = 0;
        data.useStaticOob = false;
        startGattProvisioningOpenAttempt(device, data, 1, generation_);
        return;
    }

    if (scanner_) scanner_->stopScanAndWait();
    // Received frames still queued from before must go after the scan has stopped and before the
    // start, or an old answer could be taken for one of this run.
    if (beforeDongleProvisioning) beforeDongleProvisioning();
    ProvisionData data;
    data.deviceUuid = device.uuid;
    data.netKeyIndex = netKeyIndex;
    data.netKey = netKey.netKey;
    // Zero for now: the address depends on the element count, which is known only when the
    // device's capabilities arrive and allocateAddress runs.
    data.unicastAddress = 0;
    data.ivIndex = ivIndex;
    provisioner_->startProvisioning(data);
}

// Waits for a settle time, then opens the bearer; onGattOpenResult calls this again after a
// failure. With three attempts the waits are 750, 1500 and 1500 ms, so a complete failure includes
// 3750 ms of settling besides the time of the opens themselves.
void ProvController::startGattProvisioningOpenAttempt(const FoundDevice& device, const ProvisioningStartData& data,
                                                      int attempt, uint64_t gen) {
    if (gen != generation_ || !active_ || currentMode() != ModeGatt) return;
    cancelTimer(gattOpenTimer_);
    // Values below 1 also count as the first attempt.
    const int n = attempt < 2 ? 1 : attempt;
    const uint64_t settle = n == 1 ? kGattFirstSettleMs : kGattNextSettleMs;
    writeStdoutLine("[PROV][GATT] PB-GATT open attempt=" + std::to_string(n) + "/" +
                    std::to_string(kGattOpenAttempts) + " settle_ms=" + std::to_string(settle) +
                    " mac=" + macText(device.mac));
    gattOpenTimer_ = scheduleOnHost(settle, [this, device, data, n, gen] {
        // The conditions are checked again because the run may have been ended, replaced or moved
        // to the other bearer during the wait.
        if (gen != generation_ || !active_ || currentMode() != ModeGatt || !provSession_ || !pbBearer_) return;
        gattOpenTimer_.reset();
        provSession_->stop();
        pbBearer_->close();
        // The result carries its attempt and generation along, so it can be matched to its run
        // however late it arrives.
        pbBearer_->open(device, [this, toHost = handOver(), device, data, n, gen](bool ok, const std::string& error) {
            toHost([this, device, data, n, gen, ok, error] { onGattOpenResult(device, data, n, gen, ok, error); });
        });
    });
}

void ProvController::onGattOpenResult(const FoundDevice& device, const ProvisioningStartData& data, int n,
                                      uint64_t gen, bool ok, const std::string& error) {
    // A result of a run that has been replaced or ended is dropped silently, with no message and
    // no new attempt.
    if (gen != generation_ || !active_ || currentMode() != ModeGatt) return;
    const std::string of = std::to_string(n) + "/" + std::to_string(kGattOpenAttempts);
    if (ok) {
        writeStdoutLine("[PROV][GATT] PB-GATT open success attempt=" + of);
        // An open connection is of no use without a session, so it is closed again before the
        // refusal.
        if (provSession_ && pbBearer_ && !provSession_->start(data)) {
            pbBearer_->close();
            refuse(0, "The provisioning session could not start.");
        }
        return;
    }
    std::string line = "[PROV][GATT] PB-GATT open failed attempt=" + of;
    if (!error.empty()) line += " error=\"" + error + "\"";
    writeStdoutLine(line);
    // Failures of attempts 1 and 2 lead to the next one; only the failure of attempt 3 reaches the
    // user.
    if (n < kGattOpenAttempts) {
        startGattProvisioningOpenAttempt(device, data, n + 1, gen);
        return;
    }
    refuse(0, error.empty() ? "The PB-GATT connection could not be opened."
                            : "The PB-GATT connection could not be opened: " + error);
}

void ProvController::exitProvisioning() {
    cancelTimer(restoreTimer_);
    // Together with active_ going false, this disarms an open that is still under way.
    ++generation_;
    cancelTimer(gattOpenTimer_);
    cancelTimer(retryTimer_);
    // Cleared before the stops below, so a failure event they cause cannot start another dongle
    // try.
    active_ = false;
    if (currentMode() == ModeGatt) {
        if (provSession_) provSession_->stop();
        if (pbBearer_) pbBearer_->close();
    } else if (provisioner_) {
        provisioner_->stopProvisioning();
    }
}

// ---- events -----------------------------------------------------------------

void ProvController::onScannerEvent(const UiEvent& event) {
    // The list belongs to one scan. Within it a device is identified by its UUID, so a repeated
    // report replaces the entry in place instead of adding a second one.
    if (event.kind == UiEventKind::ScanStarted) foundDevices_.clear();
    if ((event.kind == UiEventKind::DeviceFound || event.kind == UiEventKind::DeviceUpdated) && event.device) {
        const auto it = std::find_if(foundDevices_.begin(), foundDevices_.end(),
                                     [&](const FoundDevice& d) { return d.uuid == event.device->uuid; });
        if (it != foundDevices_.end())
            *it = *event.device;
        else
            foundDevices_.push_back(*event.device);
    }
    handleUiEvent(event);
}

void ProvController::onLinkFrame(const std::vector<uint8_t>& frame) {
    // The second byte gives the length of the whole frame, header included. A value answer with 5
    // payload bytes must therefore hold 7 there; a frame whose length does not agree is ignored.
    if (!provisioner_ || frame.size() < 2 || frame[1] < 2 || frame[1] != frame.size()) return;
    const uint8_t command = frame[0];
    const uint8_t* payload = frame.data() + 2;
    const std::size_t n = frame.size() - 2;
    switch (command) {
    case dongle_cmd::Value:
        // The answer is used only if its first byte is zero. The other four are a little-endian
        // number: 00 78 56 34 12 gives 0x12345678.
        if (n == 5 && payload[0] == 0x00) {
            UiEvent value;
            value.kind = UiEventKind::DongleValue;
            // Each byte is widened to unsigned first, as shifting a promoted signed int by 24
            // could reach its sign bit.
            value.value = static_cast<uint32_t>(payload[1]) | static_cast<uint32_t>(payload[2]) << 8 |
                          static_cast<uint32_t>(payload[3]) << 16 | static_cast<uint32_t>(payload[4]) << 24;
            value.valueValid = true;
            provisioner_->emitEvent(value);
        }
        break;
    case dongle_cmd::Address: {
        writeStdoutLine("[TX PROV]0x82 " + std::to_string(0x82));
        // The address command carries the network key: its length only.
        writeStdoutLine("payloadLen=" + std::to_string(n));
        break;
    }
    case dongle_cmd::ProvOpen:
        // An answer that comes in after the run has stopped is ignored.
        if (!provisioner_->isActive()) break;
        writeStdoutLine("[PROV] answer frame state=" + Provisioner::stateName(provisioner_->currentState()) +
                        " payloadLen=" + std::to_string(n));
        provisioner_->handleAnswer(payload, static_cast<unsigned>(n));
        break;
    default:
        break;
    }
}

// Translates session events into the same UiEvents that the dongle path delivers, so handleUiEvent
// can treat both alike. PB-GATT has no link id here, so it is reported as 0.
void ProvController::onSessionEvent(const ProvisioningSessionEvent& s) {
    UiEvent e;
    switch (s.kind) {
    case ProvisioningSessionEventKind::Started:
        e.kind = UiEventKind::LinkOpened;
        e.linkId = 0;
        break;
    case ProvisioningSessionEventKind::Capabilities:
        e = provStatus(0, ProvFlagWait);
        // allocateAddress reads the element count from these raw bytes, so they must travel with
        // the event.
        e.capabilities = s.capabilities.raw;
        e.capabilitiesValid = true;
        break;
    case ProvisioningSessionEventKind::Complete:
        e = provStatus(0, ProvFlagOk);
        e.unicastAddress = s.unicastAddress;
        e.numberOfElements = s.numberOfElements;
        e.netKeyIndex = s.netKeyIndex;
        e.deviceKey = s.deviceKey;
        break;
    case ProvisioningSessionEventKind::Failed:
        // A timeout keeps its own flag so that the user interface can tell it from other failures.
        e = provStatus(0, s.failCode == ProvisioningFailCode::Timeout ? ProvFlagTimeout : ProvFlagError, s.message);
        break;
    }
    handleUiEvent(e);
}

// Meeting point of scanner, link and session events. An address request is answered before it is
// shown. A final result first closes the bearer, then stores the node, and only then is reported,
// so the user sees success only for a node that is in the database.
void ProvController::handleUiEvent(const UiEvent& incoming) {
    // A copy, because the message may be extended or a success replaced by an error below.
    UiEvent event = incoming;
    // A run that cannot go on over PB-GATT still needs its final result.
    std::optional<UiEvent> followUp;

    if (event.kind == UiEventKind::ScanStarted) scanning_ = true;
    if (event.kind == UiEventKind::ScanStopped) scanning_ = false;

    if (event.isAddressRequest()) {
        std::string reason;
        // If the allocation fails over PB-GATT, the session has been stopped. The request is still
        // shown, and the error then follows as a separate final event.
        if (!allocateAddress(event, reason) && currentMode() == ModeGatt) {
            followUp = provStatus(0, ProvFlagError, reason);
        }
    } else if (event.isFinal()) {
        const bool gatt = currentMode() == ModeGatt;
        // Returning here hides the failure from the user. Failures of tries 1 to 4 each start
        // another one; the fifth falls through and is reported with " Tried 5 times." added to a
        // non-empty message. After exitProvisioning active_ is false and nothing is retried.
        if (!(event.flags & ProvFlagOk) && !gatt && active_ && provisioner_ && attempt_ < kDongleTries) {
            retryCurrentDongleProvisioning(event);
            return;
        }
        if (!(event.flags & ProvFlagOk) && !gatt && active_ && attempt_ > 1 && !event.message.empty())
            event.message += " Tried " + std::to_string(attempt_) + " times.";
        if (gatt) {
            if (provSession_) provSession_->stop();
            if (pbBearer_) {
                writeStdoutLine("[PROV][GATT] final result; closing PB-GATT bearer");
                // This blocks the host worker until the bearer is closed and the 1500 ms pause is
                // over. The result is reported only afterwards, so a proxy connection made in
                // response does not meet the closing link.
                pbBearer_->closeAndWait();
                if (sleepFor)
                    sleepFor(kGattCloseSettle);
                else
                    std::this_thread::sleep_for(kGattCloseSettle);
                writeStdoutLine("[PROV][GATT] PB-GATT bearer closed; proxy transition delay complete");
            }
        } else if (provisioner_) {
            // The link is ended before the Provisioner stops, and only after a failure; no end
            // command is sent for link id 0xFF.
            if ((event.flags & (ProvFlagError | ProvFlagTimeout)) && link_ && event.linkId != 0xFF) {
                link_->endLink(event.linkId);
            }
            provisioner_->stopProvisioning();
            schedulePostProvisioningRestore();
        }
        if (event.flags & ProvFlagOk) {
            std::string reason;
            if (!storeNode(event, reason)) {
                // The device took the address and key, but this area does not hold
                // the node: that is no success.
                writeStdoutLine("[PROV] node not stored: " + reason);
                const uint8_t linkId = event.linkId;
                event = provStatus(linkId, ProvFlagError, reason);
            }
        }
        // Must come after storeNode, which reads active_, and before the user callback, so that a
        // new run started from that callback is not marked inactive.
        active_ = false;
    }

    if (uiCallback) uiCallback(event);
    if (followUp) handleUiEvent(*followUp);
}

bool ProvController::allocateAddress(const UiEvent& event, std::string& reason) {
    // The first capabilities byte is the number of elements, and the node needs one consecutive
    // address for each of them.
    const uint8_t count = event.capabilities[0];
    const auto granted = projectDb_.allocateUnicastRange(count, reason);
    const bool gatt = currentMode() == ModeGatt;
    if (granted) {
        // Kept for storeNode, which uses it when the final event carries no address.
        allocatedUnicast_ = *granted;
        if (gatt) {
            if (provSession_) provSession_->provideUnicastAddress(*granted);
        } else if (provisioner_) {
            provisioner_->continueProvisioning(*granted);
        }
        return true;
    }
    writeStdoutLine("[PROV] unicast allocation refused numElem=" + std::to_string(count) + ": " + reason);
    // Without an address the device cannot be finished, so the run is broken off on the bearer in
    // use.
    if (gatt) {
        if (provSession_) provSession_->stop();
        if (pbBearer_) pbBearer_->close();
    } else if (link_) {
        link_->endLink(event.linkId);
    }
    return false;
}

// Cleans up the failed try and plans the next one 1000 ms later.
bool ProvController::retryCurrentDongleProvisioning(const UiEvent& event) {
    cancelTimer(retryTimer_);
    if (link_ && event.linkId != 0xFF) link_->endLink(event.linkId);
    if (provisioner_) provisioner_->stopProvisioning();
    // Done after the link has been ended, so that leftover frames of the failed try are not read
    // as answers to the next.
    if (beforeDongleProvisioning) beforeDongleProvisioning();
    const int next = attempt_ + 1;
    writeStdoutLine("[PROV] dongle retry scheduled attempt=" + std::to_string(next) + "/" +
                    std::to_string(kDongleTries) + " after=" + std::to_string(kDongleRetryMs) + "ms" +
                    " linkId=" + hextext::byte0x(event.linkId));
    retryTimer_ = scheduleOnHost(kDongleRetryMs, [this, next] {
        retryTimer_.reset();
        // The user may have left provisioning, or the bearer may have changed, during the delay.
        if (!active_ || currentMode() != ModeDongle) return;
        attempt_ = next;
        const FoundDevice device = retryDevice_;
        // False keeps the try counter. A fresh start would set it back to 1, and the retries would
        // never reach their limit.
        beginProvisioning(device, retryNetKeyIndex_, retryRequestLinkId_, false);
    });
    return true;
}

void ProvController::schedulePostProvisioningRestore() {
    // Cancelling first leaves at most one restore pending, counted from the latest run.
    cancelTimer(restoreTimer_);
    restoreTimer_ = scheduleOnHost(kRestoreMs, [this] {
        restoreTimer_.reset();
        const uint8_t idle = 0x01;
        if (sendDongleCommand) sendDongleCommand(dongle_cmd::Idle, &idle, 1);
    });
}

bool ProvController::storeNode(const UiEvent& event, std::string& reason) {
    NodeRecord node;
    // An address in the event has priority; zero means it carried none, and the one granted in
    // this run is used.
    node.unicast = event.unicastAddress != 0 ? event.unicastAddress : allocatedUnicast_;
    node.name = nodeName(node.unicast);
    node.side.clear();
    node.deviceUUID = target_.uuid;
    // The address of the remembered request is used only if it is for the same device and the run
    // is still active.
    node.mac = active_ && retryDevice_.uuid == target_.uuid ? retryDevice_.mac : target_.mac;
    node.devKey = event.deviceKey;
    node.numElements = event.numberOfElements;
    node.netKeyIndexes = {event.netKeyIndex};

    writeStdoutLine("[PROV][DB_ADD] uuid=" + hextext::bytes(node.deviceUUID.data(), 16) + " mac=" + macText(node.mac) +
                    " macRaw=" + hextext::bytes(node.mac.data(), 6) + " unicast=" + hextext::word0x(node.unicast) +
                    " numElem=" + std::to_string(node.numElements));

    bool stored = false;
    // Ownership is checked again because another area may have taken the device since the request,
    // and beginProvisioning can be called without the first check.
    if (projectDb_.backendKind() == ProjectStoreDescriptor::kSqliteBackend && deviceOwnedElsewhere &&
        deviceOwnedElsewhere(projectDb_.areaId(), node.deviceUUID, reason)) {
        stored = false;
    } else {
        stored = projectDb_.addProvisionedNode(node, reason);
    }
    // The record's copy of the device key is wiped whether or not the node was stored. The flush
    // and transport reset likewise follow either outcome.
    meshSecureZero(node.devKey.data(), node.devKey.size());
    projectDb_.flush();
    transport_.reset();
    return stored;
}

// ---- for the host -----------------------------------------------------------

void ProvController::onDongleFrame(const std::vector<uint8_t>& frame) {
    // Both receive the frame and choose for themselves; the link ignores advertising reports.
    if (scanner_) scanner_->onDongleFrame(frame);
    if (link_) link_->onDongleFrame(frame);
}

void ProvController::teardown() {
    if (pbBearer_) pbBearer_->close();
    dropProvisioningParts();
    scanner_.reset();
    scannerMode_ = ModeNone;
    provisioningMode_ = ModeNone;
    foundDevices_.clear();
    // A retry or PB-GATT open timer that expires after this finds the flag false and does nothing.
    active_ = false;
    scanning_ = false;
}

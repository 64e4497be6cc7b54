/*
 * Drives the Bluetooth LE controller from reset to a scan, then through a connection to the start
 * of its GATT discovery. A step sends a command, reports its state and arms a timer; the matching
 * event or a time-out, fed in by the owner, moves the machine on. Failures meet in fail(), which
 * also takes down a link that is still up. The discovery handlers of the same class share the
 * state, the link record and the single timer.
 */
#include "ota/OtaRunner.h"

namespace {

// Times are kept in milliseconds and converted when a command is built,
// dropping any fraction.
uint16_t in625us(uint16_t ms) { return static_cast<uint16_t>(ms * 16u / 10u); }
uint16_t in1250us(uint16_t ms) { return static_cast<uint16_t>(ms * 8u / 10u); }
uint16_t in10ms(uint16_t ms) { return static_cast<uint16_t>(ms / 10u); }

constexpr uint8_t kProcedureGeneralDiscovery = 0x02;
constexpr uint8_t kReasonRemoteUserTerminated = 0x13;

}  // namespace

// The owner is called back from inside this constructor, so it must be non-null and ready to take
// a state change by then.
OtaRunner::OtaRunner(IOtaRunnerEvents* o) : owner(o) { report(OtaRunnerState::Idle); }

void OtaRunner::send(uint16_t opcode, const std::vector<uint8_t>& params) {
    owner->onRunnersendHci(hci::command(opcode, params));
}

void OtaRunner::report(OtaRunnerState s) {
    state = s;
    owner->onRunnerStateChanged(s);
}

// One timer counts at a time: the new id makes the previous one stale, and onTimeout() ignores it.
void OtaRunner::arm(uint32_t ms) {
    ++timerId;
    owner->onRunnerStartTimeout(timerId, ms);
}

// Zero means that nothing was armed since start(). The id is kept, so the owner may be asked to
// cancel one that has already expired, as when a time-out leads to fail().
void OtaRunner::cancel() {
    if (timerId != 0) owner->onRunnerCancelTimeout(timerId);
}

bool OtaRunner::start() {
    // Afresh: a link let go or waited for is dropped with the controller's reset.
    link = {};
    terminateAttempts = 0;
    releasing = false;
    found.clear();
    timerId = 0;
    report(OtaRunnerState::Resetting);
    send(hci::op::Reset);
    report(OtaRunnerState::ResetSent);
    arm(stepTimeoutMs);
    return true;
}

// The parameters come to 24 bytes, for which the address must hold 6. By default 1250 ms of scan
// interval becomes 2000 units, the 80 ms connection interval 64, the 3500 ms supervision time-out
// 350 and the 14 ms event length 22.
void OtaRunner::connect(const OtaDevice& device) {
    target = device;
    std::vector<uint8_t> p;
    hci::putLe16(p, in625us(connScanIntervalMs));
    hci::putLe16(p, in625us(connScanWindowMs));
    p.push_back(device.addressType);
    p.insert(p.end(), device.address.begin(), device.address.end());
    p.push_back(connOwnAddressType);
    hci::putLe16(p, in1250us(connIntervalMinMs));
    hci::putLe16(p, in1250us(connIntervalMaxMs));
    hci::putLe16(p, connLatency);
    hci::putLe16(p, in10ms(supervisionTimeoutMs));
    hci::putLe16(p, in625us(minCeLengthMs));
    hci::putLe16(p, in625us(maxCeLengthMs));
    send(hci::op::CreateConnection, p);
    report(OtaRunnerState::ConnectSent);
    arm(stepTimeoutMs);
}

// Has effect only once the scan's start was accepted; in DiscoverySent the call is ignored.
void OtaRunner::stopScan() {
    if (state != OtaRunnerState::Scanning) return;
    cancel();
    send(hci::op::TerminateGapProcedure, {kProcedureGeneralDiscovery});
    report(OtaRunnerState::StoppingScan);
    arm(stepTimeoutMs);
}

// With a link up, Failed is only passing: the runner goes on to Disconnecting. Rejected or
// unanswered terminates come back here, so after the third one the next failure gives the link up.
// Without a link the state stays Failed, which isFree() accepts.
void OtaRunner::fail(const std::string& text) {
    cancel();
    report(OtaRunnerState::Failed);
    owner->onRunnerFailed(text);
    if (!link.connected) return;
    // Every rejection of the terminate command leads to another one; a
    // controller that never gives in must not keep the exchange going forever,
    // nor hold back the next device: the link is then given up.
    if (terminateAttempts >= kMaxTerminateAttempts) {
        toIdleAfterDisconnect();
        return;
    }
    terminate();
}

void OtaRunner::terminate() {
    ++terminateAttempts;
    // Ends a grace wait. Were the flag left set, the next time-out would send another terminate
    // directly and bypass the limit in fail().
    releasing = false;
    std::vector<uint8_t> p;
    hci::putLe16(p, link.handle);
    p.push_back(kReasonRemoteUserTerminated);
    send(hci::op::Terminate, p);
    report(OtaRunnerState::Disconnecting);
    // A controller that never answers must not hold the link for ever.
    arm(stepTimeoutMs);
}

void OtaRunner::release(uint32_t graceMs) {
    if (!link.connected) {
        if (state != OtaRunnerState::Idle) {
            cancel();
            toIdleAfterDisconnect();
        }
        return;
    }
    // A repeated call changes nothing: a grace period already running is neither shortened nor
    // extended, not even by a grace of 0.
    if (state == OtaRunnerState::Disconnecting || releasing) return;
    cancel();
    if (graceMs == 0) {
        terminate();
        return;
    }
    // The state is left as it is during the grace period, so only this flag tells onTimeout() what
    // the expiry means.
    releasing = true;
    arm(graceMs);
}

void OtaRunner::drop() {
    cancel();
    toIdleAfterDisconnect();
}

void OtaRunner::onTimeout(uint32_t id) {
    if (id != timerId) return;
    if (releasing) {  // the device did not leave by itself
        terminate();
        return;
    }
    // Running out is the normal end of a scan. The list is empty because onRunnerDeviceFound() has
    // already handed over the devices one by one.
    if (state == OtaRunnerState::Scanning) {
        cancel();
        report(OtaRunnerState::Idle);
        owner->onRunnerScanFinished({});
        return;
    }
    fail("timeout");
}

void OtaRunner::toIdleAfterDisconnect() {
    link = {};
    terminateAttempts = 0;
    releasing = false;
    report(OtaRunnerState::Idle);
}

void OtaRunner::onHciEvent(const HciEvent& e) {
    switch (state) {
    case OtaRunnerState::ResetSent:
    case OtaRunnerState::GattInitSent:
    case OtaRunnerState::GapInitSent:
    case OtaRunnerState::TxPowerSent:
    case OtaRunnerState::DiscoverySent:
        onInitResult(e);
        break;
    case OtaRunnerState::Scanning:
    case OtaRunnerState::StoppingScan:
        onScanEvent(e);
        break;
    case OtaRunnerState::ConnectSent:
    case OtaRunnerState::Connecting:
        onConnectEvent(e);
        break;
    case OtaRunnerState::DiscoveringServices:
    case OtaRunnerState::DiscoveringCharacteristics:
    case OtaRunnerState::DiscoveringDescriptors:
        onDiscoveryEvent(e);
        break;
    case OtaRunnerState::Disconnecting:
        // An accepted terminate only starts the disconnection: the link is
        // gone with its Disconnection Complete, which the terminate's time-out
        // still bounds.
        if (e.isResultOf(hci::op::Terminate) && e.status != 0)
            fail("Disconnect failed");  // sends the terminate again while still connected
        break;
    default:
        break;
    }
    // Only the end of the link held now counts: the one of a link let go or
    // given up before must not end a new link or a scan's start.
    if (e.kind != HciEventKind::Disconnected || !link.connected || e.connectionHandle != link.handle) return;
    // fail() is not used here: link.connected is still set, so it would send a terminate for a
    // link that is already gone.
    cancel();
    if (state == OtaRunnerState::Disconnecting) {
        report(OtaRunnerState::Failed);
        owner->onRunnerFailed("Disconnect complete");
    } else {
        owner->onRunnerFailed("GapDisconnected");
    }
    toIdleAfterDisconnect();
}

void OtaRunner::onInitResult(const HciEvent& e) {
    struct Step {
        OtaRunnerState state;
        uint16_t opcode;
        const char* failure;
    };
    static constexpr Step kSteps[] = {
        {OtaRunnerState::ResetSent, hci::op::Reset, "reset failed"},
        {OtaRunnerState::GattInitSent, hci::op::GattInit, "gatt init failed"},
        {OtaRunnerState::GapInitSent, hci::op::GapInit, "gap init failed"},
        {OtaRunnerState::TxPowerSent, hci::op::SetTxPower, "set tx power failed"},
        {OtaRunnerState::DiscoverySent, hci::op::StartGeneralDiscovery, "Start Scan failed"},
    };
    const Step* step = nullptr;
    for (const Step& s : kSteps)
        if (s.state == state) step = &s;
    // Other events leave the timer running, so unrelated traffic cannot prolong a step.
    if (step == nullptr || !e.isResultOf(step->opcode)) return;
    cancel();
    if (e.status != 0) {
        fail(step->failure);
        return;
    }
    switch (state) {
    case OtaRunnerState::ResetSent:
        send(hci::op::GattInit);
        report(OtaRunnerState::GattInitSent);
        arm(stepTimeoutMs);
        break;
    case OtaRunnerState::GattInitSent:
        send(hci::op::GapInit, {gapRole, privacy, deviceNameLength});
        report(OtaRunnerState::GapInitSent);
        arm(stepTimeoutMs);
        break;
    case OtaRunnerState::GapInitSent:
        send(hci::op::SetTxPower, {0x01, powerLevel});
        report(OtaRunnerState::TxPowerSent);
        arm(stepTimeoutMs);
        break;
    case OtaRunnerState::TxPowerSent: {
        std::vector<uint8_t> p;
        hci::putLe16(p, in625us(scanIntervalMs));
        hci::putLe16(p, in625us(scanWindowMs));
        p.push_back(ownAddressType);
        p.push_back(filterDuplicates);
        send(hci::op::StartGeneralDiscovery, p);
        report(OtaRunnerState::DiscoverySent);
        arm(stepTimeoutMs);
        break;
    }
    default:  // DiscoverySent
        report(OtaRunnerState::Scanning);
        // From here the timer measures the length of the scan, not a wait for an answer.
        arm(scanTimeoutMs);
        break;
    }
}

void OtaRunner::onScanEvent(const HciEvent& e) {
    if (state == OtaRunnerState::StoppingScan) {
        if (!e.isResultOf(hci::op::TerminateGapProcedure)) return;
        cancel();
        if (e.status != 0) {
            fail("Stop Scan failed");
            return;
        }
        report(OtaRunnerState::Idle);
        owner->onRunnerScanFinished({});
        return;
    }
    const bool extended = e.kind == HciEventKind::ExtendedAdvertisingReport;
    if (e.kind != HciEventKind::AdvertisingReport && !extended) return;
    std::vector<OtaAdvert> adverts;
    if (!parseAdvertisingReports(e.data, extended, adverts)) return;
    for (const OtaAdvert& a : adverts) {
        // Eligibility comes before the lookup, so a device first seen with other data can still be
        // reported later. Found devices are kept until start(), so one is reported once per
        // address and address type.
        if (!isOtaEligibleAdvertisement(a.data)) continue;
        bool known = false;
        for (const OtaDevice& d : found) known = known || d == a.device;
        if (known) continue;
        found.push_back(a.device);
        owner->onRunnerDeviceFound(a.device);
    }
}

// Takes two answers in turn: the command's result, which only says that the attempt began, then
// the connection event, for which the timer is armed anew.
void OtaRunner::onConnectEvent(const HciEvent& e) {
    if (state == OtaRunnerState::ConnectSent) {
        if (!e.isResultOf(hci::op::CreateConnection)) return;
        cancel();
        if (e.status != 0) {
            fail("Connected failed");
            return;
        }
        report(OtaRunnerState::Connecting);
        arm(stepTimeoutMs);
        return;
    }
    const bool enhanced = e.kind == HciEventKind::EnhancedConnectionComplete;
    if (e.kind != HciEventKind::ConnectionComplete && !enhanced) return;
    const std::vector<uint8_t>& d = e.data;
    // Both layouts share the first 11 bytes and the last 7, together 18. The enhanced one has two
    // 6-byte addresses in between, which makes 30 and moves the tail from offset 11 to 23. The
    // exact size keeps the fixed indexes below in bounds.
    if (d.size() != (enhanced ? 30u : 18u)) {
        fail("connect report parse failed");
        return;
    }
    cancel();
    OtaLinkInfo l;
    l.valid = true;
    l.status = d[0];
    l.connected = d[0] == 0;
    l.handle = hci::le16(&d[1]);
    l.role = d[3];
    l.peerAddressType = d[4];
    std::copy(d.begin() + 5, d.begin() + 11, l.peerAddress.begin());
    std::size_t at = 11;
    if (enhanced) {
        std::copy(d.begin() + 11, d.begin() + 17, l.localRpa.begin());
        std::copy(d.begin() + 17, d.begin() + 23, l.peerRpa.begin());
        at = 23;
    }
    l.interval = hci::le16(&d[at]);
    l.latency = hci::le16(&d[at + 2]);
    l.supervisionTimeout = hci::le16(&d[at + 4]);
    l.clockAccuracy = d[at + 6];
    // Stored before the status is judged, as fail() reads link.connected: a refused connection
    // then ends in Failed with no terminate sent.
    link = l;
    terminateAttempts = 0;
    if (!link.connected) {
        fail("connect failed");
        return;
    }
    // parseServices() appends, so the previous device's services must go first.
    services.clear();
    std::vector<uint8_t> p;
    hci::putLe16(p, link.handle);
    send(hci::op::DiscoverPrimaryServices, p);
    report(OtaRunnerState::DiscoveringServices);
    arm(stepTimeoutMs);
}

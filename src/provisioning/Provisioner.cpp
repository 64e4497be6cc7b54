#include "provisioning/Provisioner.h"

#include <algorithm>
#include <optional>

#include "bearers/HexText.h"

struct Provisioner::LifeGuard {
    std::mutex m;
    Provisioner* self;
};

namespace {
constexpr uint8_t kStatusTimeout = 0x02;
constexpr uint8_t kStatusError = 0x04;
constexpr uint8_t kStatusWait = 0x08;

uint8_t mapStatus(uint8_t status) {
    uint8_t flags = 0;
    if (status & kStatusTimeout) flags |= ProvFlagTimeout;
    if (status & kStatusError) flags |= ProvFlagError;
    return flags;
}

UiEvent provStatus(uint8_t linkId, uint8_t flags, std::string message = {}) {
    UiEvent e;
    e.kind = UiEventKind::ProvStatus;
    e.linkId = linkId;
    e.flags = flags;
    e.message = std::move(message);
    return e;
}

// What the dongle's failure answer means for the user.
std::string answerFailureText(uint8_t flags) {
    if (flags & ProvFlagTimeout) return "The device stopped answering: the dongle's provisioning link timed out.";
    return "The dongle reported a provisioning error.";
}

// What a run that timed out was waiting for.
std::string timeoutText(ProvisionerState state, uint8_t link, bool addressSent) {
    const std::string seconds = std::to_string(Provisioner::kStepTimeoutMs / 1000);
    if (state == ProvisionerState::ProvWaitingAddress) return "No unicast address was given within " + seconds + " s.";
    const char* what = addressSent    ? "the end of provisioning"
                       : link == 0xFF ? "the provisioning link to open"
                                      : "the device's capabilities";
    return "No answer from the device within " + seconds + " s (waiting for " + what + ").";
}
}  // namespace

Provisioner::Provisioner(TimerManager& t)
    : timers(t), guard(std::make_shared<LifeGuard>()) {
    guard->self = this;
}

Provisioner::~Provisioner() {
    {
        std::lock_guard lock(mutex);
        cancelTimeoutLocked();
    }
    // Waits for a shot that was already entered.
    std::lock_guard lock(guard->m);
    guard->self = nullptr;
}

std::string Provisioner::stateName(ProvisionerState s) {
    switch (s) {
    case ProvisionerState::Off: return "Off";
    case ProvisionerState::Idle: return "Idle";
    case ProvisionerState::ProvStarting: return "ProvStarting";
    case ProvisionerState::ProvWaitingAnswer: return "ProvWaitingAnswer";
    case ProvisionerState::ProvWaitingAddress: return "ProvWaitingAddress";
    case ProvisionerState::ProvStopping: return "ProvStopping";
    }
    return "Unknown";
}

void Provisioner::setStartHandler(std::function<void(const ProvisionData&)> handler) {
    std::lock_guard lock(mutex);
    startHandler = std::move(handler);
}

void Provisioner::setContinueHandler(
    std::function<void(const ProvisionData&, uint8_t, uint16_t)> handler) {
    std::lock_guard lock(mutex);
    continueHandler = std::move(handler);
}

void Provisioner::setStopHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex);
    stopHandler = std::move(handler);
}

void Provisioner::setEventCallback(std::function<void(const UiEvent&)> callback) {
    std::lock_guard lock(mutex);
    eventCallback = std::move(callback);
}

ProvisionerState Provisioner::currentState() const {
    std::lock_guard lock(mutex);
    return state;
}

uint8_t Provisioner::pendingLinkId() const {
    std::lock_guard lock(mutex);
    return linkId;
}

void Provisioner::cancelTimeoutLocked() {
    if (timeout) timers.cancel(timeout);
    timeout.reset();
}

void Provisioner::armTimeoutLocked() {
    cancelTimeoutLocked();
    const uint64_t shot = ++timeoutShot;
    std::weak_ptr<LifeGuard> weak = guard;
    timeout = timers.schedule(kStepTimeoutMs, [weak, shot] {
        auto g = weak.lock();
        if (!g) return;
        std::lock_guard lock(g->m);
        if (g->self) g->self->onTimeout(shot);
    });
}

void Provisioner::startProvisioning(const ProvisionData& runData) {
    std::lock_guard lock(mutex);
    if (state == ProvisionerState::Off || state == ProvisionerState::ProvStarting ||
        state == ProvisionerState::ProvWaitingAnswer)
        return;
    data = runData;
    linkId = 0xFF;
    addressSent = false;
    state = ProvisionerState::ProvStarting;
    active = true;
    if (startHandler) startHandler(data);
    state = ProvisionerState::ProvWaitingAnswer;
    armTimeoutLocked();
}

bool Provisioner::continueProvisioning(uint16_t unicastAddress) {
    std::lock_guard lock(mutex);
    if (state != ProvisionerState::ProvWaitingAddress) {
        writeStdoutLine("[PROV] continueProvisioning rejected state=" + stateName(state) +
                        " unicast=" + hextext::word0x(unicastAddress) +
                        " pendingLinkId=" + hextext::byte0x(linkId));
        return false;
    }
    if (unicastAddress == 0x0000 || unicastAddress == 0xFFFF) {
        writeStdoutLine("[PROV] continueProvisioning rejected invalid_unicast=" +
                        hextext::word0x(unicastAddress) + " pendingLinkId=" + hextext::byte0x(linkId));
        return false;
    }
    writeStdoutLine("[PROV] continueProvisioning send unicast=" + hextext::word0x(unicastAddress) +
                    " linkId=" + hextext::byte0x(linkId) + " state=" + stateName(state));
    if (continueHandler) continueHandler(data, linkId, unicastAddress);
    addressSent = true;
    state = ProvisionerState::ProvWaitingAnswer;
    armTimeoutLocked();
    return true;
}

void Provisioner::stopProvisioning() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex);
        handler = stopHandler;
    }
    if (handler) handler();
    active = false;
    std::lock_guard lock(mutex);
    // Waiting for the address counts as well: once the run is stopped its
    // time-out must not reach a user who has left.
    if (state == ProvisionerState::ProvStarting || state == ProvisionerState::ProvWaitingAnswer ||
        state == ProvisionerState::ProvWaitingAddress) {
        cancelTimeoutLocked();
        state = ProvisionerState::Idle;
    }
}

void Provisioner::onTimeout(uint64_t shot) {
    ProvisionerState noted;
    uint8_t notedLink;
    bool notedAddressSent;
    {
        std::lock_guard lock(mutex);
        if (shot != timeoutShot || !timeout) return;
        if (state != ProvisionerState::ProvStarting && state != ProvisionerState::ProvWaitingAnswer &&
            state != ProvisionerState::ProvWaitingAddress)
            return;
        noted = state;
        notedLink = linkId;
        notedAddressSent = addressSent;
        state = ProvisionerState::Idle;
        timeout.reset();
    }
    writeStdoutLine("[PROV] timeout state=" + stateName(noted) +
                    " pendingLinkId=" + hextext::byte0x(notedLink));
    emitEvent(provStatus(notedLink, ProvFlagTimeout, timeoutText(noted, notedLink, notedAddressSent)));
}

void Provisioner::emitEvent(const UiEvent& event) {
    std::function<void(const UiEvent&)> callback;
    {
        std::lock_guard lock(mutex);
        callback = eventCallback;
    }
    if (callback) callback(event);
}

void Provisioner::handleAnswer(const uint8_t* p, unsigned n) {
    if (p == nullptr) n = 0;
    const uint8_t ask = n >= 1 ? p[0] : 0xFF;
    const uint8_t link = n >= 2 ? p[1] : 0xFF;
    const bool statusRead = n >= 3 && ask == 0;
    const uint8_t status = statusRead ? p[2] : 0;
    const uint8_t mapped = mapStatus(status);

    const char* outcome;
    std::optional<UiEvent> event;
    ProvisionerState before, after;
    uint16_t doneUnicast = 0;
    uint8_t doneElements = 0;
    {
        std::lock_guard lock(mutex);
        before = state;
        if (n == 0) {
            outcome = "short_frame_ignored";
        } else if (n == 1) {
            outcome = ask == 0 ? "ack_only" : "short_frame_ignored";
        } else if (ask != 0) {
            outcome = "ask_nonzero";
            state = ProvisionerState::Idle;
            event = provStatus(link, ProvFlagError, "The dongle refused the provisioning request.");
        } else if (n == 2) {
            outcome = "started_ack";
            linkId = link;
            UiEvent opened;
            opened.kind = UiEventKind::LinkOpened;
            opened.linkId = link;
            event = opened;
        } else if (n == 3) {
            if (status == 0) {
                outcome = "status_ack";
            } else if (status & kStatusWait) {
                outcome = "wait_status_ack";
            } else {
                outcome = "status_only";
                state = ProvisionerState::Idle;
                const uint8_t flags = mapped ? mapped : ProvFlagError;
                event = provStatus(link, flags, answerFailureText(flags));
            }
        } else if (n == 14) {
            outcome = "wait_caps";
            linkId = link;
            state = ProvisionerState::ProvWaitingAddress;
            UiEvent caps = provStatus(link, mapped | ProvFlagWait);
            std::copy(p + 3, p + 14, caps.capabilities.begin());
            caps.capabilitiesValid = true;
            event = caps;
        } else if (n == 22 && status == 0) {
            outcome = "done_success";
            state = ProvisionerState::Idle;
            UiEvent done = provStatus(link, ProvFlagOk);
            doneUnicast = static_cast<uint16_t>(p[3] | p[4] << 8);
            doneElements = p[5];
            done.unicastAddress = doneUnicast;
            done.numberOfElements = doneElements;
            std::copy(p + 6, p + 22, done.deviceKey.begin());
            done.netKeyIndex = data.netKeyIndex;
            event = done;
        } else if (n == 22) {
            outcome = "done_status_flags";
            state = ProvisionerState::Idle;
            const uint8_t flags = mapped ? mapped : ProvFlagError;
            event = provStatus(link, flags, answerFailureText(flags));
        } else {
            outcome = "unexpected_length";
            state = ProvisionerState::Idle;
            event = provStatus(link, mapped | ProvFlagError, "The dongle's answer could not be read.");
        }
        after = state;
    }

    std::string line = std::string("[PROV] answer outcome=") + outcome + " len=" + std::to_string(n) +
                       " ask=" + hextext::byte0x(ask) + " linkId=" + hextext::byte0x(link);
    if (statusRead) line += " status=" + hextext::byte0x(status);
    line += " before=" + stateName(before) + " after=" + stateName(after);
    // A completion carries the device key in bytes 6 to 21: they stay out of
    // the log, shown as "--" so that the length still reads right.
    std::string shown = hextext::bytes(p, n == 22 ? 6 : n, ' ');
    if (n == 22)
        for (int i = 0; i < 16; ++i) shown += " --";
    line += " payload=[" + shown + "]";
    if (event && event->flags & ProvFlagOk)
        line += " unicast=" + hextext::word0x(doneUnicast) + " numElem=" + std::to_string(doneElements);
    writeStdoutLine(line);

    if (event) emitEvent(*event);
}

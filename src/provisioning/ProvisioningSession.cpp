#include "provisioning/ProvisioningSession.h"

#include <algorithm>
#include <cstring>

#include "mesh/MeshCrypto.h"
#include "mesh/P256.h"
#include "platform/SecureRandom.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void append(std::vector<uint8_t>& out, const uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); }

template <std::size_t N>
void wipe(std::array<uint8_t, N>& a) {
    meshSecureZero(a.data(), a.size());
}

// Compares without an early exit, so the time taken says nothing about the values.
bool equalBytes(const uint8_t* a, const uint8_t* b, std::size_t n) {
    uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

ProvisioningEntropy withDefaults(ProvisioningEntropy e) {
    if (!e.makeKeyPair) {
        e.makeKeyPair = [](uint8_t x[32], uint8_t y[32], uint8_t d[32]) { return p256MakeKeyPair(x, y, d) == 1; };
    }
    if (!e.randomBytes) e.randomBytes = platform::secureRandomBytes;
    return e;
}

}  // namespace

struct ProvisioningSession::Anchor {
    std::recursive_mutex mutex;
    ProvisioningSession* session = nullptr;  // null once the session is gone
    uint64_t timeoutGeneration = 0;          // moves on with every arm and cancel
};

ProvisioningSession::ProvisioningSession(TimerManager& timers, ProvisioningEntropy entropy)
    : timers_(timers),
      entropy_(withDefaults(std::move(entropy))),
      anchor_(std::make_shared<Anchor>()),
      mutex_(anchor_->mutex) {
    anchor_->session = this;
}

ProvisioningSession::~ProvisioningSession() {
    Lock lock(mutex_);
    cancelTimeoutLocked();
    resetLocked();
    anchor_->session = nullptr;
}

void ProvisioningSession::setEventCallback(EventCallback callback) {
    Lock lock(mutex_);
    eventCallback_ = std::move(callback);
}

void ProvisioningSession::setTxCallback(TxCallback callback) {
    Lock lock(mutex_);
    txCallback_ = std::move(callback);
}

ProvisioningSessionState ProvisioningSession::state() const {
    Lock lock(mutex_);
    return state_;
}

bool ProvisioningSession::start(const ProvisioningStartData& data) {
    Lock lock(mutex_);
    if (state_ != ProvisioningSessionState::Idle) return false;

    data_ = data;
    capabilities_ = {};
    addressAssigned_ = false;
    unicastAddress_ = 0;
    inviteParams_.assign(1, data.attentionDuration);
    capabilitiesParams_.clear();
    startParams_.clear();
    provisionerPublicKeyParams_.clear();
    devicePublicKeyParams_.clear();
    wipe(deviceRandom_);
    wipe(provisionerConfirmation_);
    wipe(deviceConfirmation_);
    wipe(deviceKey_);

    if (!entropy_.makeKeyPair(publicX_.data(), publicY_.data(), privateKey_.data()) ||
        !entropy_.randomBytes(provisionerRandom_.data(), provisionerRandom_.size())) {
        fail(ProvisioningFailCode::Crypto, "Failed to initialize provisioning crypto.");
        return false;
    }
    append(provisionerPublicKeyParams_, publicX_.data(), publicX_.size());
    append(provisionerPublicKeyParams_, publicY_.data(), publicY_.size());

    state_ = ProvisioningSessionState::InviteSent;
    restartTimeoutLocked();
    ProvisioningSessionEvent started;
    started.kind = ProvisioningSessionEventKind::Started;
    emitEvent(started);
    return sendPdu(provpdu::Invite, inviteParams_.data(), inviteParams_.size());
}

void ProvisioningSession::handlePdu(const uint8_t* data, std::size_t length) {
    if (!data || length == 0) {
        fail(ProvisioningFailCode::Protocol, "Received empty provisioning PDU.");
        return;
    }
    const uint8_t* p = data + 1;
    const std::size_t n = length - 1;
    switch (data[0]) {
    case provpdu::Capabilities: handleCapabilities(p, n); break;
    case provpdu::PublicKey: handlePublicKey(p, n); break;
    case provpdu::Confirmation: handleConfirmation(p, n); break;
    case provpdu::Random: handleRandom(p, n); break;
    case provpdu::Complete: handleComplete(); break;
    case provpdu::Failed: handleFailed(p, n); break;
    default: fail(ProvisioningFailCode::Protocol, "Received unsupported provisioning PDU."); break;
    }
}

void ProvisioningSession::handleCapabilities(const uint8_t* p, std::size_t n) {
    ProvisioningSessionEvent event;
    {
        Lock lock(mutex_);
        if (state_ != ProvisioningSessionState::InviteSent) {
            fail(ProvisioningFailCode::Protocol, "Provisioning Capabilities arrived in an unexpected state.");
            return;
        }
        if (n != 11) {
            fail(ProvisioningFailCode::Protocol, "Provisioning Capabilities length is invalid.");
            return;
        }
        ProvisioningCapabilities caps;
        std::copy(p, p + 11, caps.raw.begin());
        caps.numberOfElements = p[0];
        caps.algorithms = be16(p + 1);
        caps.publicKeyType = p[3] != 0;
        caps.staticOobType = p[4] != 0;
        caps.outputOobSize = p[5];
        caps.outputOobAction = be16(p + 6);
        caps.inputOobSize = p[8];
        caps.inputOobAction = be16(p + 9);
        capabilities_ = caps;
        capabilitiesParams_.assign(p, p + 11);

        if (!(caps.algorithms & 0x0001)) {
            fail(ProvisioningFailCode::Capability, "Device does not support FIPS P-256 provisioning.");
            return;
        }
        if (data_.useStaticOob && !caps.staticOobType) {
            fail(ProvisioningFailCode::Capability, "Device does not advertise Static OOB support.");
            return;
        }
        // FIPS P-256, no OOB public key (whatever the device offers), then the
        // authentication method, action and size.
        startParams_ = {0x00, 0x00, static_cast<uint8_t>(data_.useStaticOob ? 0x01 : 0x00), 0x00, 0x00};
        if (!sendPdu(provpdu::Start, startParams_.data(), startParams_.size())) return;
        if (!sendPdu(provpdu::PublicKey, provisionerPublicKeyParams_.data(), provisionerPublicKeyParams_.size()))
            return;

        state_ = ProvisioningSessionState::PublicKeySent;
        restartTimeoutLocked();
        event.kind = ProvisioningSessionEventKind::Capabilities;
        event.capabilities = caps;
    }
    emitEvent(event);
}

void ProvisioningSession::handlePublicKey(const uint8_t* p, std::size_t n) {
    std::array<uint8_t, 16> confirmation;
    {
        Lock lock(mutex_);
        if (state_ != ProvisioningSessionState::PublicKeySent) {
            fail(ProvisioningFailCode::Protocol, "Device Public Key arrived in an unexpected state.");
            return;
        }
        if (n != 64) {
            fail(ProvisioningFailCode::Protocol, "Device Public Key length is invalid.");
            return;
        }
        devicePublicKeyParams_.assign(p, p + 64);
        std::copy(p, p + 32, devicePublicX_.begin());
        std::copy(p + 32, p + 64, devicePublicY_.begin());

        // Our own key sent back (or its negation, which has the same X) would let a
        // peer that only reflects our PDUs pass the confirmation.
        if (equalBytes(devicePublicX_.data(), publicX_.data(), 32)) {
            const uint8_t code = provfail::InvalidFormat;
            if (!sendPdu(provpdu::Failed, &code, 1)) return;
            fail(ProvisioningFailCode::Crypto, "Device Public Key equals the Provisioner's own.");
            return;
        }
        // A point off the curve could lie on a weaker curve and leak our private key.
        P256Point peer;
        p256BytesToWords(peer.x, devicePublicX_.data());
        p256BytesToWords(peer.y, devicePublicY_.data());
        if (!p256IsOnCurve(peer)) {
            const uint8_t code = provfail::InvalidFormat;
            if (!sendPdu(provpdu::Failed, &code, 1)) return;
            fail(ProvisioningFailCode::Crypto, "Device Public Key is not a valid P-256 point.");
            return;
        }
        if (!p256ComputeSharedSecret(privateKey_.data(), devicePublicX_.data(), devicePublicY_.data(),
                                     ecdhSecret_.data())) {
            fail(ProvisioningFailCode::Crypto, "Failed to compute the provisioning shared secret.");
            return;
        }
        computeConfirmation();
        confirmation = provisionerConfirmation_;
        state_ = ProvisioningSessionState::ConfirmationSent;
        restartTimeoutLocked();
    }
    sendPdu(provpdu::Confirmation, confirmation.data(), confirmation.size());
}

std::array<uint8_t, 16> ProvisioningSession::authValueLocked() const {
    std::array<uint8_t, 16> auth{};
    if (data_.useStaticOob) auth = data_.staticOobValue;
    return auth;
}

void ProvisioningSession::computeConfirmation() {
    std::vector<uint8_t> inputs;
    inputs.reserve(145);
    for (const auto* part : {&inviteParams_, &capabilitiesParams_, &startParams_, &provisionerPublicKeyParams_,
                             &devicePublicKeyParams_}) {
        inputs.insert(inputs.end(), part->begin(), part->end());
    }
    meshS1(inputs.data(), static_cast<uint32_t>(inputs.size()), confirmationSalt_.data());
    deriveProvisioningKey(ecdhSecret_.data(), 32, confirmationSalt_.data(), MeshLabel::Prck, confirmationKey_.data());

    std::array<uint8_t, 32> message{};
    std::copy(provisionerRandom_.begin(), provisionerRandom_.end(), message.begin());
    const auto auth = authValueLocked();
    std::copy(auth.begin(), auth.end(), message.begin() + 16);
    MeshCryptoContext ctx;
    aesCmac(ctx, confirmationKey_.data(), message.data(), 32, provisionerConfirmation_.data());
    ctx.clear();
    wipe(message);
}

void ProvisioningSession::handleConfirmation(const uint8_t* p, std::size_t n) {
    std::array<uint8_t, 16> random;
    {
        Lock lock(mutex_);
        if (state_ != ProvisioningSessionState::ConfirmationSent) {
            fail(ProvisioningFailCode::Protocol, "Device Confirmation arrived in an unexpected state.");
            return;
        }
        if (n != 16) {
            fail(ProvisioningFailCode::Protocol, "Device Confirmation length is invalid.");
            return;
        }
        // Our own confirmation sent back: answering it with our random would hand a
        // reflecting peer the value that makes its confirmation verify.
        if (equalBytes(p, provisionerConfirmation_.data(), 16)) {
            const uint8_t code = provfail::ConfirmationFailed;
            if (!sendPdu(provpdu::Failed, &code, 1)) return;
            fail(ProvisioningFailCode::ConfirmationMismatch, "Device Confirmation equals the Provisioner's own.");
            return;
        }
        std::copy(p, p + 16, deviceConfirmation_.begin());
        random = provisionerRandom_;
        state_ = ProvisioningSessionState::RandomSent;
        restartTimeoutLocked();
    }
    sendPdu(provpdu::Random, random.data(), random.size());
}

void ProvisioningSession::handleRandom(const uint8_t* p, std::size_t n) {
    Lock lock(mutex_);
    if (state_ != ProvisioningSessionState::RandomSent) {
        fail(ProvisioningFailCode::Protocol, "Device Random arrived in an unexpected state.");
        return;
    }
    if (n != 16) {
        fail(ProvisioningFailCode::Protocol, "Device Random length is invalid.");
        return;
    }
    std::copy(p, p + 16, deviceRandom_.begin());

    std::array<uint8_t, 32> message{};
    std::copy(deviceRandom_.begin(), deviceRandom_.end(), message.begin());
    const auto auth = authValueLocked();
    std::copy(auth.begin(), auth.end(), message.begin() + 16);
    std::array<uint8_t, 16> expected{};
    MeshCryptoContext ctx;
    aesCmac(ctx, confirmationKey_.data(), message.data(), 32, expected.data());
    ctx.clear();
    if (!equalBytes(expected.data(), deviceConfirmation_.data(), 16)) {
        const uint8_t code = provfail::ConfirmationFailed;
        if (!sendPdu(provpdu::Failed, &code, 1)) return;
        fail(ProvisioningFailCode::ConfirmationMismatch, "Device confirmation did not verify.");
        return;
    }

    std::array<uint8_t, 48> saltInput{};
    std::copy(confirmationSalt_.begin(), confirmationSalt_.end(), saltInput.begin());
    std::copy(provisionerRandom_.begin(), provisionerRandom_.end(), saltInput.begin() + 16);
    std::copy(deviceRandom_.begin(), deviceRandom_.end(), saltInput.begin() + 32);
    meshS1(saltInput.data(), 48, provisioningSalt_.data());
    deriveProvisioningKey(ecdhSecret_.data(), 32, provisioningSalt_.data(), MeshLabel::Prsk, sessionKey_.data());
    std::array<uint8_t, 16> nonceFull{};
    deriveProvisioningKey(ecdhSecret_.data(), 32, provisioningSalt_.data(), MeshLabel::Prsn, nonceFull.data());
    std::copy(nonceFull.begin() + 3, nonceFull.end(), sessionNonce_.begin());
    wipe(nonceFull);
    deriveProvisioningKey(ecdhSecret_.data(), 32, provisioningSalt_.data(), MeshLabel::Prdk, deviceKey_.data());

    if (addressAssigned_) {
        sendProvisioningData();
        return;
    }
    state_ = ProvisioningSessionState::AwaitingAddress;
    restartTimeoutLocked();
}

void ProvisioningSession::provideUnicastAddress(uint16_t address) {
    Lock lock(mutex_);
    // Only a unicast address can be a primary element address; once the Data is
    // out, the address the device was given is final.
    if (address == 0 || address > 0x7FFF) return;
    if (state_ == ProvisioningSessionState::Idle || state_ == ProvisioningSessionState::DataSent) return;
    unicastAddress_ = address;
    addressAssigned_ = true;
    if (state_ == ProvisioningSessionState::AwaitingAddress) sendProvisioningData();
}

bool ProvisioningSession::sendProvisioningData() {
    if (!addressAssigned_) return false;
    std::array<uint8_t, 25> plain{};
    std::copy(data_.netKey.begin(), data_.netKey.end(), plain.begin());
    plain[16] = static_cast<uint8_t>(data_.netKeyIndex >> 8);
    plain[17] = static_cast<uint8_t>(data_.netKeyIndex);
    plain[18] = data_.flags;
    plain[19] = static_cast<uint8_t>(data_.ivIndex >> 24);
    plain[20] = static_cast<uint8_t>(data_.ivIndex >> 16);
    plain[21] = static_cast<uint8_t>(data_.ivIndex >> 8);
    plain[22] = static_cast<uint8_t>(data_.ivIndex);
    plain[23] = static_cast<uint8_t>(unicastAddress_ >> 8);
    plain[24] = static_cast<uint8_t>(unicastAddress_);

    std::array<uint8_t, 33> params{};
    MeshCryptoContext ctx;
    aesCcmEncrypt(ctx, sessionKey_.data(), sessionNonce_.data(), plain.data(), 25, params.data(), params.data() + 25,
                  64);
    ctx.clear();
    wipe(plain);

    state_ = ProvisioningSessionState::DataSent;
    restartTimeoutLocked();
    return sendPdu(provpdu::Data, params.data(), params.size());
}

void ProvisioningSession::handleComplete() {
    ProvisioningSessionEvent event;
    {
        Lock lock(mutex_);
        if (state_ != ProvisioningSessionState::DataSent) {
            fail(ProvisioningFailCode::Protocol, "Provisioning Complete arrived in an unexpected state.");
            return;
        }
        event.kind = ProvisioningSessionEventKind::Complete;
        event.unicastAddress = unicastAddress_;
        event.numberOfElements = capabilities_.numberOfElements;
        event.netKeyIndex = data_.netKeyIndex;
        event.deviceKey = deviceKey_;
        cancelTimeoutLocked();
        resetLocked();
    }
    emitEvent(event);
}

void ProvisioningSession::handleFailed(const uint8_t* p, std::size_t n) {
    const uint8_t deviceError = n > 0 ? p[0] : 1;
    fail(ProvisioningFailCode::DeviceFailure, "Device reported provisioning failure.", deviceError);
}

void ProvisioningSession::stop() {
    Lock lock(mutex_);
    cancelTimeoutLocked();
    resetLocked();
}

bool ProvisioningSession::sendPdu(uint8_t type, const uint8_t* data, std::size_t length) {
    TxCallback tx;
    {
        Lock lock(mutex_);
        tx = txCallback_;
    }
    if (!tx) {
        fail(ProvisioningFailCode::BearerTxMissing, "Provisioning bearer TX callback is not set.");
        return false;
    }
    std::vector<uint8_t> pdu;
    pdu.reserve(1 + length);
    pdu.push_back(type);
    if (data && length) append(pdu, data, length);
    tx(pdu.data(), pdu.size());
    meshSecureZero(pdu.data(), pdu.size());
    return true;
}

void ProvisioningSession::emitEvent(const ProvisioningSessionEvent& event) {
    EventCallback callback;
    {
        Lock lock(mutex_);
        callback = eventCallback_;
    }
    if (callback) callback(event);
}

void ProvisioningSession::fail(ProvisioningFailCode code, const std::string& text, uint8_t deviceErrorCode) {
    ProvisioningSessionEvent event;
    {
        Lock lock(mutex_);
        event.kind = ProvisioningSessionEventKind::Failed;
        event.failCode = code;
        event.deviceErrorCode = deviceErrorCode;
        event.message = text;
        cancelTimeoutLocked();
        resetLocked();
    }
    emitEvent(event);
}

void ProvisioningSession::restartTimeoutLocked() {
    cancelTimeoutLocked();
    const uint64_t generation = anchor_->timeoutGeneration;
    std::weak_ptr<Anchor> weak = anchor_;
    timeout_ = timers_.schedule(kStepTimeoutMs, [weak, generation] {
        const auto anchor = weak.lock();
        if (!anchor) return;
        Lock lock(anchor->mutex);
        // A shot that was cancelled while it was being entered belongs to a step
        // that has moved on, or to a session that is gone.
        if (!anchor->session || anchor->timeoutGeneration != generation) return;
        anchor->session->onTimeout();
    });
}

void ProvisioningSession::onTimeout() {
    timeout_.reset();
    fail(ProvisioningFailCode::Timeout, "Provisioning timed out.");
}

void ProvisioningSession::cancelTimeoutLocked() {
    ++anchor_->timeoutGeneration;
    if (timeout_) {
        timers_.cancel(timeout_);
        timeout_.reset();
    }
}

void ProvisioningSession::resetLocked() {
    state_ = ProvisioningSessionState::Idle;
    wipe(data_.netKey);
    wipe(data_.staticOobValue);
    data_ = {};
    capabilities_ = {};
    addressAssigned_ = false;
    unicastAddress_ = 0;
    inviteParams_.clear();
    capabilitiesParams_.clear();
    startParams_.clear();
    provisionerPublicKeyParams_.clear();
    devicePublicKeyParams_.clear();
    // Nothing of a finished run is needed again; keys go with it.
    wipe(privateKey_);
    wipe(ecdhSecret_);
    wipe(confirmationKey_);
    wipe(sessionKey_);
    wipe(sessionNonce_);
    wipe(deviceKey_);
}

/*
 * Plays both ends of the provisioning handshake as two state machines driven by receive(), each
 * handing its answers to the function given to setSend(). Both sides gather the same bytes in
 * confirmationInputs_, in the same order: invite, capabilities, start, provisioner's key, device's
 * key. The confirmation salt and all later keys depend on them, so a difference of one byte makes
 * the run fail. Confirmations are exchanged before the randoms that prove them, and only then does
 * the encrypted network data follow. Handshake steps are set before the matching PDU is sent, so
 * an answer may arrive while the send function is still running.
 */
#include "sim/SimProvisioning.h"

#include "platform/SecureRandom.h"

namespace sim {

// A given source takes precedence, which makes runs repeatable; its result is used as it comes,
// without a length check.
static Bytes secureRandom(const std::function<Bytes(size_t)>& source, size_t n)
{
    if (source)
        return source(n);
    Bytes out(n);
    if (!platform::secureRandomBytes(out.data(), n))
        out.assign(n, 0x5A);  // a test device may run on a poor source; the run still completes
    return out;
}

// May come back empty; both callers then end the run as failed.
static std::optional<crypto::KeyPair> keyPairFor(const std::optional<Bytes>& privateKey)
{
    return privateKey ? crypto::keyPairFromPrivate(*privateKey) : crypto::makeKeyPair();
}

// These labels are the last input of k1 and separate the values drawn from one secret: prck gives
// the confirmation key, while prsk, prsn and prdk give session key, nonce and device key from a
// shared salt.
static const Bytes kPrck{'p', 'r', 'c', 'k'};
static const Bytes kPrsk{'p', 'r', 's', 'k'};
static const Bytes kPrsn{'p', 'r', 's', 'n'};
static const Bytes kPrdk{'p', 'r', 'd', 'k'};

// ---------------------------------------------------------------- device side

SimProvisionee::SimProvisionee(Options options) : options_(std::move(options)) {}

Bytes SimProvisionee::randomBytes(size_t n) const { return secureRandom(options_.random, n); }

// Goes into both confirmation values, so the two sides must hold the same bytes; 16 zero bytes
// stand for no authentication.
Bytes SimProvisionee::authValue() const
{
    return options_.staticOob ? options_.staticOobValue : Bytes(16, 0);
}

void SimProvisionee::sendPdu(uint8_t type, const Bytes& params)
{
    if (silent_ || !send_)
        return;
    Bytes pdu{type};
    pdu.insert(pdu.end(), params.begin(), params.end());
    send_(pdu);
}

// Keys, lastError_ and lastData_ are left in place, so they can still be read after the run.
void SimProvisionee::reset()
{
    step_ = Step::Idle;
    silent_ = false;
    confirmationInputs_.clear();
}

void SimProvisionee::fail(uint8_t code)
{
    lastError_ = code;
    // Has to come before reset(), which clears silent_ and would let a silenced device answer.
    // onFailed comes last and finds the device idle.
    sendPdu(prov::Failed, {code});
    reset();
    if (onFailed)
        onFailed(code);
}

void SimProvisionee::receive(const Bytes& pdu)
{
    if (pdu.empty())
        return;
    const uint8_t type = pdu[0];
    const Bytes params = slice(pdu, 1);
    // Silence only makes sendPdu() drop what it is given; the PDU is still processed and the step
    // moves on. Both faults are looked up before the step and length checks, so they also act on a
    // PDU that arrives out of turn.
    if (faults_.silentOn.count(type))
        silent_ = true;
    if (auto it = faults_.failOn.find(type); it != faults_.failOn.end()) {
        fail(it->second);
        return;
    }
    // Ends the run without an answer and without raising onFailed.
    if (type == prov::Failed) {
        reset();
        return;
    }
    if (type > prov::Failed) {
        fail(prov::InvalidPdu);
        return;
    }

    // Both tables are indexed by PDU type; the checks above leave only 0 to 8. A public key is two
    // 32-byte coordinates, and 33 is 25 bytes of data plus an 8-byte tag.
    static const size_t lengths[] = {1, 11, 5, 64, 0, 16, 16, 33, 0};
    const Step expected[] = {Step::Idle, Step::Idle /*never*/, Step::InviteReceived, Step::StartReceived,
                             Step::Idle /*never*/, Step::PublicKeyExchanged, Step::ConfirmationSent, Step::RandomSent,
                             Step::Idle /*never*/};
    // Needed because the unused table entries hold Step::Idle: without this test, Capabilities
    // sent to an idle device would count as expected.
    const bool received = type == prov::Invite || type == prov::Start || type == prov::PublicKey ||
                          type == prov::Confirmation || type == prov::Random || type == prov::Data;
    if (!received || step_ != expected[type]) {
        fail(prov::UnexpectedPdu);
        return;
    }
    if (params.size() != lengths[type]) {
        fail(prov::InvalidFormat);
        return;
    }

    switch (type) {
    case prov::Invite: {
        // 1 + 2 + 1 + 1 + 6 = 11 bytes, the length the provisioner insists on. The assignment
        // below also starts the confirmation inputs afresh.
        Bytes caps{options_.elements};
        putBe16(caps, options_.algorithms);
        caps.push_back(0x00);                                 // no OOB public key
        caps.push_back(options_.staticOob ? 0x01 : 0x00);     // static OOB
        caps.insert(caps.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // no output or input OOB
        confirmationInputs_ = cat({params, caps});
        step_ = Step::InviteReceived;
        sendPdu(prov::Capabilities, caps);
        return;
    }
    case prov::Start: {
        const uint8_t algorithm = params[0], publicKey = params[1], method = params[2];
        const bool methodOk = method == 0x00 || (method == 0x01 && options_.staticOob);
        if (algorithm != 0x00 || publicKey != 0x00 || !methodOk || params[3] != 0 || params[4] != 0) {
            fail(prov::InvalidFormat);
            return;
        }
        confirmationInputs_ = cat({confirmationInputs_, params});
        // Start gets no answer; the device waits for the public key that follows.
        step_ = Step::StartReceived;
        return;
    }
    case prov::PublicKey: {
        std::optional<crypto::KeyPair> keys = keyPairFor(options_.privateKey);
        if (!keys) {
            fail(prov::UnexpectedError);
            return;
        }
        keys_ = *keys;
        std::optional<Bytes> secret = crypto::ecdh(keys_.privateKey, slice(params, 0, 32), slice(params, 32, 32));
        if (!secret) {
            fail(prov::InvalidFormat);
            return;
        }
        secret_ = *secret;
        Bytes own = cat({keys_.x, keys_.y});
        // The provisioner's key goes first on both sides, whoever is adding it.
        confirmationInputs_ = cat({confirmationInputs_, params, own});
        step_ = Step::PublicKeyExchanged;
        sendPdu(prov::PublicKey, own);
        return;
    }
    case prov::Confirmation: {
        provisionerConfirmation_ = params;
        // By now the inputs are 1 + 11 + 5 + 64 + 64 = 145 bytes.
        confirmationSalt_ = crypto::s1(confirmationInputs_);
        confirmationKey_ = crypto::k1(secret_, confirmationSalt_, kPrck);
        deviceRandom_ = randomBytes(16);
        deviceConfirmation_ = crypto::cmac(confirmationKey_, cat({deviceRandom_, authValue()}));
        // The fault alters a copy, so deviceConfirmation() still reports the correct value.
        Bytes sent = deviceConfirmation_;
        if (faults_.wrongConfirmation)
            sent[0] ^= 0x01;
        step_ = Step::ConfirmationSent;
        sendPdu(prov::Confirmation, sent);
        return;
    }
    case prov::Random: {
        // The provisioner's random has only now arrived, so its earlier confirmation can be
        // recomputed and compared.
        if (crypto::cmac(confirmationKey_, cat({params, authValue()})) != provisionerConfirmation_) {
            fail(prov::ConfirmationFailed);
            return;
        }
        // The order is fixed as confirmation salt, provisioner's random, device's random; the
        // provisioner builds the same 48 bytes.
        Bytes provisioningSalt = crypto::s1(cat({confirmationSalt_, params, deviceRandom_}));
        sessionKey_ = crypto::k1(secret_, provisioningSalt, kPrsk);
        // Of the 16 bytes from k1 the last 13 are kept, as the CCM nonce.
        sessionNonce_ = slice(crypto::k1(secret_, provisioningSalt, kPrsn), 3, 13);
        deviceKey_ = crypto::k1(secret_, provisioningSalt, kPrdk);
        step_ = Step::RandomSent;
        sendPdu(prov::Random, deviceRandom_);
        return;
    }
    case prov::Data: {
        // Decryption takes off the 8-byte tag: 33 - 8 = 25, laid out as key (16), index (2), flags
        // (1), IV index (4) and address (2), hence the offsets 16, 18, 19 and 23.
        std::optional<Bytes> plain = crypto::ccmDecrypt(sessionKey_, sessionNonce_, params, 8);
        if (!plain || plain->size() != 25) {
            fail(prov::DecryptionFailed);
            return;
        }
        SimProvisioningInfo data;
        data.netKey = slice(*plain, 0, 16);
        data.netKeyIndex = be16(plain->data() + 16);
        data.flags = (*plain)[18];
        data.ivIndex = be32(plain->data() + 19);
        data.unicast = be16(plain->data() + 23);
        data.deviceKey = deviceKey_;
        // All elements have to fit below 0x8000: at 0x7FFE two elements pass and three fail. The
        // key index has 12 bits.
        if (!isUnicastRange(data.unicast, options_.elements) || data.netKeyIndex > 0x0FFF) {
            fail(prov::InvalidFormat);
            return;
        }
        lastData_ = data;
        reset();
        sendPdu(prov::Complete, {});
        if (onComplete)
            onComplete(data);
        return;
    }
    default:
        return;
    }
}

// ---------------------------------------------------------------- provisioner side

SimProvisioner::SimProvisioner(Options options) : options_(std::move(options)) {}

Bytes SimProvisioner::randomBytes(size_t n) const { return secureRandom(options_.random, n); }

void SimProvisioner::sendPdu(uint8_t type, const Bytes& params)
{
    if (!send_)
        return;
    Bytes pdu{type};
    pdu.insert(pdu.end(), params.begin(), params.end());
    send_(pdu);
}

// With tellDevice the code goes to the device and onFailed gets 0, meaning a failure found on this
// side. Codes reported by the device reach onFailed straight from receive().
void SimProvisioner::fail(uint8_t error, const char* reason, bool tellDevice)
{
    if (tellDevice)
        sendPdu(prov::Failed, {error});
    step_ = Step::Idle;
    if (onFailed)
        onFailed(tellDevice ? 0 : error, reason);
}

void SimProvisioner::start()
{
    std::optional<crypto::KeyPair> keys = keyPairFor(options_.privateKey);
    if (!keys) {
        fail(0, "no key pair", false);
        return;
    }
    keys_ = *keys;
    authValue_ = options_.staticOob ? options_.staticOobValue : Bytes(16, 0);
    // Starts the inputs afresh for each run. unicast_ is not cleared, so an address given earlier
    // still counts.
    confirmationInputs_ = {options_.attention};
    step_ = Step::InviteSent;
    sendPdu(prov::Invite, {options_.attention});
}

// Before the session keys exist the address is only stored, and the Random step picks it up. In
// AwaitingAddress this call sends the data at once.
void SimProvisioner::provideAddress(uint16_t unicast)
{
    unicast_ = unicast;
    if (step_ == Step::AwaitingAddress)
        sendData();
}

// Sends nothing itself, so it has to come before the data goes out, which means before
// provideAddress() when the run is waiting for an address. onComplete also reports these values.
void SimProvisioner::setNetwork(const Bytes& netKey, uint16_t netKeyIndex, uint32_t ivIndex, uint8_t flags)
{
    options_.netKey = netKey;
    options_.netKeyIndex = netKeyIndex;
    options_.ivIndex = ivIndex;
    options_.flags = flags;
}

void SimProvisioner::sendData()
{
    // 16 + 2 + 1 + 4 + 2 = 25 bytes, and 33 with the tag. A network key of another length would be
    // refused by the device's length check.
    Bytes plain = options_.netKey;
    putBe16(plain, options_.netKeyIndex);
    plain.push_back(options_.flags);
    putBe32(plain, options_.ivIndex);
    putBe16(plain, unicast_);
    step_ = Step::DataSent;
    sendPdu(prov::Data, crypto::ccmEncrypt(sessionKey_, sessionNonce_, plain, 8));
}

void SimProvisioner::receive(const Bytes& pdu)
{
    if (pdu.empty())
        return;
    const uint8_t type = pdu[0];
    const Bytes params = slice(pdu, 1);
    // Accepted at any step; a Failed without a code is reported as UnexpectedError.
    if (type == prov::Failed) {
        step_ = Step::Idle;
        if (onFailed)
            onFailed(params.empty() ? prov::UnexpectedError : params[0], "device reported failure");
        return;
    }
    switch (type) {
    case prov::Capabilities: {
        if (step_ != Step::InviteSent || params.size() != 11)
            return fail(prov::UnexpectedPdu, "unexpected capabilities", true);
        // Bytes 1 and 2 hold the algorithms, high byte first; bit 0 is the one required.
        if (!(be16(params.data() + 1) & 0x0001))
            return fail(prov::InvalidFormat, "no FIPS P-256", true);
        elements_ = params[0];
        capabilities_ = params;
        Bytes start{0x00, 0x00, uint8_t(options_.staticOob ? 0x01 : 0x00), 0x00, 0x00};
        Bytes own = cat({keys_.x, keys_.y});
        // The device's key is still unknown here and is appended when it arrives, which completes
        // the common order.
        confirmationInputs_ = cat({confirmationInputs_, params, start, own});
        step_ = Step::PublicKeySent;
        sendPdu(prov::Start, start);
        sendPdu(prov::PublicKey, own);
        // Raised after both sends. If the device answered during them, the run may already be in
        // AwaitingAddress, and an address given from inside the handler then sends the data.
        if (onCapabilities)
            onCapabilities(params);
        return;
    }
    case prov::PublicKey: {
        if (step_ != Step::PublicKeySent || params.size() != 64)
            return fail(prov::UnexpectedPdu, "unexpected public key", true);
        std::optional<Bytes> secret = crypto::ecdh(keys_.privateKey, slice(params, 0, 32), slice(params, 32, 32));
        if (!secret)
            return fail(prov::InvalidFormat, "device public key not on the curve", true);
        secret_ = *secret;
        confirmationInputs_ = cat({confirmationInputs_, params});
        confirmationSalt_ = crypto::s1(confirmationInputs_);
        confirmationKey_ = crypto::k1(secret_, confirmationSalt_, kPrck);
        provisionerRandom_ = randomBytes(16);
        step_ = Step::ConfirmationSent;
        sendPdu(prov::Confirmation, crypto::cmac(confirmationKey_, cat({provisionerRandom_, authValue_})));
        return;
    }
    case prov::Confirmation:
        if (step_ != Step::ConfirmationSent || params.size() != 16)
            return fail(prov::UnexpectedPdu, "unexpected confirmation", true);
        // Only stored, as it cannot be checked until the device reveals its random.
        deviceConfirmation_ = params;
        step_ = Step::RandomSent;
        sendPdu(prov::Random, provisionerRandom_);
        return;
    case prov::Random: {
        if (step_ != Step::RandomSent || params.size() != 16)
            return fail(prov::UnexpectedPdu, "unexpected random", true);
        if (crypto::cmac(confirmationKey_, cat({params, authValue_})) != deviceConfirmation_)
            return fail(prov::ConfirmationFailed, "device confirmation did not verify", true);
        Bytes provisioningSalt = crypto::s1(cat({confirmationSalt_, provisionerRandom_, params}));
        sessionKey_ = crypto::k1(secret_, provisioningSalt, kPrsk);
        sessionNonce_ = slice(crypto::k1(secret_, provisioningSalt, kPrsn), 3, 13);
        deviceKey_ = crypto::k1(secret_, provisioningSalt, kPrdk);
        // Zero means that no address has been given yet; the session keys are kept until
        // provideAddress() is called.
        if (unicast_ != 0)
            sendData();
        else
            step_ = Step::AwaitingAddress;
        return;
    }
    case prov::Complete: {
        if (step_ != Step::DataSent)
            return fail(prov::UnexpectedPdu, "unexpected complete", true);
        step_ = Step::Done;
        if (onComplete)
            onComplete(SimProvisioningInfo{options_.netKey, options_.netKeyIndex, options_.flags, options_.ivIndex,
                                           unicast_, deviceKey_},
                       elements_);
        return;
    }
    default:
        return fail(prov::UnexpectedPdu, "unexpected PDU", true);
    }
}

} // namespace sim
